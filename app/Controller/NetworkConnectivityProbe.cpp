#include "app/Controller/NetworkConnectivityProbe.h"

#include "platform/NetworkReplyFinished.h"
#include "platform/TlsTrust.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace tarvo {

NetworkConnectivityProbe::NetworkConnectivityProbe() : m_manager(std::make_shared<QNetworkAccessManager>()) {}

NetworkConnectivityProbe::~NetworkConnectivityProbe() = default;

QCoro::Task<std::optional<int>> NetworkConnectivityProbe::head(QUrl url, std::chrono::milliseconds timeout)
{
    // The manager is held by the request, so a probe object that goes away
    // while a request is in flight leaves nothing dangling.
    std::shared_ptr<QNetworkAccessManager> manager = m_manager;
    QNetworkRequest request(url);
    const int timeoutMs = static_cast<int>(std::clamp<qint64>(timeout.count(), 1, INT32_MAX));
    request.setTransferTimeout(timeoutMs);
    if (url.scheme() == QLatin1String("https"))
        TlsTrust::apply(request);
    QPointer<QNetworkReply> reply = manager->head(request);
    // The transfer timeout watches for silence only; this bounds the whole
    // exchange, connection set-up included.
    QTimer::singleShot(timeoutMs, reply.data(), [reply] {
        if (reply && reply->isRunning())
            reply->abort();
    });
    NetworkReplyFinished finished{reply.data()};
    co_await finished;
    std::optional<int> status;
    if (reply) {
        const QVariant code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (code.isValid())
            status = code.toInt();
        else if (reply->error() == QNetworkReply::NoError)
            status = 0;
        reply->deleteLater();
    }
    co_return status;
}

} // namespace tarvo
