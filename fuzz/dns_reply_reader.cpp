// libFuzzer target: the DNS reply reader on arbitrary bytes. The query is
// made of the input's own ID and first question, so that most inputs get
// past the ID and question checks.
#include "TarvoMacCore/NodeDNSWire.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray reply = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    QByteArray query = reply.left(2) + QByteArray::fromHex("01000001000000000000");
    qsizetype end = 12;
    while (end < reply.size() && reply[end] != 0 && quint8(reply[end]) < 0xC0)
        end += 1 + quint8(reply[end]);
    query += reply.mid(12, end + 5 - 12);
    const QStringList addresses = tarvo::NodeDNSWire::parseWireARecords(reply, query);
    // A header, then at least 15 octets per A record (owner, fixed part,
    // address); each address is dotted-quad text.
    if (!addresses.isEmpty() && 12 + qsizetype(addresses.size()) * 15 > qsizetype(size))
        std::abort();
    for (const QString &a : addresses) {
        if (a.count(QLatin1Char('.')) != 3 || a.size() > 15)
            std::abort();
    }
    return 0;
}
