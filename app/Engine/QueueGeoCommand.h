#pragma once

#include "app/Engine/TunDaemonClient.h"
#include "app/Engine/TunDaemonResponse.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <optional>

namespace tarvo {

// The "queue_geo" command that hands a geo list to the daemon. A list is
// tens of MiB, so its line is built once, straight into one buffer, instead
// of as a QJsonObject that is serialised and copied again for sending.
class QueueGeoCommand {
public:
    // The compact JSON object ("cmd", "name", "etag" when present, "data":
    // the list in standard Base64 without line breaks) and its "\n".
    static QByteArray line(const QString &name, const QByteArray &list, const std::optional<QString> &etag);

    // Builds the line off the main thread, lets go of the list once it is
    // encoded, and sends the line. Throws TunDaemonError.
    static QCoro::Task<TunDaemonResponse> send(TunDaemonClient client, QString name, QByteArray list,
                                               std::optional<QString> etag, double timeoutSeconds);
};

} // namespace tarvo
