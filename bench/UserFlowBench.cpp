// Every user action of the window at 50,000 nodes, driven as a user would:
// the real window and controller over the real engine, the fake daemon's
// socket and its probe program, a 6.5 MB subscription served by nginx, and
// the stores on disk in a temporary folder. Each action runs from its input
// event (a click on the window's own controls where there is one) until its
// last effect is visible and its save is on disk; what counts is the longest
// stretch the main thread spent away from its event loop meanwhile (the
// window cannot answer during it). Beside them, one repaint of the window:
// the frame every action should stay within (16 ms). Each action's whole time
// (input to last effect) is printed too.
#include "BusyStretchMeter.h"

#include "app/Controller/AppViewModel.h"
#include "app/Controller/AppViewModelCore.h"
#include "app/Controller/ConnectivityProbe.h"
#include "app/Engine/TunDaemonEngine.h"
#include "app/Persistence/AppStateStore.h"
#include "app/Services/SubscriptionParser.h"
#include "app/Views/ContentView.h"
#include "app/Views/ControlPanel.h"
#include "app/Views/MainWindow.h"
#include "app/Views/NodeListCard.h"
#include "app/Views/PersistentModePicker.h"
#include "app/Views/TarvoSwitchToggle.h"
#include "app/Views/StyledButton.h"
#include "platform/linux/FilePreferencesStore.h"
#include "support/FakeProbeDaemon.h"
#include "support/FakeTunDaemon.h"
#include "support/NginxFixture.h"
#include "support/RunTask.h"
#include "support/ScopedStorageBase.h"
#include "TarvoMacCore/LatencyProgressStore.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace tarvo;

namespace {

// The rows clicked in run() (1200 and 30000) must stay below this, and the "50,000" in the printed
// labels is plain text that does not follow it.
constexpr int nodeCount = 50000;

// Names the probe accounts and result lines; document() spells the same "node-N" form by hand, so
// the two must change together.
QString tagOf(int n) { return QStringLiteral("node-%1").arg(n); }

// About 6.5 MB of sing-box JSON: 50,000 outbounds.
QByteArray document(const QByteArray &flavour)
{
    const QByteArray padding(48, 'p');
    QByteArray out = "{\"outbounds\":[";
    for (int n = 0; n < nodeCount; ++n) {
        if (n)
            out += ',';
        // For n = 12345 and flavour "a" this writes tag node-12345 and server
        // h12345.a.example.com. Tags are the same in both flavours; only the host names differ.
        out += "{\"type\":\"vless\",\"tag\":\"node-" + QByteArray::number(n) + "\",\"server\":\"h" + QByteArray::number(n)
            + "." + flavour + ".example.com\",\"server_port\":443,\"uuid\":\"" + padding + "\"}";
    }
    out += "],\"tarvo\":{\"dns\":{\"resolver\":[\"https://1.1.1.1/dns-query\"]}}}";
    return out;
}

// Every availability check answers at once.
class AnsweringProbe final : public ConnectivityProbe {
public:
    // Returns without suspending and ignores the URL and timeout, so no network wait enters the
    // connect figures.
    QCoro::Task<std::optional<int>> head(QUrl, std::chrono::milliseconds) override { co_return 204; }
};

// One row of the report. wallMs and cpuMs are each the longest single stretch, not sums; main()
// judges the frame budget by cpuMs alone.
struct Action {
    std::string name;
    double wallMs = 0;
    double cpuMs = 0;
    double totalMs = 0; // from the input event to the last effect, saves included

    // Stays false when the wait runs out. The times are still filled in then, and main() marks the
    // row and exits with 1.
    bool finished = false;
};

// Builds the whole setup in its constructor, then run() plays one session through it. The actions
// depend on each other: each starts from the state the one before it left, so reordering them
// changes what is measured.
class Flow {
public:
    Flow()
    {
        // Document a backs the stored subscription and is what the refresh fetches; b is fetched
        // only by the import.
        nginx.writeFile(QStringLiteral("sub/a.json"), document("a"));
        nginx.writeFile(QStringLiteral("sub/b.json"), document("b"));
        nginx.start();

        TunProbeSpec spec{10808, {}};
        QList<QByteArray> lines;
        for (int n = 0; n < nodeCount; ++n) {
            spec.accounts.append(TunProbeAccount{tagOf(n), QStringLiteral("u%1").arg(n), QStringLiteral("p%1").arg(n)});
            // Delays run from 20 to 419 and repeat every 400 nodes: node 399 gets 419, node 400
            // gets 20 again, and the last node, 49999, gets 419.
            lines.append(test::FakeProbeDaemon::resultLine(tagOf(n), 20 + n % 400));
        }
        test::FakeProbeDaemon::Script script;
        script.lines = lines;
        script.stderrNoise = false;
        probe.setScript(script);
        daemon.updateState([&](test::FakeTunDaemon::State &s) { s.probe = spec; });
        daemon.start();

        // The stored subscription the app starts with.
        {
            // Saved through a store of its own before the controller exists, into the folder the
            // controller's preferences open below. The first node is selected, so the later click
            // on row 1200 is a real change.
            const QString text = QString::fromUtf8(document("a"));
            SubscriptionRecord r;
            r.sourceURL = url("a");
            r.rawContent = CompactText(text.toUtf8());
            r.nodes = SubscriptionParser::standard().parseNodes(text);
            r.selectedNodeID = r.nodes.first().id;
            r.importedAt = ReferenceDate(800000000);
            AppSnapshot snapshot;
            snapshot.subscription = r;
            FilePreferencesStore prefs(prefsDir.path());
            AppStateStore(prefs).save(snapshot);
        }

        TunDaemonEngine::Settings settings = TunDaemonEngine::Settings::defaults();
        settings.socketPath = daemon.socketPath();
        settings.expectedPeerUid = test::FakeTunDaemon::peerUid();
        settings.connectivityCheckURL = QUrl(QStringLiteral("http://127.0.0.1:9/generate_204"));
        settings.daemonExecutablePath = probe.executablePath();
        settings.temporaryDirectory = tempDir.path();
        // Does nothing, so no geo update runs alongside the measured actions.
        settings.scheduleGeoUpdate = [](const TunDaemonClient &) {};
        // The file grows in steps, as a probe's results arrive over seconds.
        settings.progressSink = [](const ProbeProcessRunner::Results &results) {
            // Writes at sizes 5,000, 10,000 and so on; 5,001 writes nothing. The full set is
            // written only because nodeCount is itself a multiple of 5,000.
            if (results.size() % 5000 == 0)
                LatencyProgressStore::write(results);
        };
        AppViewModelDependencies deps;
        deps.preferences = std::make_shared<FilePreferencesStore>(prefsDir.path());
        deps.engine = std::make_shared<TunDaemonEngine>(settings);
        deps.connectivityProbe = std::make_shared<AnsweringProbe>();
        deps.connectivityCheckURL = settings.connectivityCheckURL;
        deps.armStallWatchdog = [](const QString &) {};
        deps.disarmStallWatchdog = [] {};
        controller = std::make_unique<AppViewModel>(deps);
        ContentView::Options options;
        // With both durations at zero, an action's total does not include the time of an
        // animation.
        options.bannerAnimationMilliseconds = 0;
        options.switchAnimationMilliseconds = 0;
        window = std::make_unique<MainWindow>(controller.get(), options);
        window->resize(ContentView::contentWidth, 700);
        window->show();
        controller->bootstrapOnLaunchIfNeeded();
        // Startup gets up to 30 seconds, and its leftover events are drained, to keep launch work
        // out of the first figures.
        test::waitUntil([&] { return core().launchBootstrapFinished; }, std::chrono::seconds(30));
        test::drainEvents();
    }

    // Needs nginx's port, so it is called only after nginx has started. The import's end condition
    // compares against the same URL built here.
    QUrl url(const char *name) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/sub/%2.json").arg(nginx.httpPort()).arg(QLatin1String(name)));
    }
    AppViewModel::Core &core() { return controller->coreForTesting(); }
    ContentView *content() const { return window->content(); }
    QListView *list() const { return content()->nodeList()->list(); }
    // The common tail of the end conditions in run(), except for the quit: no connection operation
    // is under way and the saves have settled.
    bool idle() { return !core().connectionOperationTask.isValid() && savesDone(); }
    bool savesDone() { return core().savesSettled(); }

    // A press on a node's row, scrolled into view first.
    void clickRow(int row)
    {
        // Runs inside the measured action, so the scrolling counts too. Events are drained before
        // the row's rectangle is read, since it depends on the scroll position; the rectangle is
        // in viewport coordinates, which is why the viewport gets the click.
        const QModelIndex index = list()->model()->index(row, 0);
        list()->scrollTo(index, QAbstractItemView::PositionAtCenter);
        test::drainEvents();
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, list()->visualRect(index).center());
    }
    void clickMode(TunnelMode mode)
    {
        // The picker is one widget with several segments, so the mode is chosen by where the click
        // lands.
        PersistentModePicker *picker = content()->controlPanel()->modePicker();
        QTest::mouseClick(picker, Qt::LeftButton, {}, picker->segmentRect(mode).center());
    }

    Action measure(const std::string &name, const std::function<void()> &start, const std::function<bool()> &done)
    {
        // Work left by the previous action is drained before the meter exists, so it is not
        // charged to this one. The meter is created before start(), because a click's handlers run
        // inside that call.
        test::drainEvents();
        Action a{name};
        BusyStretchMeter meter;
        QElapsedTimer total;
        total.start();
        start();
        // The condition is evaluated repeatedly while events are processed, so it must be cheap
        // and may keep state between calls. After 120 seconds the wait gives up and returns false.
        a.finished = test::waitUntil(done, std::chrono::seconds(120));
        a.totalMs = double(total.nsecsElapsed()) / 1e6;
        a.wallMs = meter.longestMilliseconds();
        a.cpuMs = meter.longestCpuMilliseconds();
        return a;
    }

    // Keeps the fastest of 20 renders, which filters out interruptions by other work. The image
    // has the window's size, so each pass paints all of it.
    double repaintMs()
    {
        QImage frame(window->size(), QImage::Format_ARGB32_Premultiplied);
        QElapsedTimer t;
        double best = 1e9;
        for (int i = 0; i < 20; ++i) {
            t.start();
            window->render(&frame);
            best = std::min(best, double(t.nsecsElapsed()) / 1e6);
        }
        return best;
    }

    std::vector<Action> run()
    {
        std::vector<Action> out;
        // The returned condition copies the row, as it outlives this call. It looks the node up
        // again at every evaluation, because the subscription may be absent or replaced meanwhile.
        const auto selectedRow = [&](int row) {
            return [this, row] {
                const auto &s = controller->subscription();
                return s && s->selectedNodeID == s->nodes.at(row).id && idle();
            };
        };
        out.push_back(measure("select a node (idle)", [&] { clickRow(1200); }, selectedRow(1200)));
        out.push_back(measure("change mode (idle)", [&] { clickMode(TunnelMode::global); },
                              [&] { return controller->mode() == TunnelMode::global && idle(); }));
        // Without this latch the refresh could pass as finished before it began. Readings of
        // false, true, false for isRefreshingSubscription() end the wait only at the third. The
        // import and the latency test share the variable, so it is reset before each.
        bool started = false;
        out.push_back(measure(
            "refresh", [&] { QTest::mouseClick(content()->controlPanel()->refreshButton(), Qt::LeftButton); },
            [&] {
                started = started || controller->isRefreshingSubscription();
                return started && !controller->isRefreshingSubscription() && idle();
            }));
        started = false;
        out.push_back(measure(
            "import 50,000 nodes over loopback", [&] { controller->importFromScannedCode(url("b").toString()); },
            [&] {
                started = started || controller->isImporting();
                const auto &s = controller->subscription();
                return started && !controller->isImporting() && s && s->sourceURL == url("b") && idle();
            }));
        // Waits for the availability answer as well as the active phase; either answer will do, as
        // only its presence is checked.
        out.push_back(measure(
            "connect", [&] { QTest::mouseClick(content()->controlPanel()->connectionSwitch(), Qt::LeftButton); },
            [&] {
                return controller->sessionDisplayPhase().isProxyActive() && core().currentNodeAvailable.has_value()
                    && idle();
            }));
        // The controller's selection alone would not prove a reload, so the daemon's own state
        // must name the chosen node too, with the session still active.
        const auto reloadedOn = [&](int row) {
            return [this, row] {
                const auto &s = controller->subscription();
                return s && s->selectedNodeID == s->nodes.at(row).id && idle()
                    && daemon.state().tag == s->nodes.at(row).name && controller->sessionDisplayPhase().isProxyActive();
            };
        };
        out.push_back(measure("select a node (connected: hot reload)", [&] { clickRow(30000); }, reloadedOn(30000)));
        // Global was chosen earlier, so rule is a real change here.
        out.push_back(measure("change mode (connected: hot reload)", [&] { clickMode(TunnelMode::rule); },
                              [&] {
                                  return controller->mode() == TunnelMode::rule && idle()
                                      && controller->sessionDisplayPhase().isProxyActive();
                              }));
        started = false;
        // A latency on the last node shows that results reached the end of the list; idle() then
        // waits for their save.
        out.push_back(measure(
            "latency test, click to last result saved",
            [&] { QTest::mouseClick(content()->nodeList()->latencyButton(), Qt::LeftButton); },
            [&] {
                started = started || controller->isTestingLatency();
                const auto &s = controller->subscription();
                return started && !controller->isTestingLatency() && s && s->nodes.last().latencyMilliseconds
                    && idle();
            }));
        // The same switch as for connect: it turns the session off only because the earlier
        // actions left it on.
        out.push_back(measure(
            "disconnect", [&] { QTest::mouseClick(content()->controlPanel()->connectionSwitch(), Qt::LeftButton); },
            [&] {
                return controller->sessionDisplayPhase() == TunnelSessionDisplayPhase::idle() && idle();
            }));
        // The quit: the teardown, then every save on disk.
        bool quitDone = false;
        // The coroutine uses this lambda's captures after suspending, so the lambda and quitDone
        // must outlive it. Both are locals of run(), declared before the task and so destroyed
        // after it.
        const auto quit = [this, &quitDone]() -> QCoro::Task<> {
            auto teardown = controller->prepareForTermination();
            co_await teardown;
            auto saves = core().awaitSavesSettled();
            co_await saves;
            quitDone = true;
        };
        // Holds the task beyond the start callback that creates it.
        std::optional<QCoro::Task<>> quitting;
        out.push_back(measure("quit", [&] { quitting.emplace(quit()); }, [&] { return quitDone; }));
        return out;
    }

    // Members are destroyed in reverse order: the window goes before the controller it points to,
    // and both go before the fakes, the server and the folders they use. Keep this order when
    // adding members.
    test::ScopedStorageBase storage;
    QTemporaryDir prefsDir;
    QTemporaryDir tempDir;
    test::NginxFixture nginx;
    test::FakeTunDaemon daemon;
    test::FakeProbeDaemon probe;
    std::unique_ptr<AppViewModel> controller;
    std::unique_ptr<MainWindow> window;
};

} // namespace

int main(int argc, char **argv)
{
    // Must precede QApplication, which picks its platform plugin when constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::vector<Action> actions;
    double repaint = 0;
    {
        // The scope destroys the window while QApplication still exists. The repaint is timed
        // before run(), on the window as it stands after launch.
        Flow flow;
        repaint = flow.repaintMs();
        actions = flow.run();
    }
    test::drainEvents();
    std::printf("one repaint of the window (baseline):  %8.2f ms\n\n", repaint);
    std::printf("%-42s %10s %10s %10s %10s\n", "action at 50,000 nodes", "wall ms", "cpu ms", "x repaint", "total ms");
    int over = 0;
    bool allFinished = true;
    for (const Action &a : actions) {
        // The ratio uses wall time, the verdict CPU time: 24 ms wall, 12 ms CPU and an 8 ms
        // repaint print 3.00 and "under". Exactly 16 ms counts as over.
        std::printf("%-42s %10.2f %10.2f %10.2f %10.1f  %s%s\n", a.name.c_str(), a.wallMs, a.cpuMs,
                    repaint > 0 ? a.wallMs / repaint : 0.0, a.totalMs, a.cpuMs < 16.0 ? "under" : "OVER",
                    a.finished ? "" : "  (did not finish)");
        over += a.cpuMs < 16.0 ? 0 : 1;
        allFinished = allFinished && a.finished;
    }
    std::printf("\nlongest main-thread stretch (CPU): %d of %zu actions over the 16 ms frame\n", over, actions.size());
    // Only an unfinished action fails the run; going over the frame is reported but does not
    // change the exit code.
    return allFinished ? 0 : 1;
}
