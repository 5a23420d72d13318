#pragma once

#include "app/Controller/ConnectivityProbe.h"

#include <memory>

class QNetworkAccessManager;

namespace tarvo {

// HEAD requests through one shared QNetworkAccessManager, the platform's
// default URL loading: the default cache policy, no extra headers.
class NetworkConnectivityProbe final : public ConnectivityProbe {
public:
    NetworkConnectivityProbe();
    ~NetworkConnectivityProbe() override;

    QCoro::Task<std::optional<int>> head(QUrl url, std::chrono::milliseconds timeout) override;

private:
    std::shared_ptr<QNetworkAccessManager> m_manager;
};

} // namespace tarvo
