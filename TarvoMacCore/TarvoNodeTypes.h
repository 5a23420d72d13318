#pragma once

#include <QSet>
#include <QString>

namespace tarvo {

// Outbound types the application lists as ordinary proxy nodes.
class TarvoNodeTypes {
public:
    TarvoNodeTypes() = delete;

    // Lower-case type names; built once, read-only afterwards.
    static const QSet<QString> &supportedOutboundTypes();
};

} // namespace tarvo
