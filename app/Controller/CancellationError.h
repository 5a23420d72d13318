#pragma once

#include <exception>

namespace tarvo {

// An engine or network call that ended because its task was cancelled. The
// connect flow treats it apart from every other failure: no alert, no log.
class CancellationError : public std::exception {
public:
    const char *what() const noexcept override { return "cancelled"; }

    // Also the HTTP client's own cancellation.
    static bool matches(const std::exception_ptr &error);
};

} // namespace tarvo
