/*
 * Sends log lines to the local syslog datagram socket over one connection shared by the whole
 * process. write() splits a line into parts and builds one header for them, then takes the
 * connection's mutex and sends each part as its own datagram. The socket is opened on first use
 * and stays open between calls. The test hook swaps the path under the same mutex and closes the
 * socket, so the next write connects to the new place.
 */
#include "platform/linux/SyslogSystemLog.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

namespace tarvo {

namespace {

struct Connection {
    std::mutex mutex;
    QByteArray path = SyslogSystemLog::defaultSocketPath;
    int fd = -1;
};

Connection &connection()
{
    static Connection c;
    return c;
}

void disconnect(Connection &c)
{
    if (c.fd >= 0)
        ::close(c.fd);
    c.fd = -1;
}

bool connectTo(Connection &c)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The path must be strictly shorter than the field, so that the zeroed address keeps a
    // terminating NUL: with Linux's 108 bytes, 107 is the longest that passes.
    if (c.path.size() >= static_cast<qsizetype>(sizeof address.sun_path))
        return false;
    std::memcpy(address.sun_path, c.path.constData(), static_cast<size_t>(c.path.size()));
    c.fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (c.fd < 0)
        return false;
    if (::connect(c.fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        disconnect(c);
        return false;
    }
    return true;
}

// "<13>Dec  9 04:31:11 tarvo-tun[1234]: ", as syslog(3) writes it.
QByteArray header()
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    char stamp[32];
    const size_t length = std::strftime(stamp, sizeof stamp, "%h %e %T", &local);
    return "<" + QByteArray::number(LOG_USER | LOG_NOTICE) + ">" + QByteArray(stamp, static_cast<qsizetype>(length))
        + " " + SyslogSystemLog::ident + "[" + QByteArray::number(::getpid()) + "]: ";
}

// The leading "[Tag]" of a line, if it has a short one.
QByteArray tagOf(const QByteArray &utf8)
{
    if (!utf8.startsWith('['))
        return {};
    const qsizetype end = utf8.indexOf(']');
    // A closing bracket past index 64 is taken as message text, so a tag is at most 65 bytes long.
    if (end < 0 || end > 64)
        return {};
    return utf8.left(end + 1);
}

// Longest prefix of `text` of at most `room` bytes that ends on a character
// boundary (never cuts a UTF-8 sequence).
qsizetype cutAt(QByteArrayView text, qsizetype room)
{
    if (text.size() <= room)
        return text.size();
    qsizetype cut = room;
    // text[cut] is the first byte left out; if it is a continuation byte (10xxxxxx), the cut would
    // fall inside a character. With room 4 and "abcé" (61 62 63 C3 A9), text[4] is A9, so the cut
    // moves back to 3 and the whole é goes to the next part.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    // Continuation bytes all the way back would give 0, and messageParts() would then loop without
    // progress; a hard cut at `room` avoids that.
    return cut > 0 ? cut : room;
}

} // namespace

QList<QByteArray> SyslogSystemLog::messageParts(const QString &line)
{
    const QByteArray utf8 = line.toUtf8();
    if (utf8.size() <= maxMessageBytes)
        return {utf8};
    QList<QByteArray> parts;
    const QByteArray continued = tagOf(utf8).isEmpty() ? QByteArray("(continued) ") : tagOf(utf8) + " (continued) ";
    QByteArrayView rest(utf8);
    qsizetype n = cutAt(rest, maxMessageBytes);
    parts.append(rest.first(n).toByteArray());
    rest = rest.sliced(n);
    while (!rest.isEmpty()) {
        // The repeated prefix counts towards the limit. The longest one is 65 + 13 = 78 bytes,
        // which leaves 4018 for text, so `room` stays positive.
        n = cutAt(rest, maxMessageBytes - continued.size());
        parts.append(continued + rest.first(n).toByteArray());
        rest = rest.sliced(n);
    }
    return parts;
}

void SyslogSystemLog::write(const QString &line)
{
    const QList<QByteArray> parts = messageParts(line);
    const QByteArray head = header();
    Connection &c = connection();
    std::lock_guard lock(c.mutex);
    for (const QByteArray &part : parts) {
        const QByteArray datagram = head + part;
        // One reconnect when the log daemon was restarted under us.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (c.fd < 0 && !connectTo(c))
                return;
            if (::send(c.fd, datagram.constData(), static_cast<size_t>(datagram.size()), MSG_DONTWAIT | MSG_NOSIGNAL) >= 0)
                break;
            // These errors do not mean a lost connection, so the socket is kept and the next part
            // still gets its try. Any other error closes it, and the second attempt connects
            // afresh.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EMSGSIZE)
                break; // full or refused: drop this part, never wait
            disconnect(c);
        }
    }
}

void SyslogSystemLog::setSocketPathForTesting(const QString &path)
{
    Connection &c = connection();
    std::lock_guard lock(c.mutex);
    disconnect(c);
    c.path = path.isEmpty() ? QByteArray(defaultSocketPath) : QFile::encodeName(path);
}

} // namespace tarvo
