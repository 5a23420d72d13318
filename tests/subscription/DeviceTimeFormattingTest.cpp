/*
 * Checks the clock diagnosis on fixed inputs: how a skew in seconds is worded in English and
 * Chinese, which errors count as a certificate time problem, and which date strings parse. The
 * functions are called straight on DeviceTimeDiagnosis with the values given here, so the tests
 * share no state and can run in any order. Most tests walk a table of cases and put the current
 * input into a trace, so a failure names its row.
 */
#include "app/DeviceTimeDiagnosis.h"
#include "app/Services/SubscriptionImportError.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tarvo;

TEST(DeviceTimeDiagnosis, FormatSkew)
{
    struct Case {
        double seconds;
        const char *english;
        const char *chinese;
    };
    // The values sit on both sides of each change of unit. What is left below the smaller unit
    // shown is dropped, not rounded: 86399 s is 23 h, 59 min and 59 s and gives "23h 59m", and
    // 90061 s is one day, one hour and 61 s and gives "1d 1h".
    const QList<Case> cases = {
        {60, "1m", "1 分钟"},   // below two minutes counts as one
        {119.9, "1m", "1 分钟"},
        {120, "2m", "2 分钟"},
        {300, "5m", "5 分钟"},
        {359, "5m", "5 分钟"},
        {3599, "59m", "59 分钟"},
        {3600, "1h 0m", "1 小时 0 分"},
        {5400, "1h 30m", "1 小时 30 分"},
        {86399, "23h 59m", "23 小时 59 分"},
        {86400, "1d 0h", "1 天 0 小时"},
        {90061, "1d 1h", "1 天 1 小时"},
        {315360000, "3650d 0h", "3650 天 0 小时"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(DeviceTimeDiagnosis::formatSkew(c.seconds, false), QString::fromUtf8(c.english));
        EXPECT_EQ(DeviceTimeDiagnosis::formatSkew(c.seconds, true), QString::fromUtf8(c.chinese));
    }
}

TEST(DeviceTimeDiagnosis, SkewMessagesBothDirections)
{
    // The sign carries the direction: a positive skew means the device is behind, a negative one
    // that it is ahead. The amount is shown without its sign, so -310 reads as 5m, the last 10
    // seconds being dropped.
    EXPECT_EQ(DeviceTimeDiagnosis::skewMessage(420, false),
              "Device time is behind the network time by 7m; this may break TLS handshakes. Turn on automatic "
              "date & time and retry.");
    EXPECT_EQ(DeviceTimeDiagnosis::skewMessage(420, true),
              QStringLiteral("检测到设备时间比网络时间慢 7 分钟，可能影响 TLS 握手。请开启「自动设置」后重试。"));
    EXPECT_EQ(DeviceTimeDiagnosis::skewMessage(-310, false),
              "Device time is ahead of the network time by 5m; this may break TLS handshakes. Turn on automatic "
              "date & time and retry.");
    EXPECT_EQ(DeviceTimeDiagnosis::skewMessage(-310, true),
              QStringLiteral("检测到设备时间比网络时间快 5 分钟，可能影响 TLS 握手。请开启「自动设置」后重试。"));
    EXPECT_EQ(DeviceTimeDiagnosis::tlsTimeMessage(false),
              "Device time is incorrect and TLS certificate validation failed. Turn on automatic date & time in "
              "system settings, then retry.");
    EXPECT_EQ(DeviceTimeDiagnosis::tlsTimeMessage(true),
              QStringLiteral("设备时间错误导致 TLS 证书校验失败。请在系统设置的「日期与时间」中开启「自动设置」后重试。"));
}

TEST(DeviceTimeDiagnosis, CertificateTimePattern)
{
    struct Case {
        std::optional<QString> text;
        bool matches;
    };
    // A match needs a certificate word ("certificate" or "x509") and a time word ("expired" or
    // "not yet valid"), in either order and any letter case. One word alone is not enough, as the
    // revoked certificate and the expired token show.
    const QList<Case> cases = {
        {std::nullopt, false},
        {"", false},
        {"tls: X509 verify failed: EXPIRED", true},
        {"handshake: not yet valid (Certificate chain)", true},
        {"certificate has expired", true},
        {"NOT YET VALID x509", true},
        {"the certificate was revoked", false},
        {"expired token", false},
        {"line one: certificate\nline two: expired", false}, // one line must hold both
        {"certificate\rexpired", false},
        {"ok\nx509: certificate has expired or is not yet valid\nok", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.value_or("<none>").toStdString());
        EXPECT_EQ(DeviceTimeDiagnosis::textHasCertificateTimeError(c.text), c.matches);
    }
    // An import error is no platform URL error, whatever its case; its
    // message does not name an expired or not yet valid certificate.
    EXPECT_FALSE(DeviceTimeDiagnosis::hasCertificateTimeError(
        SubscriptionImportError(SubscriptionImportError::Code::certificateTimeInvalid)));
    EXPECT_FALSE(DeviceTimeDiagnosis::hasCertificateTimeError(
        SubscriptionImportError(SubscriptionImportError::Code::secureConnectionFailed)));
    // For a standard exception the decision rests on its message text, so this one must satisfy
    // the same pattern as the table above.
    EXPECT_TRUE(DeviceTimeDiagnosis::hasCertificateTimeError(
        std::make_exception_ptr(std::runtime_error("x509: certificate has expired"))));
    // A thrown int carries no message to search, and a null exception_ptr must not be rethrown;
    // both have to end as a plain false.
    EXPECT_FALSE(DeviceTimeDiagnosis::hasCertificateTimeError(std::make_exception_ptr(42)));
    EXPECT_FALSE(DeviceTimeDiagnosis::hasCertificateTimeError(std::exception_ptr()));
    // One time error anywhere in the list is enough, here in second place behind a host name
    // mismatch.
    EXPECT_TRUE(DeviceTimeDiagnosis::hasCertificateTimeError(
        QList<QSslError>{QSslError(QSslError::HostNameMismatch), QSslError(QSslError::CertificateNotYetValid)}));
    EXPECT_TRUE(DeviceTimeDiagnosis::hasCertificateTimeError(QList<QSslError>{QSslError(QSslError::CertificateExpired)}));
    EXPECT_FALSE(DeviceTimeDiagnosis::hasCertificateTimeError(QList<QSslError>{QSslError(QSslError::CertificateUntrusted)}));
}

TEST(DeviceTimeDiagnosis, ParsesHttpDates)
{
    struct Case {
        const char *text;
        std::optional<qint64> seconds;
    };
    // The zone is applied to the clock time: 16:00 PST is eight hours behind UTC, so it lands on
    // midnight and gives 0, as does 08:00 at GMT+08:00. Names of days, months and zones are read
    // in any letter case.
    const QList<Case> cases = {
        {"Tue, 15 Nov 1994 08:12:31 GMT", 784887151},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"Thu, 01 Jan 1970 00:00:00 UTC", 0},
        {"Wed, 31 Dec 1969 16:00:00 PST", 0},
        {"Thu, 01 Jan 1970 08:00:00 GMT+08:00", 0},
        {"thu, 01 jan 1970 00:00:01 gmt", 1},
        {"Sun, 06 Nov 1994 08:49:37", std::nullopt},           // no zone
        {"Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt},      // RFC 850 form
        {"Sun Nov  6 08:49:37 1994", std::nullopt},            // asctime form
        {"Sun, 31 Feb 1994 08:49:37 GMT", std::nullopt},       // no such day
        {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
        {"Sun, 06 Foo 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 XYZ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Comparing optionals keeps the epoch itself (0) apart from a refused date (nullopt).
        EXPECT_EQ(DeviceTimeDiagnosis::parseHTTPDate(QString::fromLatin1(c.text)), c.seconds);
    }
}
