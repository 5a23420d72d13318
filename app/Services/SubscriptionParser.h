#pragma once

#include "app/Models/NodeItem.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarvo {

// Lists the nodes of a sing-box subscription document, sent as plain JSON or
// as Base64 of it. Reads only the outbounds' type and tag; keeps no state.
class SubscriptionParser {
public:
    // Lower-case outbound types listed as group nodes when the document has
    // no outbound of a supported proxy type.
    QSet<QString> groupOutboundTypes;

    // The parser the application uses.
    static SubscriptionParser standard();

    // Non-empty list of nodes in document order, each with a fresh id.
    // Throws SubscriptionParserError.
    QList<NodeItem> parseNodes(const QString &text) const;

    // Exposed for the fuzz target and the tests: the text with line feeds
    // removed, the URL-safe alphabet mapped to the standard one and padded,
    // decoded strictly; nothing unless it is Base64 of well-formed UTF-8.
    static std::optional<QByteArray> decodeBase64IfPossible(const QString &text);

    // Repeated texts removed, first occurrences kept, compared exactly.
    static QStringList uniquePreservingOrder(const QStringList &texts);

private:
    // Nodes of a UTF-8 JSON document, or nothing when it has none.
    std::optional<QList<NodeItem>> parseNodesFromJSON(const QByteArray &utf8) const;
};

} // namespace tarvo
