#pragma once

#include "TarvoMacCore/TunnelMode.h"
#include "platform/CompactText.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace tarvo {

// What the engine is asked to run: the whole subscription document, the
// chosen node's name (none when nothing is chosen) and the routing mode.
struct TunnelRuntimeConfiguration {
    // The document's UTF-8, as the subscription record holds it (compressed
    // when large): the engine inflates it on a worker for the start line.
    CompactText rawSubscription;
    std::optional<QString> selectedNodeName;
    TunnelMode mode;

    bool operator==(const TunnelRuntimeConfiguration &other) const;

    // "selectedNodeName" is left out when absent. Inflates the document
    // (JsonEncodingError when it does not inflate).
    QJsonObject toJson() const;
    static TunnelRuntimeConfiguration fromJson(const QJsonValue &value, const QString &path = {});
};

} // namespace tarvo
