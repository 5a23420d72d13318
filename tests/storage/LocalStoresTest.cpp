/*
 * Checks the small JSON stores in the support directory (latency progress, session intent, tunnel
 * diagnostics), the lock file beside them and the syslog writer. The store tests follow one
 * pattern: set up a scoped storage base, put bytes in a store's file or save through its API, then
 * read back and expect either the exact value or the store's default. Damaged, linked, special or
 * missing files must all end in that default. The syslog test instead listens on a local socket
 * and inspects the datagrams that arrive.
 */
#include "LockHolder.h"

#include "TarvoMacCore/AppGroupFileLock.h"
#include "TarvoMacCore/JsonCoding.h"
#include "TarvoMacCore/LatencyProgressStore.h"
#include "TarvoMacCore/MacUserProxySessionIntentStore.h"
#include "TarvoMacCore/TarvoStoragePaths.h"
#include "app/Tunnel/TunnelDiagnosticsStore.h"
#include "platform/SystemLog.h"
#include "platform/linux/SyslogSystemLog.h"
#include "support/ScopedStorageBase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <thread>

using namespace tarvo;
using test::ScopedStorageBase;

namespace {

// The file is closed, and so flushed, when f goes out of scope; the bytes are there for the next
// read. A failed open ends only this helper and marks the test as failed.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Takes the support directory without checking that there is one, so call it only while a storage
// base is set.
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
    // The second map replaces the first one: "hk-1" is not merged in.
    EXPECT_EQ(LatencyProgressStore::read(), (LatencyProgressStore::Progress{{"a", 1}, {QString::fromUtf8("\u9999\u6e2f"), 250}}));

    // One value that is not a whole number voids the entire map. The others are an array, a
    // document cut short and an empty file.
    const QByteArray unreadable[] = {R"({"a":"10"})", "[1,2]", R"({"a":1.5})", "{\"a\":", ""};
    for (const QByteArray &bytes : unreadable) {
        writeFile(supportFile(LatencyProgressStore::fileName), bytes);
        EXPECT_TRUE(LatencyProgressStore::read().isEmpty()) << bytes.constData();
    }

    LatencyProgressStore::clear();
    EXPECT_FALSE(QFileInfo::exists(supportFile(LatencyProgressStore::fileName)));
    // The lock file outlives the data file. If it were deleted, one process could hold a lock on
    // the old file while another locks a new one of the same name.
    EXPECT_TRUE(QFileInfo::exists(supportFile(".latency_progress.json.lock")));
}

TEST(LatencyProgressStore, ReadsStrictlyAndKeepsEveryTag)
{
    ScopedStorageBase base;
    // The two tags differ only by an invisible U+FEFF. A reader that drops it would fold them into
    // one entry.
    const QString marked = QString(QChar(0xFEFF)) + "hk-1";
    LatencyProgressStore::write({{marked, 10}, {"hk-1", 20}});
    EXPECT_EQ(LatencyProgressStore::read(), (LatencyProgressStore::Progress{{marked, 10}, {"hk-1", 20}}));

    // The two long numbers lie one below the smallest and one above the largest qint64. A reader
    // going through double would round the first to exactly -2^63 and accept it. The rest break
    // JSON's grammar: no digit after or before the point, a raw control character, and text after
    // the end.
    const QByteArray unreadable[] = {R"({"a":7.})", R"({"a":-9223372036854775809})", R"({"a":9223372036854775808})",
                                     R"({"a":.5})", "{\"a\x01\":7}", R"({"a":7} x)"};
    for (const QByteArray &bytes : unreadable) {
        writeFile(supportFile(LatencyProgressStore::fileName), bytes);
        EXPECT_TRUE(LatencyProgressStore::read().isEmpty()) << bytes.constData();
    }
    // The smallest qint64 itself is still in range and must come back exactly.
    writeFile(supportFile(LatencyProgressStore::fileName), R"({"a":-9223372036854775808})");
    EXPECT_EQ(LatencyProgressStore::read(), (LatencyProgressStore::Progress{{"a", std::numeric_limits<qint64>::min()}}));
}

TEST(LatencyProgressStore, ConcurrentWriterNeverShowsAPartialFile)
{
    ScopedStorageBase base;
    // Large enough that writing it in place would leave time for a reader to meet a half-written
    // file.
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
    // The reader takes no lock: only the writer's atomic replace keeps it
    // from seeing part of a file.
    const QString path = supportFile(LatencyProgressStore::fileName);
    int reads = 0;
    QString torn;
    // Runs until the writer is done, but reads at least once even if the writer finishes first.
    // The first bad read ends it.
    while ((!stop || reads == 0) && torn.isEmpty()) {
        QFile f(path);
        // A replace that removed the old file before putting the new one in place would show up
        // here.
        if (!f.open(QIODevice::ReadOnly)) {
            torn = "missing";
            break;
        }
        const QByteArray bytes = f.readAll();
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
        // A whole file holds 2000 entries, or 2001 once "round" is added, so fewer means that part
        // is missing.
        if (error.error != QJsonParseError::NoError || doc.object().size() < big.size())
            torn = QStringLiteral("%1 bytes").arg(bytes.size());
        ++reads;
    }
    // The loop notes a failure in torn instead of asserting, so that this join is always reached;
    // destroying a thread that was not joined ends the process.
    writer.join();
    EXPECT_EQ(torn.toStdString(), "") << "after " << reads << " reads";
}

TEST(MacUserProxySessionIntentStore, DefaultsToWantingTheSession)
{
    ScopedStorageBase base;
    EXPECT_TRUE(MacUserProxySessionIntentStore::wantsSession()); // no file
    struct Case {
        QByteArray content;
        bool expected;
    };
    // Only a literal false under the right key turns the session off. A missing key, the string
    // "false", 0, a cut-off document and an array all leave it on.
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
    // Compares the whole object, so the file may hold nothing besides this one key.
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
    // Both values differ from the defaults, so that the end of the test can tell whether a call
    // made without a directory changed them.
    LatencyProgressStore::write({{"a", 1}});
    MacUserProxySessionIntentStore::setWantsSession(false);
    TarvoStoragePaths::setBaseDirectoryForTesting(QString());

    LatencyProgressStore::write({{"b", 2}});
    LatencyProgressStore::clear();
    MacUserProxySessionIntentStore::setWantsSession(false);
    // The map saved above must not show through either: without a directory the answer is the
    // default, not the last known value.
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
    // The later entry comes second here, and the list must be read back in this same order.
    QJsonArray good{second.toJson(), first.toJson()};
    writeFile(supportFile("tunnel-diagnostics.json"), JsonCoding::compactBytes(good));
    EXPECT_EQ(store.load(), (QList<DiagnosticLogEntry>{second, first}));

    // One entry without its message voids the whole array, although the entry before it is
    // complete.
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
    // Ends inside an open object. Each case below adds the rest, so only the timestamp, the
    // message or the tail differs.
    const QByteArray head = R"([{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","category":"tunnel",)";
    // Raw U+FEFF at the start of a message (Qt's reader drops it).
    writeFile(supportFile("tunnel-diagnostics.json"), head + "\"timestamp\":1,\"message\":\"\xEF\xBB\xBFx509: expired\"}]");
    const QList<DiagnosticLogEntry> entries = store.load();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].message, QString(QChar(0xFEFF)) + "x509: expired");

    // In order: no digit after the point, no digit before it, an escape JSON does not have, a raw
    // tab inside a string, and a second value after the array.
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
    test::ScopedLockTiming timing(std::chrono::milliseconds(5), std::chrono::milliseconds(50));
    QProcess holder;
    // A separate process holds the lock, and does so until it is killed, so load() can never
    // obtain it during this test.
    ASSERT_TRUE(test::startLockHolder(holder, AppGroupFileLock::lockFilePath(path), test::holdUntilKilled));
    // The load gives up on the lock and reads the file anyway: showing the entries matters more
    // than waiting for the writer.
    EXPECT_EQ(TunnelDiagnosticsStore().load(), QList<DiagnosticLogEntry>{entry});
    EXPECT_EQ(holder.state(), QProcess::Running); // read while the lock was still held
    holder.kill();
    holder.waitForFinished(10000);
}

namespace {

// A datagram socket standing in for /dev/log, below syslog's wire format.
class SyslogListener {
public:
    SyslogListener()
    {
        const QByteArray path = QFile::encodeName(m_dir.filePath("log"));
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // Zeroed first, because the copy below takes the path without its final NUL.
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
        m_bound = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
        // Set even when the bind failed, so a test has to check bound() before it relies on
        // take().
        SyslogSystemLog::setSocketPathForTesting(QString::fromLocal8Bit(path));
    }
    ~SyslogListener()
    {
        // The writer is pointed elsewhere before the socket closes, so that it is not left sending
        // to a socket nobody reads.
        SyslogSystemLog::setSocketPathForTesting(QString());
        ::close(m_fd);
    }
    bool bound() const { return m_bound; }
    // The datagrams queued so far (a send to a local socket is queued by the
    // time it returns).
    QList<QByteArray> take()
    {
        QList<QByteArray> out;
        QByteArray buffer(65536, Qt::Uninitialized);
        for (;;) {
            // Does not wait: once the queue is empty recv fails, and that is the normal end of the
            // loop. An empty datagram gives 0 and is kept.
            const ssize_t n = ::recv(m_fd, buffer.data(), static_cast<size_t>(buffer.size()), MSG_DONTWAIT);
            if (n < 0)
                return out;
            out.append(buffer.left(n));
        }
    }

private:
    QTemporaryDir m_dir;
    int m_fd = -1;
    bool m_bound = false;
};

} // namespace

TEST(SystemLog, CapturedLinesKeepTheirTags)
{
    SyslogListener listener;
    ASSERT_TRUE(listener.bound());
    // The entry installs the syslog writer; so does this test.
    const SystemLog::Sink previous = SystemLog::installSink(&SyslogSystemLog::write);
    // Declared after the listener and so destroyed before it: the old sink is back before the
    // socket closes, also when an assertion leaves the test early.
    struct Restore {
        SystemLog::Sink sink;
        ~Restore() { SystemLog::installSink(sink); }
    } restore{previous};
    // The number in front is syslog's facility times 8 plus severity: user (1) and notice (5) give
    // 13. A one-digit day is padded with a space, and the seconds allow for a leap second.
    const QRegularExpression header(QStringLiteral("^<13>[A-Z][a-z]{2} [ 1-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] "
                                                   "tarvo-tun\\[%1\\]: ").arg(::getpid()));
    // Checks the syslog header and returns only what follows it.
    const auto message = [&](const QByteArray &datagram) {
        const QString text = QString::fromUtf8(datagram);
        const auto match = header.match(text);
        EXPECT_TRUE(match.hasMatch()) << datagram.left(80).constData();
        return text.mid(match.capturedLength());
    };

    // The line is data: a '%' is never taken for a format, also from a worker.
    SystemLog::write("[TarvoConnect] watchdog fired after 45s; interrupting");
    // Joined before take(), so the worker's line is already queued and comes second.
    std::thread([] { SystemLog::write("[GeoUpdate] %s %n %% from a worker"); }).join();
    const QList<QByteArray> shortLines = listener.take();
    ASSERT_EQ(shortLines.size(), 2);
    EXPECT_EQ(message(shortLines[0]).toStdString(), "[TarvoConnect] watchdog fired after 45s; interrupting");
    EXPECT_EQ(message(shortLines[1]).toStdString(), "[GeoUpdate] %s %n %% from a worker");

    // A long line arrives in parts cut between characters, each with its tag.
    QString body;
    // Every seventh step adds a character of three UTF-8 bytes, the others two ASCII bytes: 429 *
    // 3 + 2571 * 2 = 6429 bytes. The '%' signs also try the long path for format handling.
    for (int i = 0; i < 3000; ++i)
        body += i % 7 == 0 ? QString::fromUtf8("\u9999") : QStringLiteral("x%");
    SystemLog::write("[GeoUpdate] " + body);
    const QList<QByteArray> parts = listener.take();
    ASSERT_GT(parts.size(), 1);
    QString joined;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        SCOPED_TRACE(i);
        const QString text = message(parts[i]);
        // The limit counts UTF-8 bytes, not characters, and includes the repeated tag but not the
        // syslog header.
        EXPECT_LE(text.toUtf8().size(), SyslogSystemLog::maxMessageBytes);
        // A cut inside a three-byte character would decode to U+FFFD on both sides of it.
        EXPECT_FALSE(text.contains(QChar::ReplacementCharacter));
        const QString prefix = i == 0 ? QStringLiteral("[GeoUpdate] ") : QStringLiteral("[GeoUpdate] (continued) ");
        ASSERT_TRUE(text.startsWith(prefix)) << text.left(40).toStdString();
        joined += text.mid(prefix.size());
    }
    // With the tags taken off, the parts must add up to the body, with nothing lost or repeated at
    // the cuts.
    EXPECT_EQ(joined, body);
}

TEST(LocalStores, ASpecialFileOrALinkAtAStorePathReadsAsNothingWithoutBlocking)
{
    // Pairs a store's file with a check that it reads as if there were no file, so the same two
    // traps can be set for each store.
    struct Store {
        const char *fileName;
        std::function<bool()> readsDefault;
    };
    const Store stores[] = {
        {LatencyProgressStore::fileName, [] { return LatencyProgressStore::read().isEmpty(); }},
        {MacUserProxySessionIntentStore::fileName, [] { return MacUserProxySessionIntentStore::wantsSession(); }},
        {"tunnel-diagnostics.json", [] { return TunnelDiagnosticsStore().load().isEmpty(); }},
    };
    for (const Store &store : stores) {
        SCOPED_TRACE(store.fileName);
        {
            ScopedStorageBase base;
            ASSERT_EQ(::mkfifo(QFile::encodeName(supportFile(store.fileName)).constData(), 0600), 0);
            EXPECT_TRUE(store.readsDefault()); // a FIFO with no writer would block an ordinary open
        }
        {
            // A new base, because the FIFO already has this name in the first one.
            ScopedStorageBase base;
            const QString planted = base.path() + "/planted.json";
            // False is the answer that differs from the intent store's default, so following the
            // link would show there.
            writeFile(planted, R"({"wantsSession":false,"a":1})");
            ASSERT_TRUE(QFile::link(planted, supportFile(store.fileName)));
            EXPECT_TRUE(store.readsDefault());
        }
    }
}

TEST(LocalStores, TheSupportFolderLosesStaleTemporaryFilesWhenFirstUsed)
{
    ScopedStorageBase base;
    ASSERT_TRUE(QDir().mkpath(base.supportPath()));
    // Has the hidden name and six-character ending of a temporary file. The other name has neither
    // and must stay.
    const QString stale = base.supportPath() + "/.latency_progress.json.tmp-Xy34Zw";
    const QString foreign = base.supportPath() + "/tunnel-diagnostics.json.part";
    writeFile(stale, "{}");
    writeFile(foreign, "[]");
    // The leftovers have to be in place before this call, as it is the first use of the folder and
    // sets off the cleaning.
    LatencyProgressStore::write({{"a", 1}});
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_TRUE(QFileInfo::exists(foreign));
}

TEST(AppGroupFileLock, ALinkInTheLockFilesPlaceIsNotFollowed)
{
    ScopedStorageBase base;
    const QString data = supportFile(LatencyProgressStore::fileName);
    const QString target = base.path() + "/created-through-the-link";
    // The target does not exist, so opening the lock file through the link with leave to create it
    // would bring the target into being.
    ASSERT_TRUE(QFile::link(target, AppGroupFileLock::lockFilePath(data)));
    // The work still runs and its result is passed on, even though the lock file cannot be opened.
    EXPECT_EQ(AppGroupFileLock::withExclusiveAccess(data, [] { return 3; }), 3);
    EXPECT_FALSE(QFileInfo::exists(target));
}
