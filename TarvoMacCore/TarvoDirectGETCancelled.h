#pragma once

#include <exception>

namespace tarvo {

// Thrown by TarvoDirectGET::get when the calling task was cancelled before a
// hop (the counterpart of the platform's cancellation error).
class TarvoDirectGETCancelled : public std::exception {
public:
    const char *what() const noexcept override;
};

} // namespace tarvo
