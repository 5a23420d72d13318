#pragma once

#include <functional>
#include <utility>

namespace tarvo {

// Runs its function when the scope ends, on every path: a return, an error
// or a coroutine frame destroyed while suspended.
class ScopeExit {
public:
    explicit ScopeExit(std::function<void()> fn) : m_fn(std::move(fn)) {}
    ScopeExit(const ScopeExit &) = delete;
    ScopeExit &operator=(const ScopeExit &) = delete;
    ~ScopeExit()
    {
        if (m_fn)
            m_fn();
    }

private:
    std::function<void()> m_fn;
};

} // namespace tarvo
