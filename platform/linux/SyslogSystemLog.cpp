#include "platform/linux/SyslogSystemLog.h"

#include <mutex>
#include <syslog.h>

namespace tarvo {

void SyslogSystemLog::write(const QString &line)
{
    static std::once_flag opened;
    std::call_once(opened, [] { ::openlog(ident, LOG_PID | LOG_NDELAY, LOG_USER); });
    const QByteArray utf8 = line.toUtf8();
    // The line is data, never a format.
    ::syslog(LOG_NOTICE, "%s", utf8.constData());
}

} // namespace tarvo
