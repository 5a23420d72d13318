// libFuzzer target: the Date header reader of the device-time check. The
// header bytes are read as Latin-1, as the probe does. A date that reads
// lies within the four-digit years (give or take the zone), and its value
// written back as an IMF-fixdate reads as the same value. Every input also
// gives a second as a fixdate, which must read back exactly.
#include "FuzzSupport.h"

#include "app/DeviceTimeDiagnosis.h"

#include <QDateTime>
#include <QLocale>

#include <cstring>

using tarvo::DeviceTimeDiagnosis;
using tarvo::fuzz::check;

namespace {

const qint64 firstSecond = QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
const qint64 lastSecond = QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC).toSecsSinceEpoch();
constexpr qint64 day = 86400;

QString fixdate(qint64 unixSeconds)
{
    const QDateTime utc = QDateTime::fromSecsSinceEpoch(unixSeconds, Qt::UTC);
    return QLocale::c().toString(utc, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString header = QString::fromLatin1(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const auto seconds = DeviceTimeDiagnosis::parseHTTPDate(header)) {
        check(*seconds >= firstSecond - day && *seconds <= lastSecond + day);
        if (*seconds >= firstSecond && *seconds <= lastSecond)
            check(DeviceTimeDiagnosis::parseHTTPDate(fixdate(*seconds)) == seconds);
    }

    std::uint64_t raw = 0;
    std::memcpy(&raw, data, std::min<std::size_t>(size, sizeof raw));
    const qint64 second = firstSecond + qint64(raw % std::uint64_t(lastSecond - firstSecond + 1));
    const QString text = fixdate(second);
    check(DeviceTimeDiagnosis::parseHTTPDate(text) == second);
    return 0;
}
