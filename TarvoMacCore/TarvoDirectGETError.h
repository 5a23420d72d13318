#pragma once

#include "TarvoMacCore/TarvoURLErrorCode.h"

#include <exception>

namespace tarvo {

// What the own HTTP client throws. Carries no payload and no user-facing
// text; callers map it (urlError()) to their own errors.
class TarvoDirectGETError : public std::exception {
public:
    enum Code {
        invalidURL,
        dnsFailed,
        timedOut,
        cannotConnect,
        tooLarge,
        invalidHTTP,
        tooManyRedirects,
    };

    TarvoDirectGETError(Code code) : m_code(code) {} // NOLINT: implicit by design, throw TarvoDirectGETError::tooLarge

    Code code() const { return m_code; }
    TarvoURLErrorCode urlError() const;
    const char *what() const noexcept override;

    friend bool operator==(const TarvoDirectGETError &a, const TarvoDirectGETError &b) { return a.m_code == b.m_code; }
    friend bool operator==(const TarvoDirectGETError &a, Code b) { return a.m_code == b; }

private:
    Code m_code;
};

} // namespace tarvo
