#pragma once

#include "platform/Clock.h"

#include <QCoroTask>
#include <QList>
#include <QSslError>
#include <QString>
#include <QUrl>

#include <exception>
#include <optional>

namespace tarvo {

// Answers, after a connection or TLS failure, whether the device clock is the
// likely cause: a certificate-time failure named in an error or in text, or a
// skew measured against the Date headers of a few web servers. Produces one
// message in English or Chinese; keeps no state between calls.
class DeviceTimeDiagnosis {
public:
    struct Result {
        QString message;
        // True for the TLS-time message (the failure itself named a
        // certificate-time problem), false for a measured skew.
        bool directEvidence = false;
        bool operator==(const Result &) const = default;
    };

    // A skew of at least this many seconds is reported.
    static constexpr double minimumSkew = 300.0;
    // Samples further off than this (3,650 days) are ignored.
    static constexpr double maximumPlausibleSkew = 315360000.0;
    static constexpr double defaultProbeTimeoutSeconds = 2.0;

    // Probes the build's time-probe URLs against the system clock.
    DeviceTimeDiagnosis();
    // `clock` must outlive every call.
    DeviceTimeDiagnosis(QList<QUrl> probeURLs, const Clock &clock,
                        double probeTimeoutSeconds = defaultProbeTimeoutSeconds);

    // Nothing when no clock problem is found; never throws.
    QCoro::Task<std::optional<Result>> diagnose(QString mode, bool connected, bool zh, bool directError,
                                                std::optional<QString> directText) const;

    // Server time minus device time in seconds, or nothing. Probes one URL
    // after another and stops once two usable samples exist.
    QCoro::Task<std::optional<double>> probeSkew() const;

    // The time in the server's Date header (Unix seconds), or nothing. One
    // HEAD request, sent once on a connection of its own, with no redirect
    // followed, nothing cached and one bound for the whole exchange; a reply
    // of any status counts.
    QCoro::Task<std::optional<double>> fetchServerDate(QUrl url) const;

    // The HTTP status of the same kind of HEAD request, 0 when it fails or
    // the reply has no HTTP status line.
    static QCoro::Task<int> headStatus(QUrl url, double timeoutSeconds);

    static bool hasCertificateTimeError(const std::exception &error);
    static bool hasCertificateTimeError(std::exception_ptr error);
    // TLS verification errors: an expired or not yet valid certificate.
    static bool hasCertificateTimeError(const QList<QSslError> &errors);
    static bool textHasCertificateTimeError(const std::optional<QString> &text);

    // "Tue, 15 Nov 1994 08:12:31 GMT" as Unix seconds, or nothing.
    static std::optional<qint64> parseHTTPDate(const QString &text);

    static QString formatSkew(double seconds, bool zh);
    static QString tlsTimeMessage(bool zh);
    static QString skewMessage(double skew, bool zh);

    // The ';'-separated list of the build settings.
    static QList<QUrl> defaultProbeURLs();

    const QList<QUrl> &probeURLs() const { return m_probeURLs; }

private:
    QList<QUrl> m_probeURLs;
    const Clock *m_clock;
    double m_timeoutSeconds;
};

} // namespace tarvo
