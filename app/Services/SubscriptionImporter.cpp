/*
 * Turns the text a user gives into a checked URL, downloads it and produces either an import
 * result or one typed error. validateURL comes first, since importFromURL takes the URL type it
 * returns. importFromURL then works in two stages: the download, whose transport errors go through
 * map, and a detached stage that decodes the body, checks status and verify code and parses the
 * nodes. The first check to fail decides which error the caller sees, so the order of the checks
 * is part of the behaviour.
 */
#include "app/Services/SubscriptionImporter.h"

#include "app/Services/StrictUtf8.h"
#include "platform/Concurrency/DetachedWork.h"
#include "TarvoBuildSettings.h"
#include "TarvoMacCore/AccountExpire.h"
#include "TarvoMacCore/DeviceIdStore.h"
#include "TarvoMacCore/TarvoDirectGET.h"
#include "TarvoMacCore/TarvoDirectGETError.h"
#include "TarvoMacCore/TextTrimming.h"

namespace tarvo {

namespace {

// Used for the configured code and for the received headers, so the two compare without regard to
// letter case or surrounding blanks: " AbC1\n" and "abc1" are equal. A blank value comes back as
// nothing, so callers treat it like an absent one.
std::optional<QString> normalizedCode(const std::optional<QString> &value)
{
    if (!value)
        return std::nullopt;
    QString code = trimmingWhitespaceAndNewlines(*value).toLower();
    if (code.isEmpty())
        return std::nullopt;
    return code;
}

} // namespace

SubscriptionImporter::SubscriptionImporter(PreferencesStore &defaults, SubscriptionParser parser)
    : SubscriptionImporter(defaults, std::move(parser), QString::fromUtf8(TarvoBuildSettings::httpVerifyCode),
                           QString::fromUtf8(TarvoBuildSettings::shortVersion))
{
}

SubscriptionImporter::SubscriptionImporter(PreferencesStore &defaults, SubscriptionParser parser,
                                           const QString &verifyCodeSetting, const QString &shortVersion)
    : parser(std::move(parser)),
      m_defaults(&defaults),
      m_userAgent(QStringLiteral("tarvx/") + (shortVersion.isEmpty() ? QStringLiteral("0") : shortVersion)),
      m_expectedVerifyCode(normalizedCode(verifyCodeSetting))
{
}

TarvoDirectGETURL SubscriptionImporter::validateURL(const QString &text)
{
    const QString trimmed = trimmingWhitespaceAndNewlines(text);
    if (trimmed.isEmpty())
        throw SubscriptionImportError(SubscriptionImportError::Code::invalidURL);
    // Strict parsing refuses blanks and other characters a URL cannot hold.
    const std::optional<TarvoDirectGETURL> parsed = TarvoDirectGETURL::fromText(trimmed);
    if (!parsed)
        throw SubscriptionImportError(SubscriptionImportError::Code::invalidURL);
    const QString scheme = parsed->url().scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        throw SubscriptionImportError(SubscriptionImportError::Code::invalidURL);
    return *parsed;
}

// Not a pure getter: asking for the device id may create it in the preferences. importFromURL
// calls this before its first suspension, so the store is not touched from the detached stage.
QMap<QString, QString> SubscriptionImporter::requestHeaders() const
{
    return {
        {QStringLiteral("User-Agent"), m_userAgent},
        {QStringLiteral("X-Device-Id"), DeviceIdStore::getOrCreate(*m_defaults)},
    };
}

QCoro::Task<SubscriptionImportResult> SubscriptionImporter::importFromURL(TarvoDirectGETURL url,
                                                                         CancellationToken cancellation) const
{
    // Everything the import needs is copied before the download, so the
    // importer may go away while it runs.
    const QMap<QString, QString> headers = requestHeaders();
    const SubscriptionParser documentParser = parser;
    const std::optional<QString> expectedCode = m_expectedVerifyCode;

    TarvoDirectGETResponse response;
    try {
        auto download = TarvoDirectGET::get(url, headers, timeoutSeconds, maximumBodyBytes, maximumRedirects,
                                             cancellation);
        response = co_await download;
    } catch (const TarvoDirectGETError &error) {
        // A body over maximumBodyBytes counts as a bad reply, not as a network fault, so it is
        // singled out before the mapping by URL error code.
        if (error.code() == TarvoDirectGETError::tooLarge)
            throw SubscriptionImportError(SubscriptionImportError::Code::invalidResponse);
        // An exception thrown inside one handler is not caught by the catch (...) next to it, so
        // the mapped error reaches the caller unchanged.
        throw map(static_cast<int>(error.urlError()));
    } catch (...) {
        throw SubscriptionImportError(SubscriptionImportError::Code::networkFailure);
    }

    // Decoding, the checks and the parse are pure and take long for a large
    // document: they run off the main thread, in the same order.
    auto reading = runDetached([response = std::move(response), documentParser, expectedCode,
                                url]() -> SubscriptionImportResult {
        // Comes before the status check because mapHTTPError searches the decoded text. As a
        // result an error page that is not well-formed UTF-8 ends as invalidResponse, whatever its
        // status.
        const std::optional<QString> text = StrictUtf8::decode(response.body);
        if (!text)
            throw SubscriptionImportError(SubscriptionImportError::Code::invalidResponse);
        if (response.statusCode < 200 || response.statusCode > 299)
            throw mapHTTPError(response.statusCode, *text);
        // Runs before the parse, so a reply without the right code is reported as such even when
        // its document would not parse either.
        validateVerifyCode(response, expectedCode);
        SubscriptionImportResult result;
        // A SubscriptionParserError thrown here is not translated; it leaves importFromURL as it
        // is.
        result.nodes = documentParser.parseNodes(*text);
        result.sourceURL = url.url();
        result.sourceURLText = url.text();
        result.rawContent = response.body; // checked UTF-8: the text's own bytes
        result.accountExpire =
            AccountExpire::displayString(response.valueForHTTPHeaderField(QStringLiteral("X-Account-Expire")));
        return result;
    });
    SubscriptionImportResult result = co_await reading;
    co_return result;
}

void SubscriptionImporter::validateVerifyCode(const TarvoDirectGETResponse &response,
                                              const std::optional<QString> &expectedCode)
{
    // Without a configured code the check is off and the headers are not looked at.
    if (!expectedCode)
        return;
    std::optional<QString> presented = normalizedCode(response.valueForHTTPHeaderField(QStringLiteral("X-Subscription-Verify")));
    // The second header is read only when the first is absent or blank. A wrong code in the first
    // is not rescued by a right one in the second.
    if (!presented)
        presented = normalizedCode(response.valueForHTTPHeaderField(QStringLiteral("http_verify_code")));
    if (!presented)
        throw SubscriptionImportError(SubscriptionImportError::Code::missingVerifyCode);
    if (*presented != *expectedCode)
        throw SubscriptionImportError(SubscriptionImportError::Code::verifyCodeMismatch);
}

SubscriptionImportError SubscriptionImporter::mapHTTPError(qint64 statusCode, const QString &body)
{
    using C = SubscriptionImportError::Code;
    if (statusCode == 401)
        return SubscriptionImportError(C::tokenInvalid);
    if (statusCode == 429)
        return SubscriptionImportError(C::rateLimited);
    if (statusCode == 403) {
        // Only the English words need the lower-cased copy; Chinese has no letter case, so those
        // words are looked up in the body itself.
        const QString lower = body.toLower();
        auto found = [&](std::initializer_list<const char16_t *> chinese, std::initializer_list<const char *> english) {
            for (const char16_t *word : chinese) {
                if (body.contains(QStringView(word)))
                    return true;
            }
            for (const char *word : english) {
                if (lower.contains(QLatin1StringView(word)))
                    return true;
            }
            return false;
        };
        // Tested before the device words, so a body such as "device expired" gives accountExpired.
        // "expire" also matches longer forms like "expires".
        if (found({u"到期", u"过期"}, {"expired", "expire"}))
            return SubscriptionImportError(C::accountExpired);
        if (found({u"设备", u"绑定", u"不匹配"}, {"device"}))
            return SubscriptionImportError(C::deviceMismatch);
    }
    // Takes every other status, and a 403 whose body holds none of the words: that one becomes
    // serverError with 403.
    return SubscriptionImportError::serverError(statusCode);
}

SubscriptionImportError SubscriptionImporter::map(int code)
{
    using C = SubscriptionImportError::Code;
    using url = TarvoURLErrorCode;
    // The code arrives as a plain int; a value without a case of its own falls to networkFailure.
    switch (static_cast<TarvoURLErrorCode>(code)) {
    case url::cannotFindHost:
    case url::dnsLookupFailed:
        return SubscriptionImportError(C::serverNotFound);
    case url::timedOut:
        return SubscriptionImportError(C::timedOut);
    case url::notConnectedToInternet:
    case url::networkConnectionLost:
    case url::internationalRoamingOff:
        return SubscriptionImportError(C::noInternet);
    case url::serverCertificateHasBadDate:
    case url::serverCertificateNotYetValid:
        return SubscriptionImportError(C::certificateTimeInvalid);
    case url::secureConnectionFailed:
    case url::serverCertificateUntrusted:
    case url::serverCertificateHasUnknownRoot:
    case url::clientCertificateRejected:
    case url::clientCertificateRequired:
        return SubscriptionImportError(C::secureConnectionFailed);
    default:
        return SubscriptionImportError(C::networkFailure);
    }
}

} // namespace tarvo
