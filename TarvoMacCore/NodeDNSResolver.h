#pragma once

#include "TarvoMacCore/TarvoDirectGETURL.h"
#include "platform/Concurrency/CancellationToken.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace tarvo {

// Turns a host name into one IPv4 address for the own HTTP client, asking an
// ordered list of resolvers (DNS-over-HTTPS, UDP DNS, the system resolver)
// and taking the first address any of them gives. The list is built in or
// comes from the subscription document, with the built-in list behind it
// when none of the document's entries answers; nothing is cached.
class NodeDNSResolver {
public:
    NodeDNSResolver() = delete;

    using Deadline = std::chrono::steady_clock::time_point;

    // A subscription's list keeps its first this many usable entries, repeats
    // removed: each silent entry costs a lookup seconds.
    static constexpr std::size_t maxConfiguredTargets = 8;
    // When every configured entry fails, the built-in list is asked within
    // the same deadline. The configured entries may use at most this share
    // of the time the lookup had when it began, so a silent one leaves the
    // rest (at least half) to the built-in list.
    static constexpr double configuredShareOfDeadline = 0.5;

    // Replaces the configured resolver list from a subscription document
    // (nothing, or a document without a usable list: back to the built-in
    // list).
    static void configure(const std::optional<QByteArray> &subscriptionJSON);

    // The same in two steps: reading a (large) document is pure and may run
    // on any thread; configuring from what was read is quick.
    class Configuration;
    static Configuration readConfiguration(const std::optional<QByteArray> &subscriptionJSON);
    static void configure(const Configuration &configuration);

    // One IPv4 address as dotted-quad text, or nothing; never throws. An
    // IPv4 text (leading zeros allowed) is answered unchanged; read it with
    // ipv4Value(). The configured list is asked first, then, when it gave
    // nothing, the built-in entries it did not already hold. Once
    // `cancellation` is cancelled the DNS-over-HTTPS steps give no answer;
    // the other steps still run. Every step's waits end by `deadline`, and
    // no step starts after it.
    static QCoro::Task<std::optional<QString>> resolveFirstIPv4(const QString &host,
                                                                 CancellationToken cancellation = {},
                                                                 Deadline deadline = Deadline::max());

    // The IPv4 test (four pieces of 1-3 decimal digits, each 0-255, leading
    // zeros allowed) and the address it denotes, always read as decimal.
    static std::optional<quint32> ipv4Value(QStringView text);

private:
    friend struct NodeDNSResolverTestHooks;

    struct ResolverTarget {
        enum class Kind { wire, udp, system };
        Kind kind = Kind::system;
        // wire: the DoH endpoint, its host a dotted quad, its path and query
        // as written
        TarvoDirectGETURL url;
        QString address; // udp: the server's IPv4 address text
        bool operator==(const ResolverTarget &) const = default;
    };
    using TargetList = std::vector<ResolverTarget>;
    using SystemLookup = std::function<std::optional<QString>(const QString &host)>;

    // Guarded by the configuration lock; absent: the built-in list applies.
    static std::optional<TargetList> &configuredTargets();
    // What a lookup asks: the configured list (absent: none), then the
    // built-in list, read together under the lock.
    struct LookupPlan {
        std::optional<TargetList> configured;
        TargetList builtIn;
    };
    static LookupPlan lookupPlan();
    static TargetList targetsInForce();
    static const TargetList &defaultTargets();
    // The built-in list a lookup falls back to: defaultTargets() unless a
    // test replaced it (guarded by the configuration lock).
    static std::optional<TargetList> &builtInReplacement();
    static QCoro::Task<std::optional<QString>> askInTurn(TargetList targets, QString name,
                                                         CancellationToken cancellation, Deadline deadline);
    static TargetList builtInTargets(const QString &privateDoHURL, const QString &publicDoHURL);
    static TargetList targetsFromSubscription(const QByteArray &json);
    static std::optional<ResolverTarget> wireTarget(const QString &entry);

    static QString ipv4Text(quint32 value);

    static QCoro::Task<std::optional<QString>> askTarget(ResolverTarget target, QString name,
                                                         CancellationToken cancellation, Deadline deadline);
    static QCoro::Task<std::optional<QStringList>> wireDoHResolve(TarvoDirectGETURL url, QString host,
                                                                  CancellationToken cancellation = {},
                                                                  Deadline deadline = Deadline::max());
    static QCoro::Task<std::optional<QString>> udpResolve(QString server, QString host,
                                                          Deadline deadline = Deadline::max());
    static QCoro::Task<std::optional<QString>> systemResolve(QString host, Deadline deadline = Deadline::max());
    static std::optional<QString> blockingSystemLookup(const QString &host);

    // Seams for tests: the UDP DNS port (53), the deadline of a
    // DNS-over-HTTPS exchange (2.5 s), the bound of the system step and the
    // blocking lookup it runs. Main thread only, like the lookups.
    static void setUDPPort(quint16 port);
    static quint16 udpPort();
    static void setDoHTimeout(std::chrono::milliseconds timeout);
    static void setSystemResolveBound(std::chrono::milliseconds bound);
    static void setSystemLookup(SystemLookup lookup);
    // Replaces the built-in list (tests, whose lookups must stay on this
    // machine); nothing: the build's list again.
    static void setBuiltInTargets(std::optional<TargetList> targets);
};

class NodeDNSResolver::Configuration {
private:
    friend class NodeDNSResolver;
    TargetList targets; // empty: the built-in list
};

} // namespace tarvo
