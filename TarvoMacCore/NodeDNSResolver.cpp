#include "TarvoMacCore/NodeDNSResolver.h"

// Placeholder until the resolver lands: answers nothing.
namespace tarvo {

void NodeDNSResolver::configure(const std::optional<QByteArray> &) {}

QCoro::Task<std::optional<QString>> NodeDNSResolver::resolveFirstIPv4(const QString &)
{
    co_return std::nullopt;
}

} // namespace tarvo
