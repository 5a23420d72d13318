#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace tarvo {

// The system log as syslog(3) speaks it: one datagram per message to the
// local syslog socket (/dev/log, which the journal listens on), in the
// traditional form "<priority>Mmm dd hh:mm:ss tarvo-tun[pid]: message", at
// facility user, level notice. The line is data, never a format. A line
// longer than `maxMessageBytes` of UTF-8 goes out in parts cut at character
// boundaries, each part after the first starting with the line's bracketed
// tag and "(continued) ", so every datagram still carries its tag. Sending
// never blocks: with no syslog socket, or a full one, the line is dropped.
// Safe from any thread.
class SyslogSystemLog {
public:
    SyslogSystemLog() = delete;

    static constexpr const char ident[] = "tarvo-tun";
    static constexpr const char defaultSocketPath[] = "/dev/log";
    static constexpr qsizetype maxMessageBytes = 4096;

    static void write(const QString &line);

    // The message parts `line` is sent as (without the datagram header).
    static QList<QByteArray> messageParts(const QString &line);

    // Tests: send to the datagram socket at `path` instead; an empty path
    // goes back to the default.
    static void setSocketPathForTesting(const QString &path);
};

} // namespace tarvo
