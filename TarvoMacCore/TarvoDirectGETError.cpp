/*
 * Turns the client's error codes into the URL error codes callers work with, and into fixed
 * diagnostic names. The certificate problem refines the result for cannotConnect alone; with other
 * codes it is ignored.
 */
#include "TarvoMacCore/TarvoDirectGETError.h"

namespace tarvo {

TarvoURLErrorCode TarvoDirectGETError::urlError() const
{
    switch (m_code) {
    case dnsFailed:
        return TarvoURLErrorCode::dnsLookupFailed;
    case timedOut:
        return TarvoURLErrorCode::timedOut;
    case cannotConnect:
        switch (m_certificate) {
        case CertificateProblem::expired:
            return TarvoURLErrorCode::serverCertificateHasBadDate;
        case CertificateProblem::notYetValid:
            return TarvoURLErrorCode::serverCertificateNotYetValid;
        case CertificateProblem::untrusted:
            return TarvoURLErrorCode::serverCertificateUntrusted;
        // This break leaves only the inner switch, so a refusal without a certificate problem goes
        // on to cannotConnectToHost.
        case CertificateProblem::none:
            break;
        }
        return TarvoURLErrorCode::cannotConnectToHost;
    case tooLarge:
        return TarvoURLErrorCode::dataLengthExceedsMaximum;
    // These three have no code of their own here and share badServerResponse, even invalidURL,
    // which no server caused.
    case invalidURL:
    case invalidHTTP:
    case tooManyRedirects:
        break;
    }
    return TarvoURLErrorCode::badServerResponse;
}

// Returns string literals, which keeps it noexcept; the certificate problem does not show in the
// text.
const char *TarvoDirectGETError::what() const noexcept
{
    switch (m_code) {
    case invalidURL:
        return "TarvoDirectGETError.invalidURL";
    case dnsFailed:
        return "TarvoDirectGETError.dnsFailed";
    case timedOut:
        return "TarvoDirectGETError.timedOut";
    case cannotConnect:
        return "TarvoDirectGETError.cannotConnect";
    case tooLarge:
        return "TarvoDirectGETError.tooLarge";
    case invalidHTTP:
        return "TarvoDirectGETError.invalidHTTP";
    case tooManyRedirects:
        return "TarvoDirectGETError.tooManyRedirects";
    }
    return "TarvoDirectGETError";
}

} // namespace tarvo
