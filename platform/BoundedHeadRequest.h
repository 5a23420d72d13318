#pragma once

#include <chrono>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

namespace tarvo {

// Starts a HEAD of `request` whose whole exchange, connection set-up
// included, is bounded by a precise timer: the reply is aborted when it has
// not finished within `bound`. No transfer timeout besides, since Qt times
// that one coarsely (it may fire 5 % early). The bound lives and ends with
// the reply. Await the reply with NetworkReplyFinished; the caller deletes
// it. Main thread only.
QNetworkReply *startBoundedHeadRequest(QNetworkAccessManager &network, const QNetworkRequest &request,
                                       std::chrono::nanoseconds bound);

} // namespace tarvo
