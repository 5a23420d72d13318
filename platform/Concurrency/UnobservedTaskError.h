#pragma once

#include <QString>

#include <exception>
#include <functional>

namespace tarvo {

using UnobservedTaskErrorHandler = std::function<void(const QString &taskName, std::exception_ptr error)>;

// A task error counts as unobserved when the task's last handle (and the task
// itself) is gone and no awaiter ever received the error. Each one is logged
// as critical and then handed to this process-wide handler (none by default;
// the test main installs one that fails the running test). Main thread only.
// Returns the handler it replaces.
UnobservedTaskErrorHandler setUnobservedTaskErrorHandler(UnobservedTaskErrorHandler handler);

namespace detail {
void reportUnobservedTaskError(const QString &taskName, std::exception_ptr error);
QString describeError(std::exception_ptr error);
} // namespace detail

} // namespace tarvo
