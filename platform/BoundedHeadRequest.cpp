#include "platform/BoundedHeadRequest.h"

#include "platform/Concurrency/PreciseTimer.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

namespace tarvo {

QNetworkReply *startBoundedHeadRequest(QNetworkAccessManager &network, const QNetworkRequest &request,
                                       std::chrono::nanoseconds bound)
{
    QNetworkReply *reply = network.head(request);
    std::shared_ptr<QTimer> timer = detail::startPreciseTimer(bound, [r = QPointer<QNetworkReply>(reply)] {
        if (r && !r->isFinished())
            r->abort();
    });
    // The connection holds the timer: it goes with the reply, and stops when
    // the reply finishes.
    QObject::connect(reply, &QNetworkReply::finished, reply, [timer] { timer->stop(); });
    return reply;
}

} // namespace tarvo
