// The subscription text the controller holds compressed, against the real
// engine, the fake daemon and preferences on disk: the daemon receives the
// document's own bytes whichever way it arrived, and a text that no longer
// inflates fails the connect and touches nothing stored.

#include "ControllerFixture.h"

#include "app/Engine/SubscriptionTextError.h"
#include "app/Engine/TunDaemonEngine.h"
#include "platform/linux/FilePreferencesStore.h"
#include "support/FakeTunDaemon.h"
#include "support/ScriptedTcpPeer.h"
#include "TarvoMacCore/JsonTextWriter.h"
#include "TarvoMacCore/TextTrimming.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace tarvo;
using namespace tarvo::test;

namespace {

// About 250 KB of sing-box JSON with names outside ASCII, quotes to escape
// and a trailing line break (which the store trims).
QByteArray plainDocument(const QByteArray &flavour)
{
    QByteArray out = "{\"outbounds\":[";
    for (int n = 0; n < 2000; ++n) {
        if (n)
            out += ',';
        const QByteArray tag = n == 0 ? "HK-1" : n == 1 ? "JP-2" : "\xE9\xA6\x99\xE6\xB8\xAF " + QByteArray::number(n);
        out += "{\"type\":\"vless\",\"tag\":\"" + tag + "\",\"server\":\"h" + QByteArray::number(n) + "." + flavour
            + ".example.com\",\"server_port\":443,\"note\":\"say \\\"hi\\\"\\n\"}";
    }
    out += "]}\n";
    return out;
}

// The same document as servers send it in Base64: lines of 76.
QByteArray base64Document(const QByteArray &flavour)
{
    const QByteArray encoded = plainDocument(flavour).toBase64();
    QByteArray out;
    for (qsizetype i = 0; i < encoded.size(); i += 76)
        out += encoded.mid(i, 76) + "\n";
    return out;
}

// Random text inside the JSON: next to nothing for a packer to find.
QByteArray randomDocument(const QByteArray &flavour)
{
    QRandomGenerator random(42);
    QByteArray noise;
    for (int i = 0; i < 200000; ++i) {
        char c = char(0x20 + random.bounded(0x5f));
        noise += (c == '"' || c == '\\') ? 'x' : c;
    }
    return "{\"outbounds\":[{\"type\":\"vless\",\"tag\":\"HK-1\"},{\"type\":\"vless\",\"tag\":\"JP-2\"}],\"" + flavour
        + "\":\"" + noise + "\"}";
}

// Equal lines, or where they part.
::testing::AssertionResult sameLine(const QByteArray &received, const QByteArray &expected)
{
    if (received == expected)
        return ::testing::AssertionSuccess();
    qsizetype at = 0;
    while (at < received.size() && at < expected.size() && received.at(at) == expected.at(at))
        ++at;
    return ::testing::AssertionFailure() << "lines of " << received.size() << " and " << expected.size()
                                         << " bytes part at " << at << ": received \"" << received.mid(at, 40).toStdString()
                                         << "\", expected \"" << expected.mid(at, 40).toStdString() << "\"";
}

} // namespace

class SubscriptionTextTest : public ControllerTest {
protected:
    SubscriptionTextTest()
    {
        daemon.start();
        realEngine = std::make_shared<TunDaemonEngine>(daemon.engineSettings(clock.get()));
    }
    // A launch over the preferences on disk.
    AppViewModel &launch()
    {
        controller.reset();
        drainEvents();
        disk = std::make_shared<FilePreferencesStore>(folder.path());
        AppViewModelDependencies deps = dependencies();
        deps.engine = realEngine;
        deps.preferences = disk;
        controller = std::make_unique<AppViewModel>(deps);
        return *controller;
    }
    void storeOnDisk(const QByteArray &document)
    {
        FilePreferencesStore prefs(folder.path());
        AppSnapshot snapshot;
        snapshot.subscription = subscriptionWith({QStringLiteral("HK-1"), QStringLiteral("JP-2")});
        snapshot.subscription->rawContent = CompactText(document);
        ASSERT_TRUE(AppStateStore(prefs).save(snapshot));
    }
    // The next download of the subscription's address gives `document`.
    void serve(const QByteArray &document)
    {
        ScriptedTcpPeer::Script script;
        script.steps = {{"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                         + QByteArray::number(document.size()) + "\r\nConnection: close\r\n\r\n" + document}};
        if (server)
            server->setScript(script);
        else
            server = std::make_unique<ScriptedTcpPeer>(script);
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/sub/abc").arg(server->port()); }
    bool settled() const
    {
        return !controller->isImporting() && !controller->isRefreshingSubscription()
            && !core().connectionOperationTask.isValid() && core().savesSettled();
    }

    // The line the engine always wrote: the plain document escaped in place.
    static QByteArray startLineOf(const QByteArray &document)
    {
        JsonTextWriter w;
        w.beginObject();
        w.key(QLatin1StringView("cmd"));
        w.string(QStringLiteral("start"));
        w.key(QLatin1StringView("dns_final_via_proxy"));
        w.boolean(true);
        w.key(QLatin1StringView("mode"));
        w.string(QStringLiteral("rule"));
        w.key(QLatin1StringView("subscription"));
        w.utf8String(document);
        w.key(QLatin1StringView("tag"));
        w.string(QStringLiteral("HK-1"));
        w.endObject();
        return w.take() + '\n';
    }
    // Connects through the switch and gives the start line the daemon read,
    // then disconnects.
    QByteArray startLineOfAConnect()
    {
        connectThroughSwitch();
        QByteArray line;
        for (const FakeTunDaemon::Received &r : daemon.received())
            if (r.cmd() == QLatin1String("start"))
                line = r.raw;
        controller->toggleConnection();
        EXPECT_TRUE(waitUntil([&] { return controller->sessionDisplayPhase() == TunnelSessionDisplayPhase::idle(); },
                              std::chrono::seconds(30)));
        EXPECT_TRUE(waitUntil([&] { return settled(); }));
        return line;
    }
    QByteArray fileBytes(const QString &key) const
    {
        QFile f(FilePreferencesStore(folder.path()).filePathForKey(key));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
    }

    std::pair<qint64, qint64> fileStamp(const QString &key) const
    {
        struct stat st {};
        ::stat(QFile::encodeName(FilePreferencesStore(folder.path()).filePathForKey(key)).constData(), &st);
        return {qint64(st.st_ino), qint64(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
    }

    FakeTunDaemon daemon;
    std::shared_ptr<TunDaemonEngine> realEngine;
    QTemporaryDir folder;
    std::shared_ptr<FilePreferencesStore> disk;
    std::unique_ptr<ScriptedTcpPeer> server;
};

TEST_F(SubscriptionTextTest, TheDaemonReceivesTheDocumentsOwnBytesStoredImportedAndRefreshed)
{
    const struct {
        const char *name;
        QByteArray (*document)(const QByteArray &);
    } rows[] = {{"plain JSON", plainDocument}, {"Base64", base64Document}, {"random text inside", randomDocument}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        startOver();
        folder.remove();
        ASSERT_TRUE(QDir().mkpath(folder.path()));

        // Stored, as a launch reads it: the trimmed text the store keeps.
        const QByteArray stored = row.document("stored");
        storeOnDisk(stored);
        launch();
        EXPECT_TRUE(core().subscription->rawContent.isCompressed());
        const QByteArray rawFile = fileBytes(QStringLiteral("tarvo.subscription.raw"));
        const auto rawFileBefore = fileStamp(QStringLiteral("tarvo.subscription.raw"));
        EXPECT_TRUE(sameLine(startLineOfAConnect(), startLineOf(trimmingWhitespaceAndNewlinesUtf8(stored))));
        // The connect's saves left the unchanged text's file alone.
        EXPECT_EQ(fileStamp(QStringLiteral("tarvo.subscription.raw")), rawFileBefore);
        EXPECT_EQ(fileBytes(QStringLiteral("tarvo.subscription.raw")), rawFile);

        // A fresh import: the download's own bytes.
        const QByteArray imported = row.document("imported");
        serve(imported);
        controller->importFromScannedCode(url());
        ASSERT_TRUE(waitUntil([&] { return settled() && controller->subscription()->sourceURL == QUrl(url()); },
                              std::chrono::seconds(30)));
        EXPECT_TRUE(sameLine(startLineOfAConnect(), startLineOf(imported)));

        // A refresh of it that brings another text.
        const QByteArray refreshed = row.document("refreshed");
        serve(refreshed);
        controller->refreshSubscription();
        ASSERT_TRUE(waitUntil([&] { return settled() && controller->subscription()->rawContent.size() == refreshed.size(); },
                              std::chrono::seconds(30)));
        EXPECT_TRUE(sameLine(startLineOfAConnect(), startLineOf(refreshed)));

        // The store holds the last text as it always did, and a launch gives it back.
        EXPECT_EQ(fileBytes(QStringLiteral("tarvo.subscription.raw")),
                  "TarvoPreference 1 text\n" + trimmingWhitespaceAndNewlinesUtf8(refreshed));
        launch();
        EXPECT_TRUE(sameLine(startLineOfAConnect(), startLineOf(trimmingWhitespaceAndNewlinesUtf8(refreshed))));
    }
}

TEST_F(SubscriptionTextTest, ATextThatNoLongerInflatesFailsTheConnectAndTouchesNothingStored)
{
    const QByteArray document = plainDocument("stored");
    storeOnDisk(document);
    AppViewModel &vm = launch();
    const QByteArray rawBefore = fileBytes(QStringLiteral("tarvo.subscription.raw"));
    const QByteArray snapshotBefore = fileBytes(QStringLiteral("tarvo.snapshot"));
    SubscriptionRecord damaged = *vm.subscription();
    ASSERT_TRUE(damaged.rawContent.isCompressed());
    damaged.rawContent = CompactText::damagedForTesting(damaged.rawContent);
    core().setSubscription(damaged, true);

    vm.toggleConnection();
    ASSERT_TRUE(waitUntil([&] { return vm.noticeAlert().has_value() && settled(); }, std::chrono::seconds(30)));
    EXPECT_EQ(vm.noticeAlert()->message, SubscriptionTextError().localizedDescription());
    EXPECT_FALSE(vm.sessionDisplayPhase().isProxyActive());
    EXPECT_FALSE(daemon.receivedCommands().contains(QStringLiteral("start")));
    EXPECT_FALSE(daemon.state().running);

    // No save could store the damaged text, so none stored anything.
    EXPECT_EQ(fileBytes(QStringLiteral("tarvo.subscription.raw")), rawBefore);
    EXPECT_EQ(fileBytes(QStringLiteral("tarvo.snapshot")), snapshotBefore);
    const AppSnapshot reloaded = AppStateStore(*disk).load();
    ASSERT_TRUE(reloaded.subscription);
    EXPECT_EQ(reloaded.subscription->rawContent.utf8(), trimmingWhitespaceAndNewlinesUtf8(document));
}
