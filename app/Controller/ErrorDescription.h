#pragma once

#include <QString>

#include <exception>

namespace tarvo {

// The user-facing text of a failure: the localized description of the
// project's error types, the plain message of any other exception.
QString describeError(const std::exception_ptr &error);

// True for MacProxyResourceExhausted::relaunching.
bool isRelaunchingResourceExhaustion(const std::exception_ptr &error);

} // namespace tarvo
