/*
 * Weighs the evidence in order of cost: a flag or text that already names a certificate-time
 * problem is answered at once, and only otherwise are web servers asked for their time. A probe
 * runs from probeSkew through fetchServerDate to headRequest, which resolves, connects, sends and
 * reads under one deadline; parseHTTPDate then turns the Date header into Unix seconds. The
 * difference from the injected clock becomes the skew that diagnose holds against its threshold
 * and skewMessage puts into words. Failures on that path collapse into status 0 or an empty
 * optional. Coroutines copy what they need from the object before they suspend.
 */
#include "app/DeviceTimeDiagnosis.h"

#include "app/Services/SubscriptionImportError.h"
#include "platform/Concurrency/DetachedWork.h"
#include "platform/Concurrency/TaskHandle.h"
#include "TarvoBuildSettings.h"
#include "TarvoMacCore/TarvoConnection.h"
#include "TarvoMacCore/TarvoDirectGET.h"
#include "TarvoMacCore/TarvoHTTPParser.h"

#include <QDate>
#include <QDateTime>
#include <QHostAddress>
#include <QHostInfo>
#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

namespace tarvo {

namespace {

// Built once, on first use, and kept until the process ends; C++ makes the initialisation of a
// local static thread-safe. An expression that does not compile gives null, which the caller takes
// as no match.
const QRegularExpression *certificateTimePattern()
{
    // "(*ANY)" makes every Unicode line terminator end a line, so "." stops
    // at CR, VT, FF, NEL, LS and PS as well as LF.
    static const QRegularExpression *pattern = [] {
        // The two alternatives accept either word order within one line: "certificate has expired"
        // fits the first, "expired certificate" the second. In PCRE an option set in one branch
        // carries on into the branches after it, so the leading (?i) covers both.
        auto *re = new QRegularExpression(QStringLiteral(
            "(*ANY)(?i)(certificate|x509).*(expired|not yet valid)|(expired|not yet valid).*(certificate|x509)"));
        if (!re->isValid()) {
            delete re;
            return static_cast<QRegularExpression *>(nullptr);
        }
        return re;
    }();
    return pattern;
}

// A non-zero status without a date means that the server answered but sent no Date header.
struct HeadOutcome {
    int status = 0; // 0: failed or not an HTTP response
    std::optional<QString> date;
};

using SteadyClock = std::chrono::steady_clock;

// What remains of a shared deadline in whole milliseconds, held at zero once it has passed. With 2
// s in all and 700 ms spent on the lookup, the connect gets at most 1300 ms.
std::chrono::milliseconds timeLeft(SteadyClock::time_point deadline)
{
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()));
}

// The system resolver, bounded; the first IPv4 address, else the first one.
QCoro::Task<std::optional<QHostAddress>> lookUpHost(QString host, std::chrono::milliseconds bound)
{
    // QHostInfo::fromName blocks until the resolver answers and takes no timeout, so it is handed
    // to runDetached and the bound is put on the wait for this task instead.
    auto lookup = TaskHandle<std::optional<QHostAddress>>::start(
        [host](CancellationToken) -> QCoro::Task<std::optional<QHostAddress>> {
            auto work = [host]() -> std::optional<QHostAddress> {
                const QList<QHostAddress> addresses = QHostInfo::fromName(host).addresses();
                for (const QHostAddress &a : addresses) {
                    if (a.protocol() == QAbstractSocket::IPv4Protocol)
                        return a;
                }
                // QList::first needs a non-empty list, and a failed lookup gives an empty one.
                if (addresses.isEmpty())
                    return std::nullopt;
                return addresses.first();
            };
            auto detached = runDetached(std::move(work));
            std::optional<QHostAddress> address = co_await detached;
            co_return address;
        });
    auto waiting = lookup.waitFor(bound);
    const bool finished = co_await waiting;
    if (!finished)
        co_return std::nullopt; // a late answer is dropped with its task
    auto answer = lookup.result();
    const std::optional<QHostAddress> address = co_await answer;
    co_return address;
}

// One HEAD request, sent once and never resent, on a connection of its own
// (the own client's, so nothing is cached, no cookie kept and no redirect
// followed), bounded by `timeoutSeconds` from start to end. Any reply with
// an HTTP status line counts, whatever the status.
QCoro::Task<HeadOutcome> headRequest(QUrl url, double timeoutSeconds)
{
    // Each early exit returns this as it stands, so the default status 0 is what tells callers of
    // a failure.
    HeadOutcome outcome;
    TarvoDirectGETTarget target;
    try {
        target = TarvoDirectGET::target(url);
    } catch (const TarvoDirectGETError &) {
        co_return outcome;
    }
    // Limited before the conversion, because casting a huge or non-finite double to an integer
    // tick count is undefined. NaN and infinity become 0, which leaves the steps below no time at
    // all.
    const double seconds = std::isfinite(timeoutSeconds) ? std::clamp(timeoutSeconds, 0.0, 3600.0) : 0.0;
    const SteadyClock::time_point deadline =
        SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(seconds));

    QHostAddress address;
    // setAddress succeeds only for a literal IP address, which needs no lookup. A host name is
    // resolved at the expense of the same deadline.
    if (!address.setAddress(target.host)) {
        auto lookup = lookUpHost(target.host, timeLeft(deadline));
        const std::optional<QHostAddress> found = co_await lookup;
        if (!found)
            co_return outcome;
        address = *found;
    }
    // The connection is made to an address, so TLS is given the host name as well; the address
    // alone no longer tells which server is meant.
    const std::unique_ptr<TarvoConnection> connection = target.usesTLS
        ? TarvoConnection::tls(address, target.port, target.host)
        : TarvoConnection::tcp(address, target.port);
    auto start = connection->startAndWaitReady(timeLeft(deadline));
    const bool ready = co_await start;
    if (!ready)
        co_return outcome;
    // Asks caches on the way to check with the server: a stored reply could carry the Date of an
    // earlier moment and pass for a skew.
    const QMap<QString, QString> headers{{QStringLiteral("Cache-Control"), QStringLiteral("no-cache")}};
    const QByteArray request = TarvoDirectGET::requestData(url, target.host, target.port, target.usesTLS ? 443 : 80,
                                                           headers, "HEAD");
    auto send = connection->sendAndWait(request, timeLeft(deadline));
    const bool sent = co_await send;
    if (!sent)
        co_return outcome;
    TarvoConnection::ReadLimits limits;
    // A reply to HEAD has no body even when it states a Content-Length, so the reader must not
    // wait for one.
    limits.bodyless = true;
    limits.maxFramingBytes = 64 * 1024;
    auto receive = connection->readToCompletion(timeLeft(deadline), limits);
    const TarvoConnection::HTTPRead read = co_await receive;
    connection->cancel();
    if (!read.bytes || !read.bytes->startsWith("HTTP/"))
        co_return outcome;
    try {
        const TarvoDirectGETResponse response = TarvoHTTPParser::parseHead(*read.bytes, read.head ? &*read.head : nullptr);
        // Keeps the status to three digits, so it fits an int and cannot be 0, the mark of a
        // failure.
        if (response.statusCode < 100 || response.statusCode > 999)
            co_return outcome;
        outcome.status = int(response.statusCode);
        outcome.date = response.valueForHTTPHeaderField(QStringLiteral("Date"));
    } catch (const TarvoDirectGETError &) {
        // Not an HTTP response.
    }
    co_return outcome;
}

// Returns 1 to 12, or 0 for no match. The names are fixed in English because HTTP dates do not
// follow the user's locale.
int monthFromName(QStringView name)
{
    static const char *const months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};
    for (int i = 0; i < 12; ++i) {
        if (name.compare(QLatin1StringView(months[i]), Qt::CaseInsensitive) == 0)
            return i + 1;
    }
    return 0;
}

// Tests only that the name is a weekday; it is not compared with the date that follows.
bool isDayName(QStringView name)
{
    static const char *const days[] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
    for (const char *d : days) {
        if (name.compare(QLatin1StringView(d), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// 1..maxDigits ASCII digits.
std::optional<int> digits(QStringView text, int minDigits, int maxDigits)
{
    // Checking the length first also rules out overflow, since the callers allow four digits at
    // most.
    if (text.size() < minDigits || text.size() > maxDigits)
        return std::nullopt;
    int value = 0;
    for (const QChar c : text) {
        // Compared by range because QChar::isDigit also accepts digits of other scripts, for which
        // subtracting '0' would not give the value.
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

// Offset from UTC in seconds of the zone names a short specific zone name
// can give: GMT/UTC/UT, "GMT+hh:mm"-style offsets and the US zones.
std::optional<int> zoneOffset(QStringView zone)
{
    struct Named {
        const char *name;
        int hours;
    };
    static const Named named[] = {{"GMT", 0},  {"UTC", 0},  {"UT", 0},   {"Z", 0},   {"EST", -5}, {"EDT", -4},
                                  {"CST", -6}, {"CDT", -5}, {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7}};
    // The whole name must match here, so "GMT" gives 0 while "GMT+8" goes on to the prefix loop.
    for (const auto &n : named) {
        if (zone.compare(QLatin1StringView(n.name), Qt::CaseInsensitive) == 0)
            return n.hours * 3600;
    }
    for (const char *prefix : {"GMT", "UTC"}) {
        if (!zone.startsWith(QLatin1StringView(prefix), Qt::CaseInsensitive))
            continue;
        QStringView rest = zone.mid(3);
        if (rest.isEmpty() || (rest[0] != u'+' && rest[0] != u'-'))
            return std::nullopt;
        const int sign = rest[0] == u'-' ? -1 : 1;
        rest = rest.mid(1);
        int hours = 0, minutes = 0;
        const qsizetype colon = rest.indexOf(u':');
        // Three spellings are told apart: a colon ("GMT+5:30"), four bare digits ("UTC-0330"), and
        // otherwise one or two digits of hours ("GMT+8"). They give 19800, -12600 and 28800
        // seconds.
        if (colon >= 0) {
            auto h = digits(rest.left(colon), 1, 2);
            auto m = digits(rest.mid(colon + 1), 2, 2);
            if (!h || !m)
                return std::nullopt;
            hours = *h;
            minutes = *m;
        } else if (rest.size() == 4) {
            auto h = digits(rest.left(2), 2, 2);
            auto m = digits(rest.mid(2), 2, 2);
            if (!h || !m)
                return std::nullopt;
            hours = *h;
            minutes = *m;
        } else {
            auto h = digits(rest, 1, 2);
            if (!h)
                return std::nullopt;
            hours = *h;
        }
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        // The sign is applied to the sum, so that "-0330" means minus three and a half hours and
        // not minus three hours plus thirty minutes.
        return sign * (hours * 3600 + minutes * 60);
    }
    return std::nullopt;
}

} // namespace

DeviceTimeDiagnosis::DeviceTimeDiagnosis() : DeviceTimeDiagnosis(defaultProbeURLs(), Clock::system()) {}

DeviceTimeDiagnosis::DeviceTimeDiagnosis(QList<QUrl> probeURLs, const Clock &clock, double probeTimeoutSeconds)
    : m_probeURLs(std::move(probeURLs)), m_clock(&clock), m_timeoutSeconds(probeTimeoutSeconds)
{
}

QList<QUrl> DeviceTimeDiagnosis::defaultProbeURLs()
{
    QList<QUrl> urls;
    const QStringList parts = QString::fromUtf8(TarvoBuildSettings::timeProbeURLs).split(QLatin1Char(';'));
    for (const QString &part : parts) {
        const QString text = part.trimmed();
        // Blank entries are passed over, so a trailing or doubled ';' adds no URL.
        if (!text.isEmpty())
            urls.append(QUrl(text));
    }
    return urls;
}

QCoro::Task<std::optional<DeviceTimeDiagnosis::Result>>
DeviceTimeDiagnosis::diagnose(QString mode, bool connected, bool zh, bool directError,
                              std::optional<QString> directText) const
{
    // Copied before the first suspension: the caller's object may be gone
    // by the time a probe answers.
    const DeviceTimeDiagnosis self = *this;
    // The flag and the text are evidence in themselves, so they count in whatever mode and need no
    // network traffic.
    if (directError)
        co_return Result{tlsTimeMessage(zh), true};
    if (textHasCertificateTimeError(directText))
        co_return Result{tlsTimeMessage(zh), true};
    // While connected, only the mode "rule" goes on to probe; when disconnected the mode plays no
    // part.
    if (connected && mode.toLower() != QLatin1String("rule"))
        co_return std::nullopt;
    auto probe = self.probeSkew();
    const std::optional<double> skew = co_await probe;
    // Written as a negated >= so that a NaN skew ends here too; a plain < would let it through.
    // Exactly 300 s, fast or slow, is reported.
    if (!skew || !(std::fabs(*skew) >= minimumSkew))
        co_return std::nullopt;
    co_return Result{skewMessage(*skew, zh), false};
}

// The first usable sample is the answer and a second only confirms it, by lying within minimumSkew
// of it. Samples of 400 and 420 give 400; 400 and 800 are 400 apart and give nothing. If the URLs
// run out after one usable sample, it is returned unconfirmed.
QCoro::Task<std::optional<double>> DeviceTimeDiagnosis::probeSkew() const
{
    const DeviceTimeDiagnosis self = *this;
    std::optional<double> first;
    for (const QUrl &url : self.m_probeURLs) {
        auto fetch = self.fetchServerDate(url);
        const std::optional<double> serverTime = co_await fetch;
        if (!serverTime)
            continue;
        // The device clock is read after the reply has come in, so a sample is too low by the time
        // the reply took and the fraction of a second the header leaves out.
        const double sample = *serverTime - self.m_clock->unixSecondsNow();
        // An unusable sample does not end the search. NaN needs the explicit test, as a comparison
        // with it is false.
        if (!std::isfinite(sample) || std::fabs(sample) > maximumPlausibleSkew)
            continue;
        if (!first) {
            first = sample;
            continue;
        }
        if (std::fabs(sample - *first) > minimumSkew)
            co_return std::nullopt; // the servers disagree
        co_return first;
    }
    co_return first;
}

QCoro::Task<std::optional<double>> DeviceTimeDiagnosis::fetchServerDate(QUrl url) const
{
    // Read before the first suspension and not touched afterwards, so the object need not outlive
    // the request.
    const double timeout = m_timeoutSeconds;
    auto request = headRequest(std::move(url), timeout);
    const HeadOutcome outcome = co_await request;
    if (outcome.status == 0 || !outcome.date)
        co_return std::nullopt;
    const auto seconds = parseHTTPDate(*outcome.date);
    if (!seconds)
        co_return std::nullopt;
    co_return static_cast<double>(*seconds);
}

QCoro::Task<int> DeviceTimeDiagnosis::headStatus(QUrl url, double timeoutSeconds)
{
    auto request = headRequest(std::move(url), timeoutSeconds);
    const HeadOutcome outcome = co_await request;
    co_return outcome.status;
}

bool DeviceTimeDiagnosis::hasCertificateTimeError(const std::exception &error)
{
    // An import error is neither a platform URL error nor one bridged from
    // it, whatever its case: only its message is searched.
    if (const auto *import = dynamic_cast<const SubscriptionImportError *>(&error))
        return textHasCertificateTimeError(import->localizedDescription());
    const char *what = error.what();
    return what && textHasCertificateTimeError(QString::fromUtf8(what));
}

// Throws the stored exception again to get at its object, then passes it to the overload above.
// One not derived from std::exception offers no message to search and gives false.
bool DeviceTimeDiagnosis::hasCertificateTimeError(std::exception_ptr error)
{
    // std::rethrow_exception must not be called with a null pointer.
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return hasCertificateTimeError(e);
    } catch (...) {
        return false;
    }
}

// Goes by Qt's error codes, so the wording and language of the messages do not matter; one match
// among several errors is enough.
bool DeviceTimeDiagnosis::hasCertificateTimeError(const QList<QSslError> &errors)
{
    for (const QSslError &e : errors) {
        if (e.error() == QSslError::CertificateExpired || e.error() == QSslError::CertificateNotYetValid)
            return true;
    }
    return false;
}

bool DeviceTimeDiagnosis::textHasCertificateTimeError(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return false;
    const QRegularExpression *pattern = certificateTimePattern();
    return pattern && pattern->match(*text).hasMatch();
}

// Works by position and gives nothing for a text that does not fit, since a misread date would
// show up as a skew.
std::optional<qint64> DeviceTimeDiagnosis::parseHTTPDate(const QString &text)
{
    // EEE, dd MMM yyyy HH:mm:ss zzz
    const QStringView all(text);
    const qsizetype comma = all.indexOf(u',');
    if (comma != 3 || !isDayName(all.left(3)))
        return std::nullopt;
    if (all.size() < 5 || all[4] != u' ')
        return std::nullopt;
    // Splitting at single spaces makes a doubled space an empty field, which changes the count and
    // is refused.
    const QList<QStringView> fields = all.mid(5).split(u' ');
    if (fields.size() != 5)
        return std::nullopt;
    const auto day = digits(fields[0], 1, 2);
    const int month = monthFromName(fields[1]);
    const auto year = digits(fields[2], 4, 4);
    const QList<QStringView> clock = fields[3].split(u':');
    if (!day || month == 0 || !year || clock.size() != 3)
        return std::nullopt;
    const auto hour = digits(clock[0], 1, 2);
    const auto minute = digits(clock[1], 1, 2);
    const auto second = digits(clock[2], 1, 2);
    const auto offset = zoneOffset(fields[4]);
    // Second 60 is let through for a leap second; the sum below turns 23:59:60 into midnight of
    // the next day.
    if (!hour || !minute || !second || !offset || *hour > 23 || *minute > 59 || *second > 60)
        return std::nullopt;
    // Refuses days the month does not have, such as 30 Feb, which the digit check lets pass.
    const QDate date(*year, month, *day);
    if (!date.isValid())
        return std::nullopt;
    // Only midnight goes through QDateTime, as QTime would reject second 60. The zone's offset is
    // subtracted because it is local time minus UTC: "08:00:00 EST" adds 28800 + 18000 = 46800 s,
    // which is 13:00 UTC.
    const QDateTime utc(date, QTime(0, 0), Qt::UTC);
    return utc.toSecsSinceEpoch() + *hour * 3600 + *minute * 60 + *second - *offset;
}

// Cuts to whole minutes and shows the two largest units: 300 s gives "5m", 5400 s "1h 30m", and
// 90061 s (1501 minutes) "1d 1h", with the last minute dropped.
QString DeviceTimeDiagnosis::formatSkew(double seconds, bool zh)
{
    qint64 m = static_cast<qint64>(std::trunc(seconds / 60.0));
    // Less than two minutes, negative values included, reads as one minute, so the text does not
    // say "0m".
    if (m < 2)
        m = 1;
    const qint64 days = m / 1440;
    const qint64 hours = (m % 1440) / 60;
    const qint64 minutes = m % 60;
    const QString d = QString::number(days), h = QString::number(hours), mi = QString::number(minutes);
    if (m >= 1440)
        return zh ? d + QStringLiteral(" 天 ") + h + QStringLiteral(" 小时") : d + QStringLiteral("d ") + h + QStringLiteral("h");
    if (m % 1440 >= 60)
        return zh ? h + QStringLiteral(" 小时 ") + mi + QStringLiteral(" 分") : h + QStringLiteral("h ") + mi + QStringLiteral("m");
    return zh ? mi + QStringLiteral(" 分钟") : mi + QStringLiteral("m");
}

QString DeviceTimeDiagnosis::tlsTimeMessage(bool zh)
{
    return zh ? QStringLiteral("设备时间错误导致 TLS 证书校验失败。请在系统设置的「日期与时间」中开启「自动设置」后重试。")
              : QStringLiteral("Device time is incorrect and TLS certificate validation failed. Turn on automatic "
                               "date & time in system settings, then retry.");
}

QString DeviceTimeDiagnosis::skewMessage(double skew, bool zh)
{
    // The sign has to go first, because formatSkew would show a negative value as one minute.
    const QString amount = formatSkew(std::fabs(skew), zh);
    // The skew is server time minus device time, so 600 reads as "behind" by 10m and -600 as
    // "ahead of".
    const bool behind = skew > 0;
    if (zh)
        return QStringLiteral("检测到设备时间比网络时间") + (behind ? QStringLiteral("慢") : QStringLiteral("快"))
            + QStringLiteral(" ") + amount + QStringLiteral("，可能影响 TLS 握手。请开启「自动设置」后重试。");
    return QStringLiteral("Device time is ") + (behind ? QStringLiteral("behind") : QStringLiteral("ahead of"))
        + QStringLiteral(" the network time by ") + amount
        + QStringLiteral("; this may break TLS handshakes. Turn on automatic date & time and retry.");
}

} // namespace tarvo
