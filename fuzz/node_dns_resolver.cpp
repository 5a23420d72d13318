// libFuzzer target: the resolver list a subscription document configures.
// The input is tried as the whole document and, line by line, as the
// entries of its list. Every configured DNS-over-HTTPS endpoint has a
// canonical dotted-quad host and no user part, every UDP server reads as an
// IPv4 address, and the list in force, written back as a document,
// configures itself again.
#include "FuzzSupport.h"

#include "TarvoMacCore/NodeDNSResolver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace tarvo {

// This program's own view of the resolver's private list.
struct NodeDNSResolverTestHooks {
    using Target = NodeDNSResolver::ResolverTarget;

    static NodeDNSResolver::TargetList inForce() { return NodeDNSResolver::targetsInForce(); }
    static QString ipv4Text(quint32 value) { return NodeDNSResolver::ipv4Text(value); }
};

} // namespace tarvo

using tarvo::NodeDNSResolver;
using Hooks = tarvo::NodeDNSResolverTestHooks;
using tarvo::fuzz::check;

namespace {

QByteArray documentWithEntries(const QJsonArray &entries)
{
    const QJsonObject dns{{QStringLiteral("resolver"), entries}};
    const QJsonObject tarvo{{QStringLiteral("dns"), dns}};
    return QJsonDocument(QJsonObject{{QStringLiteral("tarvo"), tarvo}}).toJson(QJsonDocument::Compact);
}

void configureAndCheck(const QByteArray &document)
{
    NodeDNSResolver::configure(document);
    const auto targets = Hooks::inForce();
    check(!targets.empty() && targets.size() <= NodeDNSResolver::maxConfiguredTargets);
    QJsonArray entries;
    for (const Hooks::Target &target : targets) {
        switch (target.kind) {
        case Hooks::Target::Kind::wire: {
            const QUrl &url = target.url.url();
            check(url.isValid() && url.userInfo().isEmpty());
            check(url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("h2c"));
            const auto address = NodeDNSResolver::ipv4Value(url.host());
            check(address && Hooks::ipv4Text(*address) == url.host());
            entries.append(target.url.text());
            break;
        }
        case Hooks::Target::Kind::udp:
            check(NodeDNSResolver::ipv4Value(target.address).has_value());
            entries.append(target.address);
            break;
        case Hooks::Target::Kind::system:
            entries.append(QStringLiteral("system"));
            break;
        }
    }
    NodeDNSResolver::configure(documentWithEntries(entries));
    check(Hooks::inForce() == targets);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = tarvo::fuzz::bytesOf(data, size);
    configureAndCheck(bytes);

    QJsonArray lines;
    for (const QByteArray &line : bytes.split('\n'))
        lines.append(QString::fromUtf8(line));
    configureAndCheck(documentWithEntries(lines));

    NodeDNSResolver::configure(std::nullopt);
    return 0;
}
