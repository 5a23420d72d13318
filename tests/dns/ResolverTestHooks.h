#pragma once

#include "TarvoMacCore/NodeDNSResolver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace tarvo {

// Reaches the resolver's private list and seams from the tests.
struct NodeDNSResolverTestHooks {
    using Target = NodeDNSResolver::ResolverTarget;

    // "wire <url>", "udp <address>", "system".
    static QStringList describe(const NodeDNSResolver::TargetList &targets)
    {
        QStringList out;
        for (const Target &t : targets) {
            switch (t.kind) {
            case Target::Kind::wire:
                out << QStringLiteral("wire ") + t.url.text();
                break;
            case Target::Kind::udp:
                out << QStringLiteral("udp ") + t.address;
                break;
            case Target::Kind::system:
                out << QStringLiteral("system");
                break;
            }
        }
        return out;
    }

    static QStringList targetsInForce() { return describe(NodeDNSResolver::targetsInForce()); }
    static QStringList builtInTargets(const QString &privateURL, const QString &publicURL)
    {
        return describe(NodeDNSResolver::builtInTargets(privateURL, publicURL));
    }
    // The build's own built-in list, and the one lookups fall back to now.
    static QStringList defaultTargets() { return describe(NodeDNSResolver::defaultTargets()); }
    static QStringList builtInInForce() { return describe(NodeDNSResolver::lookupPlan().builtIn); }
    // Makes the built-in list the one these endpoints give (empty ones left
    // out, then the system step); useTheBuildsBuiltInList() undoes it.
    static void setBuiltInEndpoints(const QString &privateURL, const QString &publicURL)
    {
        NodeDNSResolver::setBuiltInTargets(NodeDNSResolver::builtInTargets(privateURL, publicURL));
    }
    static void useTheBuildsBuiltInList() { NodeDNSResolver::setBuiltInTargets(std::nullopt); }
    static std::optional<quint32> ipv4Value(const QString &text) { return NodeDNSResolver::ipv4Value(text); }

    static QCoro::Task<std::optional<QStringList>> wireDoHResolve(QUrl url, QString host)
    {
        return NodeDNSResolver::wireDoHResolve(TarvoDirectGETURL(url), std::move(host));
    }

    static void setUDPPort(quint16 port) { NodeDNSResolver::setUDPPort(port); }
    static void setSystemResolveBound(std::chrono::milliseconds bound) { NodeDNSResolver::setSystemResolveBound(bound); }
    static void setDoHTimeout(std::chrono::milliseconds timeout) { NodeDNSResolver::setDoHTimeout(timeout); }
    static void setSystemLookup(std::function<std::optional<QString>(const QString &)> lookup)
    {
        NodeDNSResolver::setSystemLookup(std::move(lookup));
    }
};

namespace test {

// Every test starts from the built-in list and the product's seams, and
// leaves them so. The system step answers only "localhost" from the real
// resolver, and the built-in list is a loopback port where no DoH server
// listens, then the system step (the build's list holds a public DoH
// server), so that no test can send a query off this machine.
class ResolverTest : public ::testing::Test {
protected:
    static constexpr const char *unansweredDoH = "https://127.0.0.1:9/dns-query";

    // Resets before the test as well as after it, so settings left by code that ran without this
    // fixture do not leak in.
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }

    static void reset()
    {
        NodeDNSResolver::configure(std::nullopt);
        NodeDNSResolverTestHooks::setBuiltInEndpoints(QString(), QString::fromLatin1(unansweredDoH));
        NodeDNSResolverTestHooks::setUDPPort(53);
        NodeDNSResolverTestHooks::setDoHTimeout(std::chrono::milliseconds(2500));
        NodeDNSResolverTestHooks::setSystemResolveBound(std::chrono::seconds(5));
        NodeDNSResolverTestHooks::setSystemLookup(loopbackOnlyLookup);
    }

    static std::optional<QString> loopbackOnlyLookup(const QString &host)
    {
        if (host == QLatin1String("localhost"))
            return QStringLiteral("127.0.0.1");
        // No value means the system step has no answer, and the resolver goes on to its next
        // target.
        return std::nullopt;
    }

    static void configureResolvers(const QStringList &entries)
    {
        // Entries go in unchanged and in order, so trimming and letter case are left to the
        // resolver. An empty list gives an empty array, not a missing key.
        QJsonArray list;
        for (const QString &e : entries)
            list.append(e);
        const QJsonObject doc{{QStringLiteral("tarvo"),
                               QJsonObject{{QStringLiteral("dns"), QJsonObject{{QStringLiteral("resolver"), list}}}}}};
        NodeDNSResolver::configure(QJsonDocument(doc).toJson());
    }
};

} // namespace test
} // namespace tarvo
