/*
 * Sends one HEAD request per call, suspends until its reply has finished and folds the outcome
 * into an optional status.
 */
#include "app/Controller/NetworkConnectivityProbe.h"

#include "platform/BoundedHeadRequest.h"
#include "platform/NetworkReplyFinished.h"
#include "platform/TlsTrust.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

namespace tarvo {

NetworkConnectivityProbe::NetworkConnectivityProbe() : m_manager(std::make_shared<QNetworkAccessManager>()) {}

NetworkConnectivityProbe::~NetworkConnectivityProbe() = default;

QCoro::Task<std::optional<int>> NetworkConnectivityProbe::head(QUrl url, std::chrono::milliseconds timeout)
{
    // The manager is held by the request, so a probe object that goes away
    // while a request is in flight leaves nothing dangling.
    std::shared_ptr<QNetworkAccessManager> manager = m_manager;
    QNetworkRequest request(url);
    if (url.scheme() == QLatin1String("https"))
        TlsTrust::apply(request);
    QPointer<QNetworkReply> reply = startBoundedHeadRequest(*manager, request, timeout);
    NetworkReplyFinished finished{reply.data()};
    co_await finished;
    std::optional<int> status;
    // The guarded pointer is null if the reply was destroyed during the wait, which leaves the
    // status empty.
    if (reply) {
        // Looked at before the error, because Qt reports statuses such as 404 as errors although
        // an answer did arrive.
        const QVariant code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (code.isValid())
            status = code.toInt();
        else if (reply->error() == QNetworkReply::NoError)
            status = 0;
        // Deferred, since a reply must not be deleted while it is still emitting its finished
        // signal.
        reply->deleteLater();
    }
    co_return status;
}

} // namespace tarvo
