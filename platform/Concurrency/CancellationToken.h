#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace tarvo {

class CancellationSource;

// Read side of a cooperative cancellation flag. Cancelling only sets the flag
// and posts the registered callbacks; nothing is interrupted.
class CancellationToken {
public:
    // A token that is never cancelled.
    CancellationToken();

    bool isCancelled() const;

    // `fn` is posted to the main thread once the token is cancelled (at once
    // when it already is). Returns an id for removeCallback().
    std::uint64_t onCancel(std::function<void()> fn) const;
    void removeCallback(std::uint64_t id) const;

    struct State;

private:
    friend class CancellationSource;
    explicit CancellationToken(std::shared_ptr<State> state);
    std::shared_ptr<State> d;
};

class CancellationSource {
public:
    CancellationSource();

    CancellationToken token() const;
    void cancel() const;
    bool isCancelled() const;

private:
    std::shared_ptr<CancellationToken::State> d;
};

} // namespace tarvo
