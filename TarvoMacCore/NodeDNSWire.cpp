/*
 * Writes the bytes of a DNS question and reads addresses out of the reply, keeping no state
 * between calls. A caller builds the query, takes its ID with queryID() and hands that ID to
 * parseWireARecords(), which ignores a reply carrying another one. The reader walks the message
 * with one position that moves over questions and records and is compared with the size before a
 * record is read. The other functions handle the host inside an endpoint text and the Base64url
 * form of a query.
 */
#include "TarvoMacCore/NodeDNSWire.h"

#include <QRandomGenerator>

namespace tarvo {
namespace {

// Big-endian; at + 1 must lie inside the array. The casts to quint8 keep an octet of 0x80 or more
// from being sign-extended where char is signed.
quint16 readU16(const QByteArray &bytes, qsizetype at)
{
    return static_cast<quint16>((static_cast<quint8>(bytes[at]) << 8) | static_cast<quint8>(bytes[at + 1]));
}

// Moves `pos` past a name without following compression pointers. Ends at
// the end of the message when the name runs out.
qsizetype skipName(const QByteArray &msg, qsizetype pos)
{
    const qsizetype size = msg.size();
    while (pos < size) {
        const quint8 octet = static_cast<quint8>(msg[pos]);
        if (octet == 0)
            return pos + 1;
        // A compression pointer takes two octets and ends the name, so C0 0C moves the position by
        // 2.
        if (octet >= 0xC0)
            return pos + 2;
        pos += 1 + octet;
    }
    return pos;
}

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

QStringList NodeDNSWire::parseWireARecords(const QByteArray &reply, quint16 queryID)
{
    QStringList addresses;
    const qsizetype size = reply.size();
    if (size < 12)
        return addresses;
    if (readU16(reply, 0) != queryID)
        return addresses;
    if ((static_cast<quint8>(reply[2]) & 0x80) == 0)
        return addresses;
    if ((static_cast<quint8>(reply[3]) & 0x0F) != 0)
        return addresses;

    const quint16 qdCount = readU16(reply, 4);
    const quint16 anCount = readU16(reply, 6);
    qsizetype pos = 12;

    for (quint16 i = 0; i < qdCount; ++i) {
        if (pos >= size)
            return {};
        // The 4 covers QTYPE and QCLASS. The sum may pass the end of the message, which the test
        // at the top of either loop catches.
        pos = skipName(reply, pos) + 4;
    }

    for (quint16 i = 0; i < anCount; ++i) {
        if (pos >= size)
            break;
        pos = skipName(reply, pos);
        // TYPE, CLASS, TTL, RDLENGTH
        if (pos > size - 10)
            break;
        const quint16 type = readU16(reply, pos);
        const quint16 rdLength = readU16(reply, pos + 8);
        const qsizetype end = pos + 10 + rdLength;
        if (end > size)
            break;
        // Records of other types, such as a CNAME ahead of the address, are stepped over by their
        // length.
        if (type == 1 && rdLength == 4) {
            const auto *a = reinterpret_cast<const quint8 *>(reply.constData() + pos + 10);
            addresses.append(QStringLiteral("%1.%2.%3.%4").arg(a[0]).arg(a[1]).arg(a[2]).arg(a[3]));
        }
        pos = end;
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
