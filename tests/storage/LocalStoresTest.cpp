#include "LockHolder.h"

#include "TarvoMacCore/AppGroupFileLock.h"
#include "TarvoMacCore/JsonCoding.h"
#include "TarvoMacCore/LatencyProgressStore.h"
#include "TarvoMacCore/MacUserProxySessionIntentStore.h"
#include "TarvoMacCore/TarvoStoragePaths.h"
#include "app/Tunnel/TunnelDiagnosticsStore.h"
#include "platform/SystemLog.h"
#include "support/CapturingSystemLog.h"
#include "support/ScopedStorageBase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <thread>

using namespace tarvo;
using test::ScopedStorageBase;

namespace {

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

QString supportFile(const char *name)
{
    return *TarvoStoragePaths::supportDirectory() + "/" + name;
}

} // namespace

TEST(LatencyProgressStore, WritesWholeMapsAndReadsStrictly)
{
    ScopedStorageBase base;
    EXPECT_TRUE(LatencyProgressStore::read().isEmpty()); // no file
    LatencyProgressStore::clear();                       // no file: nothing happens

    LatencyProgressStore::write({{"hk-1", 10}});
    LatencyProgressStore::write({}); // an empty map keeps what is there
    EXPECT_EQ(LatencyProgressStore::read(), (LatencyProgressStore::Progress{{"hk-1", 10}}));
    LatencyProgressStore::write({{"a", 1}, {QString::fromUtf8("\u9999\u6e2f"), 250}});
    EXPECT_EQ(LatencyProgressStore::read(), (LatencyProgressStore::Progress{{"a", 1}, {QString::fromUtf8("\u9999\u6e2f"), 250}}));

    const QByteArray unreadable[] = {R"({"a":"10"})", "[1,2]", R"({"a":1.5})", "{\"a\":", ""};
    for (const QByteArray &bytes : unreadable) {
        writeFile(supportFile(LatencyProgressStore::fileName), bytes);
        EXPECT_TRUE(LatencyProgressStore::read().isEmpty()) << bytes.constData();
    }

    LatencyProgressStore::clear();
    EXPECT_FALSE(QFileInfo::exists(supportFile(LatencyProgressStore::fileName)));
    EXPECT_TRUE(QFileInfo::exists(supportFile(".latency_progress.json.lock")));
}

TEST(LatencyProgressStore, ReadsStrictlyAndKeepsEveryTag)
{
    ScopedStorageBase base;
    const QString marked = QString(QChar(0xFEFF)) + "hk-1";
    LatencyProgressStore::write({{marked, 10}, {"hk-1", 20}});
    EXPECT_EQ(LatencyProgressStore::read(), (LatencyProgressStore::Progress{{marked, 10}, {"hk-1", 20}}));

    const QByteArray unreadable[] = {R"({"a":7.})", R"({"a":-9223372036854775809})", R"({"a":9223372036854775808})",
                                     R"({"a":.5})", "{\"a\x01\":7}", R"({"a":7} x)"};
    for (const QByteArray &bytes : unreadable) {
        writeFile(supportFile(LatencyProgressStore::fileName), bytes);
        EXPECT_TRUE(LatencyProgressStore::read().isEmpty()) << bytes.constData();
    }
    writeFile(supportFile(LatencyProgressStore::fileName), R"({"a":-9223372036854775808})");
    EXPECT_EQ(LatencyProgressStore::read(), (LatencyProgressStore::Progress{{"a", std::numeric_limits<qint64>::min()}}));
}

TEST(LatencyProgressStore, ConcurrentWriterNeverShowsAPartialFile)
{
    ScopedStorageBase base;
    LatencyProgressStore::Progress big;
    for (int i = 0; i < 2000; ++i)
        big.insert(QStringLiteral("node-%1").arg(i), i);
    LatencyProgressStore::write(big);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        LatencyProgressStore::Progress p = big;
        for (int round = 0; round < 50; ++round) {
            p.insert("round", round);
            LatencyProgressStore::write(p);
        }
        stop = true;
    });
    int reads = 0;
    while (!stop || reads == 0) {
        const auto p = LatencyProgressStore::read();
        ASSERT_GE(p.size(), big.size());
        ++reads;
    }
    writer.join();
}

TEST(MacUserProxySessionIntentStore, DefaultsToWantingTheSession)
{
    ScopedStorageBase base;
    EXPECT_TRUE(MacUserProxySessionIntentStore::wantsSession()); // no file
    struct Case {
        QByteArray content;
        bool expected;
    };
    const Case cases[] = {
        {R"({"wantsSession": false})", false}, {R"({"wantsSession": true})", true},
        {"{}", true},                          {R"({"wantsSession": "false"})", true},
        {R"({"wantsSession": 0})", true},      {R"({"wantsSession": fal)", true},
        {"[false]", true},
    };
    for (const Case &c : cases) {
        writeFile(supportFile(MacUserProxySessionIntentStore::fileName), c.content);
        EXPECT_EQ(MacUserProxySessionIntentStore::wantsSession(), c.expected) << c.content.constData();
    }
    MacUserProxySessionIntentStore::setWantsSession(false);
    EXPECT_FALSE(MacUserProxySessionIntentStore::wantsSession());
    QFile f(supportFile(MacUserProxySessionIntentStore::fileName));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(JsonCoding::parseDocument(f.readAll()).toObject(), QJsonObject({{"wantsSession", false}}));
    MacUserProxySessionIntentStore::setWantsSession(true);
    EXPECT_TRUE(MacUserProxySessionIntentStore::wantsSession());
}

TEST(MacUserProxySessionIntentStore, AnythingButStrictJsonKeepsTheDefault)
{
    ScopedStorageBase base;
    // Each of these Qt's own reader takes as {wantsSession: false}.
    const QByteArray damaged[] = {R"({"wantsSession":false,"n":1.})", R"({"wantsSession":false,"n":"\v"})",
                                  "{\"wantsSession\":false,\"n\":\"\x01\"}"};
    for (const QByteArray &bytes : damaged) {
        writeFile(supportFile(MacUserProxySessionIntentStore::fileName), bytes);
        EXPECT_TRUE(MacUserProxySessionIntentStore::wantsSession()) << bytes.constData();
    }
}

TEST(LocalStores, WithoutASupportDirectoryEverythingFallsBack)
{
    ScopedStorageBase base;
    LatencyProgressStore::write({{"a", 1}});
    MacUserProxySessionIntentStore::setWantsSession(false);
    TarvoStoragePaths::setBaseDirectoryForTesting(QString());

    LatencyProgressStore::write({{"b", 2}});
    LatencyProgressStore::clear();
    MacUserProxySessionIntentStore::setWantsSession(false);
    EXPECT_TRUE(LatencyProgressStore::read().isEmpty());
    EXPECT_TRUE(MacUserProxySessionIntentStore::wantsSession());
    EXPECT_TRUE(TunnelDiagnosticsStore().load().isEmpty());

    // What was there before stays untouched.
    TarvoStoragePaths::setBaseDirectoryForTesting(base.path());
    EXPECT_EQ(LatencyProgressStore::read(), (LatencyProgressStore::Progress{{"a", 1}}));
    EXPECT_FALSE(MacUserProxySessionIntentStore::wantsSession());
}

TEST(TunnelDiagnosticsStore, ReadsAWellFormedArrayOrNothing)
{
    ScopedStorageBase base;
    const TunnelDiagnosticsStore store;
    EXPECT_TRUE(store.load().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(supportFile("tunnel-diagnostics.json"))); // never created

    const DiagnosticLogEntry first(QUuid::createUuid(), ReferenceDate(2), "tunnel", "certificate has expired");
    const DiagnosticLogEntry second(QUuid::createUuid(), ReferenceDate(1), "xray", "started");
    QJsonArray good{second.toJson(), first.toJson()};
    writeFile(supportFile("tunnel-diagnostics.json"), JsonCoding::compactBytes(good));
    EXPECT_EQ(store.load(), (QList<DiagnosticLogEntry>{second, first}));

    QJsonObject noMessage = first.toJson();
    noMessage.remove("message");
    const QByteArray unreadable[] = {"", "{}", JsonCoding::compactBytes(QJsonArray{second.toJson(), noMessage}), "[{"};
    for (const QByteArray &bytes : unreadable) {
        writeFile(supportFile("tunnel-diagnostics.json"), bytes);
        EXPECT_TRUE(store.load().isEmpty()) << bytes.constData();
    }
}

TEST(TunnelDiagnosticsStore, ReadsStrictJsonAndKeepsEveryCharacter)
{
    ScopedStorageBase base;
    const TunnelDiagnosticsStore store;
    const QByteArray head = R"([{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","category":"tunnel",)";
    // Raw U+FEFF at the start of a message (Qt's reader drops it).
    writeFile(supportFile("tunnel-diagnostics.json"), head + "\"timestamp\":1,\"message\":\"\xEF\xBB\xBFx509: expired\"}]");
    const QList<DiagnosticLogEntry> entries = store.load();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].message, QString(QChar(0xFEFF)) + "x509: expired");

    const QByteArray unreadable[] = {
        head + R"("timestamp":1.,"message":"m"}])",
        head + R"("timestamp":.5,"message":"m"}])",
        head + R"("timestamp":1,"message":"\v"}])",
        head + "\"timestamp\":1,\"message\":\"a\tb\"}]",
        head + R"("timestamp":1,"message":"m"}] [])",
    };
    for (const QByteArray &bytes : unreadable) {
        writeFile(supportFile("tunnel-diagnostics.json"), bytes);
        EXPECT_TRUE(store.load().isEmpty()) << bytes.constData();
    }
}

TEST(TunnelDiagnosticsStore, ReadsUnlockedAfterTheDeadline)
{
    ScopedStorageBase base;
    const DiagnosticLogEntry entry(QUuid::createUuid(), ReferenceDate(9), "tunnel", "x");
    const QString path = supportFile("tunnel-diagnostics.json");
    writeFile(path, JsonCoding::compactBytes(QJsonArray{entry.toJson()}));
    QProcess holder;
    ASSERT_TRUE(test::startLockHolder(holder, AppGroupFileLock::lockFilePath(path), 6000));
    EXPECT_EQ(TunnelDiagnosticsStore().load(), QList<DiagnosticLogEntry>{entry});
    holder.kill();
    holder.waitForFinished(10000);
}

TEST(SystemLog, CapturedLinesKeepTheirTags)
{
    test::CapturingSystemLog log;
    SystemLog::write("[TarvoConnect] watchdog fired after 45s; interrupting");
    std::thread([] { SystemLog::write("[GeoUpdate] %s %n from a worker"); }).join();
    EXPECT_EQ(log.lines(), (QStringList{"[TarvoConnect] watchdog fired after 45s; interrupting",
                                        "[GeoUpdate] %s %n from a worker"}));
}
