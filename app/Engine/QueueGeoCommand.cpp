#include "app/Engine/QueueGeoCommand.h"

#include "TarvoMacCore/JsonTextWriter.h"
#include "platform/Concurrency/DetachedWork.h"

#include <cstring>

namespace tarvo {

namespace {

constexpr qsizetype base64Size(qsizetype bytes)
{
    return (bytes + 2) / 3 * 4;
}

// Standard alphabet, "=" padding; writes base64Size(size) characters.
char *writeBase64(const unsigned char *in, qsizetype size, char *out)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    qsizetype i = 0;
    for (; i + 3 <= size; i += 3) {
        const unsigned v = unsigned(in[i]) << 16 | unsigned(in[i + 1]) << 8 | unsigned(in[i + 2]);
        out[0] = alphabet[v >> 18];
        out[1] = alphabet[(v >> 12) & 63];
        out[2] = alphabet[(v >> 6) & 63];
        out[3] = alphabet[v & 63];
        out += 4;
    }
    if (const qsizetype rest = size - i; rest > 0) {
        const unsigned v = unsigned(in[i]) << 16 | (rest > 1 ? unsigned(in[i + 1]) << 8 : 0u);
        out[0] = alphabet[v >> 18];
        out[1] = alphabet[(v >> 12) & 63];
        out[2] = rest > 1 ? alphabet[(v >> 6) & 63] : '=';
        out[3] = '=';
        out += 4;
    }
    return out;
}

} // namespace

QByteArray QueueGeoCommand::line(const QString &name, const QByteArray &list, const std::optional<QString> &etag)
{
    // The small members go through the JSON writer (the ETag is the
    // server's text and must be escaped); the list is appended in place.
    JsonTextWriter writer;
    writer.beginObject();
    writer.key(QLatin1StringView("cmd"));
    writer.string(QStringLiteral("queue_geo"));
    writer.key(QLatin1StringView("name"));
    writer.string(name);
    if (etag) {
        writer.key(QLatin1StringView("etag"));
        writer.string(*etag);
    }
    writer.endObject();
    QByteArray head = writer.take();
    head.chop(1); // the closing brace comes after the data

    static constexpr char dataKey[] = ",\"data\":\"";
    static constexpr char tail[] = "\"}\n";
    constexpr qsizetype dataKeySize = sizeof dataKey - 1;
    constexpr qsizetype tailSize = sizeof tail - 1;
    QByteArray out(head.size() + dataKeySize + base64Size(list.size()) + tailSize, Qt::Uninitialized);
    char *p = out.data();
    std::memcpy(p, head.constData(), static_cast<size_t>(head.size()));
    p += head.size();
    std::memcpy(p, dataKey, dataKeySize);
    p += dataKeySize;
    p = writeBase64(reinterpret_cast<const unsigned char *>(list.constData()), list.size(), p);
    std::memcpy(p, tail, tailSize);
    return out;
}

QCoro::Task<TunDaemonResponse> QueueGeoCommand::send(TunDaemonClient client, QString name, QByteArray list,
                                                      std::optional<QString> etag, double timeoutSeconds)
{
    // The list is moved into the work and released there once encoded, so
    // only the line is left while it is sent. Named lambda and tasks: GCC 12
    // destroys temporaries inside a co_await expression twice.
    auto encode = [list = std::move(list), name = std::move(name), etag = std::move(etag)]() mutable {
        const QByteArray encoded = std::exchange(list, QByteArray());
        return line(name, encoded, etag);
    };
    auto build = runDetached(std::move(encode));
    QByteArray commandLine = co_await build;
    auto request = client.requestLine(std::move(commandLine), timeoutSeconds);
    TunDaemonResponse reply = co_await request;
    co_return reply;
}

} // namespace tarvo
