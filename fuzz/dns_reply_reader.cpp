// libFuzzer target: the DNS reply reader on arbitrary bytes. The query ID is
// taken from the input itself so that most inputs get past the ID check.
#include "TarvoMacCore/NodeDNSWire.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray reply = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const quint16 id = size >= 2 ? quint16((data[0] << 8) | data[1]) : 0;
    const QStringList addresses = tarvo::NodeDNSWire::parseWireARecords(reply, id);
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
