#pragma once

namespace tarvo {

// Codes of the well-known URL loading error domain: what the own HTTP
// client's failures map to, and what the importer maps to its own errors.
enum class TarvoURLErrorCode : int {
    timedOut = -1001,
    cannotFindHost = -1003,
    cannotConnectToHost = -1004,
    networkConnectionLost = -1005,
    dnsLookupFailed = -1006,
    notConnectedToInternet = -1009,
    badServerResponse = -1011,
    internationalRoamingOff = -1018,
    dataLengthExceedsMaximum = -1103,
    secureConnectionFailed = -1200,
    serverCertificateHasBadDate = -1201,
    serverCertificateUntrusted = -1202,
    serverCertificateHasUnknownRoot = -1203,
    serverCertificateNotYetValid = -1204,
    clientCertificateRejected = -1205,
    clientCertificateRequired = -1206,
};

} // namespace tarvo
