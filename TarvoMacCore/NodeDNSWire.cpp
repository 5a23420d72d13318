#include "TarvoMacCore/NodeDNSWire.h"

#include <QRandomGenerator>

#include <algorithm>
#include <vector>

namespace tarvo {
namespace {

// Big-endian; at + 1 must lie inside the array. The casts to quint8 keep an octet of 0x80 or more
// from being sign-extended where char is signed.
quint16 readU16(const QByteArray &bytes, qsizetype at)
{
    return static_cast<quint16>((static_cast<quint8>(bytes[at]) << 8) | static_cast<quint8>(bytes[at + 1]));
}

// A name as its length-prefixed labels in lower case, compression pointers
// followed (each only backwards, so the walk ends), and in `next` the
// position after the name as it stands at `pos`. Nothing when the name runs
// out, points forward or is longer than a name may be.
std::optional<QByteArray> readName(const QByteArray &msg, qsizetype pos, qsizetype *next = nullptr)
{
    constexpr qsizetype maxNameOctets = 255;
    const qsizetype size = msg.size();
    QByteArray name;
    bool jumped = false;
    for (;;) {
        if (pos >= size)
            return std::nullopt;
        const quint8 octet = static_cast<quint8>(msg[pos]);
        if (octet == 0) {
            if (!jumped && next)
                *next = pos + 1;
            name.append('\0');
            return name;
        }
        if (octet >= 0xC0) {
            if (pos + 1 >= size)
                return std::nullopt;
            const qsizetype target = ((octet & 0x3F) << 8) | static_cast<quint8>(msg[pos + 1]);
            if (target >= pos)
                return std::nullopt;
            if (!jumped && next)
                *next = pos + 2;
            jumped = true;
            pos = target;
            continue;
        }
        if (octet > 63 || pos + 1 + octet > size || name.size() + 1 + octet + 1 > maxNameOctets)
            return std::nullopt;
        name.append(char(octet));
        for (qsizetype i = pos + 1; i <= pos + octet; ++i) {
            const char c = msg[i];
            name.append(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
        }
        pos += 1 + octet;
    }
}

constexpr quint16 typeA = 1;
constexpr quint16 typeCNAME = 5;

} // namespace

std::optional<QByteArray> NodeDNSWire::buildWireQuery(const QString &host)
{
    QByteArray qname;
    const QStringList pieces = host.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    for (const QString &piece : pieces) {
        const QByteArray label = piece.toUtf8();
        // The two top bits of a length octet mark a pointer, which leaves six bits, 63 at most,
        // for a label.
        if (label.size() > 63)
            return std::nullopt;
        qname.append(static_cast<char>(label.size()));
        qname.append(label);
    }
    // The zero octet ends the name: "a.bc" gives 01 61 02 62 63 00.
    qname.append('\0');

    // Each ID octet is the low octet of its own draw.
    auto *random = QRandomGenerator::system();
    const char id0 = static_cast<char>(random->generate() & 0xFF);
    const char id1 = static_cast<char>(random->generate() & 0xFF);

    QByteArray query;
    query.reserve(12 + qname.size() + 4);
    query.append(id0);
    query.append(id1);
    // Flags with only "recursion desired" set, one question, no records in the other three
    // sections.
    static const char header[] = {0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    query.append(header, sizeof header);
    query.append(qname);
    static const char question[] = {0x00, 0x01, 0x00, 0x01};
    query.append(question, sizeof question);
    return query;
}

quint16 NodeDNSWire::queryID(const QByteArray &query)
{
    return query.size() < 2 ? 0 : readU16(query, 0);
}

QStringList NodeDNSWire::parseWireARecords(const QByteArray &reply, const QByteArray &query)
{
    QStringList addresses;
    const qsizetype size = reply.size();
    if (size < 12 || query.size() < 12)
        return addresses;
    if (readU16(reply, 0) != queryID(query))
        return addresses;
    if ((static_cast<quint8>(reply[2]) & 0x80) == 0)
        return addresses;
    if ((static_cast<quint8>(reply[3]) & 0x0F) != 0)
        return addresses;

    // The reply must carry the query's one question: a server answering
    // some other name must not place its address under this one.
    qsizetype queryEnd = 0;
    const std::optional<QByteArray> asked = readName(query, 12, &queryEnd);
    if (!asked || queryEnd + 4 > query.size())
        return addresses;
    if (readU16(reply, 4) != 1)
        return addresses;
    const quint16 anCount = readU16(reply, 6);
    qsizetype pos = 12;
    const std::optional<QByteArray> question = readName(reply, pos, &pos);
    if (!question || pos > size - 4 || *question != *asked
        || reply.mid(pos, 4) != query.mid(queryEnd, 4))
        return addresses;
    pos += 4;

    struct Record {
        QByteArray owner;
        quint16 type;
        qsizetype data;
        quint16 length;
    };
    std::vector<Record> records;
    for (quint16 i = 0; i < anCount; ++i) {
        if (pos >= size)
            break;
        std::optional<QByteArray> owner = readName(reply, pos, &pos);
        // TYPE, CLASS, TTL, RDLENGTH
        if (!owner || pos > size - 10)
            break;
        const quint16 type = readU16(reply, pos);
        const quint16 rdLength = readU16(reply, pos + 8);
        const qsizetype end = pos + 10 + rdLength;
        if (end > size)
            break;
        records.push_back(Record{std::move(*owner), type, pos + 10, rdLength});
        pos = end;
    }

    // The names the answer may belong to: the asked one, then each CNAME
    // target in turn, as long as the chain goes on and does not loop.
    std::vector<QByteArray> chain{*asked};
    while (chain.size() <= records.size()) {
        const auto alias = std::find_if(records.begin(), records.end(), [&chain](const Record &r) {
            return r.type == typeCNAME && r.owner == chain.back();
        });
        if (alias == records.end())
            break;
        qsizetype targetEnd = 0;
        const std::optional<QByteArray> target = readName(reply, alias->data, &targetEnd);
        if (!target || targetEnd > alias->data + alias->length
            || std::find(chain.begin(), chain.end(), *target) != chain.end())
            break;
        chain.push_back(*target);
    }

    for (const Record &r : records) {
        if (r.type != typeA || r.length != 4 || std::find(chain.begin(), chain.end(), r.owner) == chain.end())
            continue;
        const auto *a = reinterpret_cast<const quint8 *>(reply.constData() + r.data);
        addresses.append(QStringLiteral("%1.%2.%3.%4").arg(a[0]).arg(a[1]).arg(a[2]).arg(a[3]));
    }
    return addresses;
}

std::optional<QString> NodeDNSWire::endpointHost(const QString &endpoint)
{
    QStringView rest(endpoint);
    if (rest.startsWith(u"https://"))
        rest = rest.mid(8);
    else if (rest.startsWith(u"h2c://"))
        rest = rest.mid(6);

    auto firstRunWithout = [](QStringView text, QChar separator) {
        for (QStringView piece : text.split(separator)) {
            if (!piece.isEmpty())
                return piece;
        }
        return QStringView();
    };

    const QStringView host = firstRunWithout(firstRunWithout(rest, QLatin1Char('/')), QLatin1Char(':'));
    if (host.isEmpty())
        return std::nullopt;
    return host.toString();
}

QByteArray NodeDNSWire::base64URL(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

} // namespace tarvo
