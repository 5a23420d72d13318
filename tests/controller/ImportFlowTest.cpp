/*
 * Runs subscription imports from a typed address, a scanned code and the clipboard behind the "+"
 * button, and checks the record, the sheet, the alert and the log lines that result. Downloads are
 * replaced by coroutines that note the URL and then give a fixed result, throw, or wait for the
 * test; one test uses the real importer over a local peer. An import first tears the session down,
 * then downloads, then adopts the result, so the tests wait for all of it to settle before
 * checking. The replacement is set on the controller's core and has to be set again for each new
 * controller.
 */
#include "ControllerFixture.h"

#include "app/Controller/ErrorDescription.h"
#include "app/Services/SubscriptionParserError.h"
#include "platform/ClipboardTextSource.h"
#include "support/ScriptedTcpPeer.h"
#include "TarvoMacCore/LocalizedText.h"

#include <QScopeGuard>

using namespace tarvo;
using namespace tarvo::test;

namespace {

// The text is read at each call, so a test can change it after the controller was built. No value
// stands for a clipboard without text, which differs from blank text.
class SettableClipboard final : public ClipboardTextSource {
public:
    std::optional<QString> plainText() const override { return text; }
    std::optional<QString> text;
};

// The two texts are spelled out instead of being looked up, so the tests compare against fixed
// wording.
const QString deviceTimeEnglish = QStringLiteral(
    "Device time is incorrect and TLS certificate validation failed. Turn on automatic date & time in system "
    "settings, then retry.");
const QString deviceTimeChinese =
    QStringLiteral("设备时间错误导致 TLS 证书校验失败。请在系统设置的「日期与时间」中开启「自动设置」后重试。");

// Builds a download result with nodes named new-0, new-1 and so on. The ids are random, so two
// calls never give equal nodes, and the raw content is a fixed stub that does not describe the
// nodes.
SubscriptionImportResult resultFor(const QUrl &url, int nodes, std::optional<QString> expiry = std::nullopt)
{
    SubscriptionImportResult r;
    r.sourceURL = url;
    r.rawContent = QByteArrayLiteral("{\"outbounds\":[]}");
    for (int n = 0; n < nodes; ++n) {
        NodeItem item;
        item.id = QUuid::createUuid();
        item.name = QStringLiteral("new-%1").arg(n);
        r.nodes.append(item);
    }
    r.accountExpire = std::move(expiry);
    return r;
}

} // namespace

class ImportTest : public ControllerTest {
protected:
    // Replaces the fixture's controller with one that reads the settable clipboard. Download
    // replacements belong to the core, so they are installed after this call.
    AppViewModel &makeWithClipboard()
    {
        AppViewModelDependencies deps = dependencies();
        deps.clipboard = clipboard;
        controller = std::make_unique<AppViewModel>(deps);
        return *controller;
    }
    // Every download answers with `failure`, or with a result of `nodes` nodes.
    void downloadsFail(std::exception_ptr failure)
    {
        // The exception is thrown inside the coroutine, so it reaches the importing code when that
        // awaits the task. A null pointer means success with two nodes.
        core().subscriptionDownloadForTesting = [this, failure](QUrl url) -> QCoro::Task<SubscriptionImportResult> {
            downloads.append(url);
            if (failure)
                std::rethrow_exception(failure);
            co_return resultFor(url, 2);
        };
    }
    // The same result is given for any URL, and the requested URL is only noted. The result's own
    // source URL therefore has to be built to match the import.
    void downloadsGive(SubscriptionImportResult result)
    {
        core().subscriptionDownloadForTesting = [this, result](QUrl url) -> QCoro::Task<SubscriptionImportResult> {
            downloads.append(url);
            co_return result;
        };
    }
    // Connected, with a subscription URL of three nodes on the clipboard
    // for the "+" road.
    AppViewModel &connectedWithAURLOnTheClipboard()
    {
        storeWithSubscription();
        // The subscription is stored before this line so that the controller starts with a node to
        // connect to.
        AppViewModel &vm = makeWithClipboard();
        core().launchBootstrapFinished = true;
        probe->statuses = {204, 204};
        connectThroughSwitch();
        // EXPECT is used because ASSERT can only stand in a function that returns void, and this
        // one returns a reference.
        EXPECT_TRUE(waitUntil([&] { return core().currentNodeAvailable.has_value(); }));
        const QUrl url(QStringLiteral("https://other.example.org/sub/x"));
        downloadsGive(resultFor(url, 3));
        clipboard->text = url.toString();
        return vm;
    }
    // The import passes through these three states, and the end of one alone does not mean the end
    // of the whole. The result is also true before an import has begun, so most callers pair it
    // with a download count or an alert.
    bool importSettled() const
    {
        return !controller->isImporting() && !controller->isImportPrepInFlight()
               && !core().connectionOperationTask.isValid();
    }
    // Keeps only lines of the "app" category and cuts off the four characters of its prefix:
    // "app:Disconnected." becomes "Disconnected.".
    QStringList appLogLines() const
    {
        QStringList lines;
        for (const QString &line : logLines())
            if (line.startsWith(QLatin1String("app:")))
                lines.append(line.mid(4));
        return lines;
    }

    std::shared_ptr<SettableClipboard> clipboard = std::make_shared<SettableClipboard>();
    QList<QUrl> downloads;
};

TEST_F(ImportTest, ErrorPolicyOfEveryEntryPoint)
{
    using C = SubscriptionImportError::Code;
    // The first policy shows an alert and writes a log line on any road. The second does so only
    // for typed and scanned imports. The third shows its own text on any road and writes no log
    // line.
    enum class Policy { reported, reportedWhenNotSilent, deviceTime };
    struct Row {
        std::exception_ptr error;
        Policy policy;
    };
    auto importError = [](C code) { return std::make_exception_ptr(SubscriptionImportError(code)); };
    // What decides is whether the clipboard road stays quiet. Errors about the account, token,
    // device, rate limit or verify code are shown there too, while network, format and address
    // errors are not.
    const QList<Row> rows = {
        {std::make_exception_ptr(SubscriptionImportError::serverError(502)), Policy::reportedWhenNotSilent},
        {importError(C::invalidURL), Policy::reportedWhenNotSilent},
        {importError(C::emptyClipboard), Policy::reportedWhenNotSilent},
        {importError(C::unsupportedClipboard), Policy::reportedWhenNotSilent},
        {importError(C::serverNotFound), Policy::reportedWhenNotSilent},
        {importError(C::timedOut), Policy::reportedWhenNotSilent},
        {importError(C::noInternet), Policy::reportedWhenNotSilent},
        {importError(C::secureConnectionFailed), Policy::reportedWhenNotSilent},
        {importError(C::certificateTimeInvalid), Policy::deviceTime},
        {importError(C::invalidResponse), Policy::reportedWhenNotSilent},
        {importError(C::tokenInvalid), Policy::reported},
        {importError(C::accountExpired), Policy::reported},
        {importError(C::deviceMismatch), Policy::reported},
        {importError(C::rateLimited), Policy::reported},
        {importError(C::networkFailure), Policy::reportedWhenNotSilent},
        {importError(C::missingVerifyCode), Policy::reported},
        {importError(C::verifyCodeMismatch), Policy::reported},
        {std::make_exception_ptr(SubscriptionParserError::unsupportedFormat()), Policy::reportedWhenNotSilent},
    };
    enum class Entry { typed, scanned, clipboard };
    const QString url = QStringLiteral("https://sub.example.net/api/sub/abc");
    storeWithSubscription();
    for (const Row &row : rows) {
        // Eighteen errors by three ways in make 54 runs, each with a new controller.
        for (Entry entry : {Entry::typed, Entry::scanned, Entry::clipboard}) {
            // The row number comes from the element's address, so the loop has to take rows by
            // reference; with a copy the subtraction would be meaningless.
            SCOPED_TRACE("row " + std::to_string(&row - rows.data()) + " entry " + std::to_string(int(entry)));
            // The old controller goes first and its queued work is drained, so nothing of it runs
            // beside the next one.
            controller.reset();
            drainEvents();
            AppViewModel &vm = makeWithClipboard();
            downloadsFail(row.error);
            const std::optional<SubscriptionRecord> before = vm.subscription();
            switch (entry) {
            case Entry::typed:
                vm.setImportSheetPresented(true);
                vm.setImportURLText(url);
                vm.importFromManualURL();
                break;
            case Entry::scanned:
                vm.setImportSheetPresented(true);
                vm.importFromScannedCode(url);
                EXPECT_EQ(vm.importURLText(), url);
                break;
            case Entry::clipboard:
                // The spaces and the newline must be trimmed on the way in: the URL field is
                // expected to hold the bare address afterwards.
                clipboard->text = QStringLiteral("  ") + url + QStringLiteral("\n");
                vm.disconnectThenTryImportFromClipboardOrPresentSheet();
                break;
            }
            // The download count shows that the import really got as far as the download; the
            // settled state alone could be seen too early.
            ASSERT_TRUE(waitUntil([&] { return downloads.size() == 1 && importSettled(); }));
            // The list belongs to the fixture, not to the controller, and would otherwise grow
            // from run to run and break the count above.
            downloads.clear();
            const bool silent = entry == Entry::clipboard;
            const QString text = describeError(row.error);
            switch (row.policy) {
            case Policy::deviceTime:
                ASSERT_TRUE(vm.noticeAlert());
                EXPECT_EQ(vm.noticeAlert()->message, deviceTimeEnglish);
                EXPECT_TRUE(appLogLines().isEmpty());
                break;
            case Policy::reported:
            case Policy::reportedWhenNotSilent:
                // For example, timedOut from a typed address gives an alert and one log line,
                // while timedOut from the clipboard gives neither.
                if (row.policy == Policy::reportedWhenNotSilent && silent) {
                    EXPECT_FALSE(vm.noticeAlert());
                    EXPECT_TRUE(appLogLines().isEmpty());
                } else {
                    ASSERT_TRUE(vm.noticeAlert());
                    EXPECT_EQ(vm.noticeAlert()->message, text);
                    EXPECT_EQ(appLogLines(), QStringList({text}));
                }
                break;
            }
            // A failure leaves the old record, and the sheet stays open only
            // on the silent road.
            EXPECT_EQ(vm.subscription(), before);
            // Typed and scanned imports close the sheet even when they fail. The clipboard road
            // leaves it open with the address filled in, so the user can go on by hand.
            EXPECT_EQ(vm.isImportSheetPresented(), silent);
            EXPECT_EQ(vm.importURLText(), url);
        }
    }
}

TEST_F(ImportTest, DeviceTimeTextFollowsTheFirstPreferredLanguage)
{
    for (const auto &[first, expected] : QList<std::pair<QString, QString>>{
             {QStringLiteral("zh-Hans-CN"), deviceTimeChinese},
             {QStringLiteral("zh-Hant-TW"), deviceTimeChinese},
             {QStringLiteral("en-CN"), deviceTimeEnglish}}) {
        SCOPED_TRACE(first.toStdString());
        // Simplified Chinese is second in all three cases, so the English text for "en-CN" shows
        // that only the first entry counts and that the region does not matter.
        languages->languages = {first, QStringLiteral("zh-Hans")};
        controller.reset();
        downloads.clear();
        AppViewModel &vm = makeWithClipboard();
        downloadsFail(std::make_exception_ptr(SubscriptionImportError(SubscriptionImportError::Code::certificateTimeInvalid)));
        vm.importFromScannedCode(QStringLiteral("https://sub.example.net/s"));
        ASSERT_TRUE(waitUntil([&] { return downloads.size() == 1 && importSettled(); }));
        ASSERT_TRUE(vm.noticeAlert());
        EXPECT_EQ(vm.noticeAlert()->message, expected);
        EXPECT_TRUE(appLogLines().isEmpty());
    }
}

TEST_F(ImportTest, PlusRoadOpensTheSheetAtOnceAndTearsDownOnce)
{
    AppViewModel &vm = connectedWithAURLOnTheClipboard();

    vm.disconnectThenTryImportFromClipboardOrPresentSheet();
    // Checked before the event loop runs again, so the sheet and the preparation flag have to be
    // set within the call itself.
    EXPECT_TRUE(vm.isImportSheetPresented());
    EXPECT_TRUE(vm.isImportPrepInFlight());
    ASSERT_TRUE(waitUntil([&] { return importSettled(); }));

    EXPECT_FALSE(vm.isImportSheetPresented());
    EXPECT_EQ(vm.sessionDisplayPhase(), TunnelSessionDisplayPhase::idle());
    EXPECT_FALSE(engine->running);
    // The teardown before an import also withdraws the user's wish to be connected, so the session
    // is not meant to come back afterwards.
    EXPECT_FALSE(intentFileSaysWanted());
    ASSERT_EQ(vm.subscription()->nodes.size(), 3);
    // The import replaced the old nodes, and the first of the new ones becomes the selection.
    EXPECT_EQ(vm.selectedNodeName(), QStringLiteral("new-0"));
    EXPECT_EQ(stored().subscription, vm.subscription());
    const QString disconnecting = localized("Disconnecting current session before import.", "Disconnect before import log");
    const QString success = localizedFormat("Subscription imported successfully, %d nodes.", "Import success notice", {"3"});
    // A second teardown would write this line again, so the count of one is what shows that there
    // was a single teardown.
    EXPECT_EQ(logLines().count("importFlow:" + disconnecting), 1);
    EXPECT_TRUE(logLines().contains("importSuccess:" + success));
    EXPECT_TRUE(logLines().contains("importFlow:" + success));
    EXPECT_FALSE(vm.noticeAlert());
}

// A daemon that stopped answering its status: the "+" road's teardown
// sends its stop past the budget and the import goes on, the reads still
// unanswered.
TEST_F(ImportTest, PlusRoadGoesOnPastAStatusReadThatNeverAnswers)
{
    AppViewModel &vm = connectedWithAURLOnTheClipboard();
    // Shortened only after the connect, which therefore ran with the usual budget.
    core().deps.timings.teardownStopCheckBudget = std::chrono::milliseconds(20);
    engine->setGated(Method::ensureTunnelStopped, true);

    vm.disconnectThenTryImportFromClipboardOrPresentSheet();
    ASSERT_TRUE(waitUntil([&] { return importSettled(); }));
    // The import has settled although a status read is still held, so the import did not wait for
    // it.
    EXPECT_GE(engine->heldCount(Method::ensureTunnelStopped), 1);
    EXPECT_GE(engine->callCount(Method::disconnect), 1);
    EXPECT_EQ(vm.sessionDisplayPhase(), TunnelSessionDisplayPhase::idle());
    ASSERT_TRUE(vm.subscription());
    EXPECT_EQ(vm.subscription()->nodes.size(), 3);

    // The reads answer late; nothing changes.
    engine->setGated(Method::ensureTunnelStopped, false);
    // Lifting the gate concerns new calls only; those already held are released here one by one.
    // The ASSERT ends the test if a release fails, as the loop would otherwise never finish.
    while (engine->heldCount(Method::ensureTunnelStopped) > 0)
        ASSERT_TRUE(engine->release(Method::ensureTunnelStopped, FakeCoreEngine::Reply::boolean(false)));
    drainEvents(20);
    EXPECT_EQ(vm.sessionDisplayPhase(), TunnelSessionDisplayPhase::idle());
    EXPECT_EQ(vm.subscription()->nodes.size(), 3);
}

TEST_F(ImportTest, ImportLogWritesTheCountAsTheNodeListHeaderDoes)
{
    // A default-constructed QLocale is a copy of the current default. The guard puts it back even
    // when an ASSERT leaves the test early, so later tests keep their number format.
    const QLocale saved;
    const auto restore = qScopeGuard([&] { QLocale::setDefault(saved); });
    // This locale groups thousands with a comma, so 12345 is written as "12,345".
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    AppViewModel &vm = makeWithClipboard();
    downloadsGive(resultFor(QUrl(QStringLiteral("https://sub.example.org/big")), 12345));
    vm.importFromScannedCode(QStringLiteral("https://sub.example.org/big"));
    ASSERT_TRUE(waitUntil([&] { return vm.subscription().has_value() && importSettled(); }));
    const QString success =
        localizedFormat("Subscription imported successfully, %d nodes.", "Import success notice", {"12,345"});
    // The expected text is checked in full as well, because the log check alone would pass if both
    // sides were formatted wrongly in the same way.
    EXPECT_EQ(success, "Subscription imported successfully, 12,345 nodes.");
    EXPECT_TRUE(logLines().contains("importSuccess:" + success)) << logLines().join('\n').toStdString();
    EXPECT_TRUE(logLines().contains("importFlow:" + success));
}

TEST_F(ImportTest, PlusRoadWithNothingUsableOnTheClipboardStaysQuiet)
{
    // Three kinds of unusable clipboard: no text at all, only white space, and an address that is
    // not HTTP.
    for (const std::optional<QString> &text :
         {std::optional<QString>(), std::optional<QString>(QStringLiteral(" \n")),
          std::optional<QString>(QStringLiteral("ftp://files.example/sub"))}) {
        controller.reset();
        AppViewModel &vm = makeWithClipboard();
        // A download would succeed here, so the quiet outcome cannot come from a failing one; the
        // empty list then shows that none was asked for.
        downloadsFail(nullptr);
        clipboard->text = text;
        vm.disconnectThenTryImportFromClipboardOrPresentSheet();
        ASSERT_TRUE(waitUntil([&] { return importSettled(); }));
        EXPECT_TRUE(vm.isImportSheetPresented());
        EXPECT_TRUE(downloads.isEmpty());
        EXPECT_FALSE(vm.noticeAlert());
        // The refused address is not copied into the field either.
        EXPECT_TRUE(vm.importURLText().isEmpty());
        // The teardown ran all the same.
        EXPECT_GE(engine->callCount(Method::disconnect), 1);
    }
}

TEST_F(ImportTest, TypedURLThatIsNotHttpIsRefusedAfterTheTeardown)
{
    AppViewModel &vm = makeWithClipboard();
    vm.setImportSheetPresented(true);
    vm.setImportURLText(QStringLiteral("ftp://sub.example.net/a"));
    vm.importFromManualURL();
    // The alert is part of the wait because the address is refused only after the teardown, not
    // within the call.
    ASSERT_TRUE(waitUntil([&] { return vm.noticeAlert().has_value() && importSettled(); }));
    EXPECT_FALSE(vm.isImportSheetPresented());
    const QString text = SubscriptionImportError(SubscriptionImportError::Code::invalidURL).localizedDescription();
    EXPECT_EQ(vm.noticeAlert()->message, text);
    EXPECT_EQ(appLogLines(), QStringList({text}));
    EXPECT_GE(engine->callCount(Method::disconnect), 1);
}

TEST_F(ImportTest, ExpiryTextCarriesOverOnlyForTheSameSource)
{
    struct Row {
        QString newURL;
        std::optional<QString> sentExpiry;
        std::optional<QString> expected;
    };
    // This has to equal the source URL that subscriptionWith() gives the stored record, since the
    // first row relies on the two being the same.
    const QString oldURL = QStringLiteral("https://sub.example.com/api/sub/token123/clash");
    // An expiry that came with the download wins. Without one, the old text "2030-01-01" is kept
    // for the same source and dropped for another, where it would describe a different account.
    const QList<Row> rows = {
        {oldURL, std::nullopt, QStringLiteral("2030-01-01")},
        {oldURL, QStringLiteral("2031-02-03"), QStringLiteral("2031-02-03")},
        {QStringLiteral("https://another.example.com/sub/z"), std::nullopt, std::nullopt},
        {QStringLiteral("https://another.example.com/sub/z"), QStringLiteral("2031-02-03"), QStringLiteral("2031-02-03")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.newURL.toStdString());
        // The old controller is gone before the snapshot is written, so it cannot save over it,
        // and the new one is built only afterwards.
        controller.reset();
        AppSnapshot snapshot;
        snapshot.subscription = subscriptionWith({QStringLiteral("HK-1")});
        snapshot.subscription->accountExpire = QStringLiteral("2030-01-01");
        store(snapshot);
        downloads.clear();
        AppViewModel &vm = makeWithClipboard();
        downloadsGive(resultFor(QUrl(row.newURL), 1, row.sentExpiry));
        vm.importFromScannedCode(row.newURL);
        ASSERT_TRUE(waitUntil([&] { return downloads.size() == 1 && importSettled(); }));
        EXPECT_EQ(vm.subscription()->accountExpire, row.expected);
        EXPECT_EQ(vm.subscription()->sourceURL, QUrl(row.newURL));
    }
}

TEST_F(ImportTest, ASecondImportOrOneDuringARefreshReturnsAtOnce)
{
    AppViewModel &vm = makeWithClipboard();
    Completion<SubscriptionImportResult> answer;
    core().subscriptionDownloadForTesting = [&](QUrl url) -> QCoro::Task<SubscriptionImportResult> {
        downloads.append(url);
        // The copy shares its state with the test's completion and lives in the coroutine's own
        // frame while that is suspended.
        Completion<SubscriptionImportResult> waiting = answer;
        co_return co_await waiting;
    };
    vm.importFromScannedCode(QStringLiteral("https://a.example/sub/1"));
    ASSERT_TRUE(waitUntil([&] { return downloads.size() == 1; }));
    // The refused imports must leave no trace, so the size of the log is kept for comparison.
    const qsizetype logSize = vm.diagnostics().size();
    vm.importFromScannedCode(QStringLiteral("https://b.example/sub/2"));
    // The inner entry points are called as well as the public one; they report the refusal by
    // returning false.
    EXPECT_FALSE(runTask(core().performImport(QStringLiteral("https://b.example/sub/2"), false)));
    EXPECT_FALSE(runTask(core().tryImportFromClipboardSilently()));
    drainEvents(20);
    EXPECT_EQ(downloads.size(), 1);
    EXPECT_EQ(vm.diagnostics().size(), logSize);
    // The first import must still finish normally, with its own source, after the refused ones.
    answer.setValue(resultFor(QUrl(QStringLiteral("https://a.example/sub/1")), 1));
    ASSERT_TRUE(waitUntil([&] { return importSettled(); }));
    EXPECT_EQ(vm.subscription()->sourceURL, QUrl(QStringLiteral("https://a.example/sub/1")));

    // The first import has settled by now, so the refresh flag is the only thing that can cause
    // this refusal.
    core().setIsRefreshingSubscription(true);
    EXPECT_FALSE(runTask(core().performImport(QStringLiteral("https://b.example/sub/2"), false)));
    EXPECT_EQ(downloads.size(), 1);
}

TEST_F(ImportTest, RealDownloadThroughTheImporter)
{
    // The importer itself, over a loopback peer: the one case the stand-in
    // download does not show is the reply's way into the record.
    const QByteArray body = R"({"outbounds":[{"type":"vless","tag":"A-1","server":"a.example","server_port":443},)"
                            R"({"type":"vless","tag":"B-2","server":"b.example","server_port":443}]})";
    // The expiry travels in a response header and the nodes in the body. The length is computed
    // from the body, so the JSON can be edited without breaking the reply.
    ScriptedTcpPeer peer({{{QByteArray("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nX-Account-Expire: "
                                       "2032-04-05\r\nContent-Length: ")
                            + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body}}});
    AppViewModel &vm = makeWithClipboard();
    const QString url = QStringLiteral("http://127.0.0.1:%1/sub/abc").arg(peer.port());
    vm.importFromScannedCode(url);
    ASSERT_TRUE(waitUntil([&] { return vm.subscription().has_value() && importSettled(); }, std::chrono::seconds(30)));
    EXPECT_EQ(vm.subscription()->sourceURL, QUrl(url));
    ASSERT_EQ(vm.subscription()->nodes.size(), 2);
    // Node names come from the tags in the JSON, and the first node is selected.
    EXPECT_EQ(vm.selectedNodeName(), QStringLiteral("A-1"));
    EXPECT_EQ(vm.subscription()->accountExpire, QStringLiteral("2032-04-05"));
    // The body is kept byte for byte, not rebuilt from the parsed nodes.
    EXPECT_EQ(vm.subscription()->rawContent.utf8(), QByteArray(body));
    EXPECT_FALSE(vm.noticeAlert());
}

TEST_F(ImportTest, AnImportWhoseControllerWentAwayAdoptsNothing)
{
    storeWithSubscription();
    AppViewModel &vm = makeWithClipboard();
    Completion<SubscriptionImportResult> answer;
    core().subscriptionDownloadForTesting = [&](QUrl url) -> QCoro::Task<SubscriptionImportResult> {
        downloads.append(url);
        Completion<SubscriptionImportResult> waiting = answer;
        co_return co_await waiting;
    };
    vm.importFromScannedCode(QStringLiteral("https://a.example/sub/1"));
    ASSERT_TRUE(waitUntil([&] { return downloads.size() == 1; }));
    // Taken from the store and not from the controller, because the controller will be gone when
    // the two are compared.
    const std::optional<SubscriptionRecord> before = stored().subscription;
    // Destroys the controller while its download is suspended, so the answer arrives for an owner
    // that no longer exists.
    controller.reset();
    // Four new nodes differ plainly from the stored record, so a late adoption could not go
    // unnoticed.
    answer.setValue(resultFor(QUrl(QStringLiteral("https://a.example/sub/1")), 4));
    // Lets the resumed download run to its end before the store is read, or an unchanged record
    // would prove nothing.
    drainEvents(50);
    EXPECT_EQ(stored().subscription, before);
}
