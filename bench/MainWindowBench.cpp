// The main window under load.
//
// In this process, over a controller holding 50,000 nodes: the node list
// scrolled from top to bottom a page at a time, each page painted, and a
// latency tick of 50,000 results applied and painted. What counts is the
// longest stretch the main thread is busy (goal: none over 50 ms), beside the
// cost of one repaint of the visible rows.
//
// In child processes: the time from process start to the first painted frame
// of the real window (its controller loading a stored snapshot of 5,000 and
// of 50,000 nodes with their subscription text) and the resident memory after
// 2 s of idling, beside a child that shows a plain QMainWindow of the same
// size drawing a text label and a 12-row list, the floor for any window that
// shows text (goals: 1.5x and 1.5x).
#include "BaselineReporter.h"
#include "BenchDependencies.h"

#include "app/Controller/AppViewModel.h"
#include "app/Controller/AppViewModelCore.h"
#include "app/Persistence/AppStatePreload.h"
#include "app/Persistence/AppStateStore.h"
#include "app/Views/ContentView.h"
#include "app/Views/MainWindow.h"
#include "app/Views/NodeListCard.h"
#include "platform/linux/FilePreferencesStore.h"
#include "support/RunTask.h"
#include "support/ScopedStorageBase.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>

using namespace tarvo;

namespace {

SubscriptionRecord subscriptionOf(int count)
{
    SubscriptionRecord r;
    r.sourceURL = QUrl(QStringLiteral("https://sub.example.com/sub/bench"));
    r.rawContent = CompactText(QByteArrayLiteral("{\"outbounds\":[]}"));
    r.nodes.reserve(count);
    for (int i = 0; i < count; ++i) {
        NodeItem n;
        n.id = QUuid::createUuid();
        n.name = QStringLiteral("Relay %1 · %2").arg(i).arg(i % 3 ? "Tokyo" : "Singapore");
        n.source = i % 50 == 0 ? NodeSource::selector : NodeSource::subscription;
        if (i % 2)
            n.latencyMilliseconds = 60 + i % 700;
        r.nodes.append(n);
    }
    r.selectedNodeID = r.nodes.at(count / 2).id;
    r.importedAt = ReferenceDate(800000000);
    return r;
}

AppViewModelDependencies dependenciesOver(const QString &preferencesDirectory)
{
    return benchDependencies(std::make_shared<FilePreferencesStore>(preferencesDirectory));
}

// One window over 50,000 nodes, shared by the in-process benchmarks.
struct LargeWindow {
    LargeWindow()
    {
        {
            AppSnapshot snapshot;
            snapshot.subscription = subscriptionOf(50000);
            FilePreferencesStore prefs(prefsDir.path());
            AppStateStore(prefs).save(snapshot);
        }
        controller = std::make_unique<AppViewModel>(dependenciesOver(prefsDir.path()));
        ContentView::Options options;
        options.bannerAnimationMilliseconds = 0;
        options.switchAnimationMilliseconds = 0;
        window = std::make_unique<MainWindow>(controller.get(), options);
        window->resize(601, 700);
        window->show();
        test::drainEvents();
    }
    QListView *list() const { return window->content()->nodeList()->list(); }

    test::ScopedStorageBase storage;
    QTemporaryDir prefsDir;
    std::unique_ptr<AppViewModel> controller;
    std::unique_ptr<MainWindow> window;
};

// Made on first use, gone before the application object.
std::unique_ptr<LargeWindow> g_large;

LargeWindow &large()
{
    if (!g_large)
        g_large = std::make_unique<LargeWindow>();
    return *g_large;
}

void BM_RepaintVisibleRows(benchmark::State &state)
{
    QListView *list = large().list();
    for (auto _ : state)
        list->viewport()->repaint();
}

// Each iteration scrolls from top to bottom a page at a time; the time is
// that of the longest page (scroll, layout and paint).
void BM_ScrollEndToEnd(benchmark::State &state)
{
    QListView *list = large().list();
    QScrollBar *bar = list->verticalScrollBar();
    for (auto _ : state) {
        qint64 longest = 0;
        bar->setValue(0);
        test::drainEvents();
        for (int value = 0; value <= bar->maximum(); value += bar->pageStep()) {
            QElapsedTimer t;
            t.start();
            bar->setValue(value);
            list->viewport()->repaint();
            QCoreApplication::processEvents();
            longest = std::max(longest, t.nsecsElapsed());
        }
        state.SetIterationTime(double(longest) / 1e9);
    }
}

// Each iteration publishes 50,000 new latency results at once and paints.
void BM_LatencyTick50k(benchmark::State &state)
{
    LargeWindow &w = large();
    const auto &nodes = w.controller->subscription()->nodes;
    QMap<QString, qint64> progress[2];
    for (const NodeItem &n : nodes) {
        progress[0].insert(n.name, 90);
        progress[1].insert(n.name, 120);
    }
    w.list()->scrollTo(w.list()->model()->index(25000, 0), QAbstractItemView::PositionAtCenter);
    test::drainEvents();
    int round = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        w.controller->coreForTesting().applyLatencyPartial(progress[round++ % 2]);
        w.list()->viewport()->repaint();
        QCoreApplication::processEvents();
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
    }
}

// ---- Child processes ------------------------------------------------------

// Runs in the child: shows the window, reports the first painted frame and,
// after 2 s of idling, the resident memory. The real one starts as the
// program does: the stored state read ahead from the first line, beside the
// application object's set-up.
int runChild(int argc, char **argv, bool real, const QString &preferencesDirectory)
{
    std::shared_ptr<FilePreferencesStore> preferences;
    std::shared_ptr<AppStatePreload> storedState;
    if (real) {
        preferences = std::make_shared<FilePreferencesStore>(preferencesDirectory);
        storedState = std::make_shared<AppStatePreload>(preferences);
    }
    QApplication app(argc, argv);
    std::unique_ptr<AppViewModel> controller;
    std::unique_ptr<QMainWindow> window;
    if (real) {
        MainWindow::prepareText();
        AppViewModelDependencies deps = benchDependencies(preferences);
        deps.storedSnapshot = [storedState] { return storedState->take(); };
        controller = std::make_unique<AppViewModel>(std::move(deps));
        window = std::make_unique<MainWindow>(controller.get());
    } else {
        window = std::make_unique<QMainWindow>();
        auto *central = new QWidget;
        auto *layout = new QVBoxLayout(central);
        layout->addWidget(new QLabel(QStringLiteral("Subscription · Relay 1 · Tokyo")));
        auto *list = new QListWidget;
        for (int i = 0; i < 12; ++i)
            list->addItem(QStringLiteral("Relay %1 · Tokyo   %2 ms").arg(i).arg(60 + i));
        layout->addWidget(list);
        window->setCentralWidget(central);
    }
    struct FirstPaint : QObject {
        bool seen = false;
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            // The window's first paint pass, whichever of its widgets it reaches first.
            if (event->type() == QEvent::Paint && !seen && watched->isWidgetType()) {
                seen = true;
                // After the whole paint pass of this frame.
                QTimer::singleShot(0, [] {
                    std::printf("painted\n");
                    std::fflush(stdout);
                });
            }
            return false;
        }
    } firstPaint;
    app.installEventFilter(&firstPaint);
    window->resize(601, 700);
    window->show();
    QTimer::singleShot(2000, [] {
        QFile status(QStringLiteral("/proc/self/status"));
        long kb = 0;
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : status.readAll().split('\n'))
                if (line.startsWith("VmRSS:"))
                    kb = line.mid(6).trimmed().split(' ').first().toLong();
        }
        std::printf("rss %ld\n", kb);
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    return app.exec();
}

struct ChildRun {
    double startupSeconds = 0;
    double rssKilobytes = 0;
    bool ok = false;
};

QString g_self;
QString g_storedData;
QString g_storedPreferences[2]; // 5,000 and 50,000 nodes

ChildRun runOnce(bool real, int stored = 0)
{
    ChildRun run;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), g_storedData);
    child.setProcessEnvironment(env);
    QElapsedTimer t;
    t.start();
    child.start(g_self, {real ? QStringLiteral("--child=real") : QStringLiteral("--child=plain"), g_storedPreferences[stored]});
    QByteArray out;
    while (child.waitForReadyRead(10000)) {
        out += child.readAllStandardOutput();
        if (run.startupSeconds == 0 && out.contains("painted\n"))
            run.startupSeconds = double(t.nsecsElapsed()) / 1e9;
        if (out.contains("rss "))
            break;
    }
    child.waitForFinished(10000);
    out += child.readAllStandardOutput();
    const qsizetype at = out.indexOf("rss ");
    if (at >= 0)
        run.rssKilobytes = out.mid(at + 4).trimmed().split('\n').first().toDouble();
    run.ok = run.startupSeconds > 0 && run.rssKilobytes > 0;
    return run;
}

void childBenchmark(benchmark::State &state, bool real, int stored = 0)
{
    double rss = 0;
    for (auto _ : state) {
        const ChildRun run = runOnce(real, stored);
        if (!run.ok) {
            state.SkipWithError("the child did not report");
            return;
        }
        state.SetIterationTime(run.startupSeconds);
        rss += run.rssKilobytes;
    }
    state.counters["rss_kB"] = rss / double(state.iterations());
}

void BM_StartupPlainMainWindow(benchmark::State &state) { childBenchmark(state, false); }
void BM_StartupRealWindow5000(benchmark::State &state) { childBenchmark(state, true, 0); }
void BM_StartupRealWindow50000(benchmark::State &state) { childBenchmark(state, true, 1); }

BENCHMARK(BM_RepaintVisibleRows)->Unit(benchmark::kMillisecond)->MinTime(0.2);
BENCHMARK(BM_ScrollEndToEnd)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_LatencyTick50k)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(6);
BENCHMARK(BM_StartupPlainMainWindow)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_StartupRealWindow5000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_StartupRealWindow50000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 3 && QByteArray(argv[1]).startsWith("--child=")) {
        const bool real = QByteArray(argv[1]) == "--child=real";
        return runChild(argc, argv, real, QString::fromLocal8Bit(argv[2]));
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    g_self = QCoreApplication::applicationFilePath();
    // The snapshots the real window's controller loads, each with its
    // subscription text (about 130 bytes a node, as a served document).
    QTemporaryDir stored;
    g_storedData = stored.filePath(QStringLiteral("data"));
    const int counts[2] = {5000, 50000};
    for (int i = 0; i < 2; ++i) {
        g_storedPreferences[i] = stored.filePath(QStringLiteral("prefs-%1").arg(counts[i]));
        AppSnapshot snapshot;
        snapshot.subscription = subscriptionOf(counts[i]);
        QString text = QStringLiteral("{\"outbounds\":[");
        for (int n = 0; n < counts[i]; ++n)
            text += QStringLiteral("{\"type\":\"vless\",\"tag\":\"%1\",\"server\":\"h%2.example.com\",\"server_port\":443,"
                                   "\"uuid\":\"%3\"},")
                        .arg(snapshot.subscription->nodes.at(n).name)
                        .arg(n)
                        .arg(QString(48, u'p'));
        text.chop(1);
        text += QStringLiteral("]}");
        snapshot.subscription->rawContent = CompactText(text.toUtf8());
        FilePreferencesStore prefs(g_storedPreferences[i]);
        AppStateStore(prefs).save(snapshot);
    }

    BaselineReporter reporter;
    reporter.runAll(argc, argv);
    g_large.reset();

    const double repaint = reporter.milliseconds("BM_RepaintVisibleRows");
    const double scroll = reporter.milliseconds("BM_ScrollEndToEnd");
    const double tick = reporter.milliseconds("BM_LatencyTick50k");
    if (repaint > 0 && scroll > 0 && tick > 0) {
        std::printf("\nlongest scroll page / one repaint:    %.2f  (%.2f ms, goal <= 50 ms)\n", scroll / repaint, scroll);
        std::printf("latency tick of 50,000 / one repaint: %.2f  (%.2f ms, goal <= 50 ms)\n", tick / repaint, tick);
    }
    const double plainStart = reporter.milliseconds("BM_StartupPlainMainWindow");
    const auto plainRss = reporter.counter("BM_StartupPlainMainWindow", "rss_kB");
    for (const char *count : {"5000", "50000"}) {
        const std::string name = std::string("BM_StartupRealWindow") + count;
        const double realStart = reporter.milliseconds(name);
        const auto realRss = reporter.counter(name, "rss_kB");
        if (plainStart > 0 && realStart > 0)
            std::printf("start-up to first frame, %5s nodes, real / plain: %.2f  (%.1f / %.1f ms, goal <= 1.5)\n", count,
                        realStart / plainStart, realStart, plainStart);
        if (plainRss && realRss && *plainRss > 0)
            std::printf("resident after 2 s idle, %5s nodes, real / plain: %.2f  (%.1f / %.1f MB, goal <= 1.5)\n", count,
                        *realRss / *plainRss, *realRss / 1024, *plainRss / 1024);
    }
    return 0;
}
