#pragma once

#include "app/Services/SubscriptionImportError.h"
#include "app/Services/SubscriptionImportResult.h"
#include "app/Services/SubscriptionParser.h"
#include "platform/Concurrency/CancellationToken.h"
#include "platform/PreferencesStore.h"
#include "TarvoMacCore/TarvoDirectGETResponse.h"
#include "TarvoMacCore/TarvoDirectGETURL.h"

#include <QCoroTask>
#include <QMap>
#include <QString>
#include <QUrl>

#include <optional>

namespace tarvo {

// Fetches a subscription document with the own HTTP client and turns the
// reply into an import result, settling everything that decides whether a
// reply is acceptable: identifying headers, limits, status and transport
// error mapping, and the verify header of the application's own service.
class SubscriptionImporter {
public:
    static constexpr double timeoutSeconds = 30.0;
    static constexpr qint64 maximumBodyBytes = 8 * 1024 * 1024;
    static constexpr int maximumRedirects = 5;

    SubscriptionParser parser;

    // `defaults` keeps the device id and must outlive the importer. The
    // verify code and the version default to the build settings.
    explicit SubscriptionImporter(PreferencesStore &defaults, SubscriptionParser parser = SubscriptionParser::standard());
    SubscriptionImporter(PreferencesStore &defaults, SubscriptionParser parser, const QString &verifyCodeSetting,
                         const QString &shortVersion);

    // Throws SubscriptionImportError::invalidURL unless the trimmed text is
    // a URL with the scheme http or https (any letter case). The URL keeps
    // the trimmed text: its path and query are requested as written. Numeric
    // hosts other than a plain dotted quad are refused (TarvoDirectGETURL).
    static TarvoDirectGETURL validateURL(const QString &text);

    // Throws SubscriptionImportError, or SubscriptionParserError for a
    // document the parser rejects. Decoding, checks and parsing run as
    // detached work after the download; the caller resumes on its thread.
    QCoro::Task<SubscriptionImportResult> importFromURL(TarvoDirectGETURL url,
                                                        CancellationToken cancellation = {}) const;

    // "tarvx/<short version>", "tarvx/0" without one.
    const QString &userAgent() const { return m_userAgent; }
    // Trimmed and lower-cased; nothing when the setting is blank.
    const std::optional<QString> &expectedVerifyCode() const { return m_expectedVerifyCode; }

    // The request headers of a download (creates the device id if needed).
    QMap<QString, QString> requestHeaders() const;

    // Throws missingVerifyCode or verifyCodeMismatch.
    static void validateVerifyCode(const TarvoDirectGETResponse &response,
                                   const std::optional<QString> &expectedCode);
    // For a status outside 200-299.
    static SubscriptionImportError mapHTTPError(qint64 statusCode, const QString &body);
    // By platform URL error code.
    static SubscriptionImportError map(int urlErrorCode);

private:
    PreferencesStore *m_defaults;
    QString m_userAgent;
    std::optional<QString> m_expectedVerifyCode;
};

} // namespace tarvo
