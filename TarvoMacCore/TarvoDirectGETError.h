#pragma once

#include "TarvoMacCore/TarvoURLErrorCode.h"

#include <exception>

namespace tarvo {

// What the own HTTP client throws. Carries no user-facing text; callers map
// it (urlError()) to their own errors. A cannotConnect from a TLS handshake
// that refused the server's certificate says why, so that the caller can
// tell a clock problem and an untrusted server from a network failure.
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

    enum class CertificateProblem {
        none,
        expired,
        notYetValid,
        // Any other refusal: unknown or untrusted root, self-signed, wrong name.
        untrusted,
    };

    TarvoDirectGETError(Code code, CertificateProblem certificate = CertificateProblem::none) // NOLINT: implicit by design
        : m_code(code), m_certificate(certificate)
    {
    }

    Code code() const { return m_code; }
    CertificateProblem certificateProblem() const { return m_certificate; }
    TarvoURLErrorCode urlError() const;
    const char *what() const noexcept override;

    friend bool operator==(const TarvoDirectGETError &a, const TarvoDirectGETError &b)
    {
        return a.m_code == b.m_code && a.m_certificate == b.m_certificate;
    }
    // Whether the error is of that case, whatever its certificate problem.
    friend bool operator==(const TarvoDirectGETError &a, Code b) { return a.m_code == b; }

private:
    Code m_code;
    CertificateProblem m_certificate;
};

} // namespace tarvo
