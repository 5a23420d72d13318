#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <optional>

namespace tarvo {

// Turns a host name into one IPv4 address for the own HTTP client, asking an
// ordered list of resolvers (DNS-over-HTTPS, UDP DNS, the system resolver).
class NodeDNSResolver {
public:
    NodeDNSResolver() = delete;

    // Replaces the configured resolver list from a subscription document
    // (nothing: back to the built-in list).
    static void configure(const std::optional<QByteArray> &subscriptionJSON);

    // One IPv4 address as dotted-quad text, or nothing; never throws.
    static QCoro::Task<std::optional<QString>> resolveFirstIPv4(const QString &host);
};

} // namespace tarvo
