#include "dns/ResolverTestHooks.h"
#include "support/DnsmasqFixture.h"
#include "support/RunTask.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace std::chrono_literals;
using tarvo::NodeDNSResolver;
using tarvo::NodeDNSResolverTestHooks;
using tarvo::test::DnsmasqFixture;
using tarvo::test::runTask;
using tarvo::test::waitUntil;

namespace {

class SystemResolver : public tarvo::test::ResolverTest {
protected:
    static std::optional<QString> resolve(const QString &host)
    {
        return runTask(NodeDNSResolver::resolveFirstIPv4(host));
    }
};

// A blocking lookup that holds its pool thread until released.
struct HeldLookup {
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    std::atomic<int> entered{0};
    std::atomic<int> finished{0};

    std::optional<QString> operator()(const QString &)
    {
        ++entered;
        std::unique_lock lock(mutex);
        released.wait(lock, [this] { return open; });
        ++finished;
        return QStringLiteral("127.0.0.66");
    }
    void release()
    {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        released.notify_all();
    }
};

} // namespace

TEST_F(SystemResolver, GetaddrinfoAnswersFromTheHostsFile)
{
    // The real lookup, for a name the hosts file holds: nothing leaves the
    // machine.
    NodeDNSResolverTestHooks::setSystemLookup({});
    configureResolvers({"system"});
    EXPECT_EQ(resolve(QStringLiteral("localhost")), QStringLiteral("127.0.0.1"));
    // Names with a NUL would be looked up cut short; they are refused.
    EXPECT_EQ(resolve(QStringLiteral("localhost") + QChar(0) + QStringLiteral(".evil")), std::nullopt);
}

TEST_F(SystemResolver, ASlowLookupIsBoundedAndItsLateAnswerDropped)
{
    DnsmasqFixture dns;
    dns.addRecord(QStringLiteral("app.tarvo.test"), QStringLiteral("127.0.0.77"));
    dns.start();
    NodeDNSResolverTestHooks::setUDPPort(dns.port());

    auto held = std::make_shared<HeldLookup>();
    NodeDNSResolverTestHooks::setSystemLookup([held](const QString &host) { return (*held)(host); });
    NodeDNSResolverTestHooks::setSystemResolveBound(200ms);

    // The system step gives up at its bound and the next target answers.
    configureResolvers({"system", dns.address()});
    EXPECT_EQ(resolve(QStringLiteral("app.tarvo.test")), QStringLiteral("127.0.0.77"));
    EXPECT_EQ(held->entered.load(), 1);

    // Alone, it gives nothing at its bound.
    configureResolvers({"system"});
    EXPECT_EQ(resolve(QStringLiteral("app.tarvo.test")), std::nullopt);

    // Released late, both lookups finish on their threads and change nothing.
    held->release();
    ASSERT_TRUE(waitUntil([&] { return held->finished.load() == 2; }));
    tarvo::test::drainEvents();
    configureResolvers({dns.address()});
    EXPECT_EQ(resolve(QStringLiteral("app.tarvo.test")), QStringLiteral("127.0.0.77"));
}

TEST_F(SystemResolver, OnlyTheSystemEntryAsksOnlyTheSystem)
{
    std::atomic<int> asked{0};
    NodeDNSResolverTestHooks::setSystemLookup([&](const QString &host) -> std::optional<QString> {
        ++asked;
        if (host == QLatin1String("app.tarvo.test"))
            return QStringLiteral("127.0.0.88");
        return std::nullopt;
    });
    configureResolvers({"  System "});
    EXPECT_EQ(resolve(QStringLiteral("app.tarvo.test")), QStringLiteral("127.0.0.88"));
    EXPECT_EQ(resolve(QStringLiteral("other.tarvo.test")), std::nullopt);
    EXPECT_EQ(asked.load(), 2);
}
