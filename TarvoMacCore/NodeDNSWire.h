#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarvo {

// DNS message bytes for the node host resolver: the A query it sends, the A
// records it reads back, and the host part of a resolver endpoint. Pure
// functions; replies are outside input and every length in them is checked.
class NodeDNSWire {
public:
    NodeDNSWire() = delete;

    // A recursive A/IN query with a fresh random ID; nothing when a label is
    // longer than 63 bytes. The host is used as given (the caller trims and
    // lower-cases it); empty labels are dropped.
    static std::optional<QByteArray> buildWireQuery(const QString &host);

    // The ID a query carries (its first two octets, big-endian).
    static quint16 queryID(const QByteArray &query);

    // Addresses of the A records in the answer section that belong to the
    // asked name or to the reply's CNAME chain from it, in answer order;
    // empty when the reply does not answer `query` (ID, QR bit, RCODE, and
    // one question of the same name, type and class, names compared without
    // case) or holds none. A reply cut short yields what came before the cut.
    static QStringList parseWireARecords(const QByteArray &reply, const QByteArray &query);

    // The host of an endpoint string as written ("https://H:P/path" -> "H"),
    // unchanged; nothing when it is empty.
    static std::optional<QString> endpointHost(const QString &endpoint);

    // The query in the form a DoH GET carries it: Base64url without padding.
    static QByteArray base64URL(const QByteArray &bytes);
};

} // namespace tarvo
