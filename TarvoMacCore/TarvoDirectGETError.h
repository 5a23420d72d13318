#pragma once

#include <exception>

namespace tarvo {

// Platform URL error codes the own HTTP client's failures map to (the values
// of the well-known URL loading error domain, so callers can compare codes).
enum class TarvoURLErrorCode : int {
    timedOut = -1001,
    cannotConnectToHost = -1004,
    dnsLookupFailed = -1006,
    badServerResponse = -1011,
    dataLengthExceedsMaximum = -1103,
};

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
