#pragma once

#include <QString>

namespace tarvo {

// syslog(3) under the ident "tarvo-tun" (reaches the journal).
class SyslogSystemLog {
public:
    SyslogSystemLog() = delete;

    static constexpr const char ident[] = "tarvo-tun";
    static void write(const QString &line);
};

} // namespace tarvo
