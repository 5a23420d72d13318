#pragma once

#include <QCoroTask>
#include <QUrl>

#include <chrono>
#include <optional>

namespace tarvo {

// The HEAD request of the post-connect availability check, sent on the
// system's normal network path (through the tunnel once it is up).
class ConnectivityProbe {
public:
    virtual ~ConnectivityProbe() = default;

    // The HTTP status of the answer (0 for an answer that is not HTTP), or
    // nothing when no answer came within `timeout` or the request failed.
    // Never throws.
    virtual QCoro::Task<std::optional<int>> head(QUrl url, std::chrono::milliseconds timeout) = 0;
};

} // namespace tarvo
