#include "app/Views/AppLogSheets.h"
#include "app/Views/ControlPanel.h"
#include "app/Views/LogSidebar.h"
#include "views/Screenshots.h"
#include "views/ViewsFixture.h"

#include <QMessageBox>
#include <QScrollBar>
#include <QTextEdit>

using namespace tarvo;
using namespace tarvo::test;

namespace {

// The log card and the all-logs sheet as a user first meets them, in a light
// and a dark theme; the log lines are the controller's, in the run's language.
class LogCardScreenshots : public ViewsTest, public ::testing::WithParamInterface<bool> {
protected:
    LogCardScreenshots() { QApplication::setPalette(GetParam() ? darkPalette() : lightPalette()); }

    void save(const char *state, QWidget *sheet = nullptr)
    {
        drainEvents();
        const QString name = QStringLiteral("window-%1-%2").arg(QLatin1String(state), GetParam() ? "dark" : "light");
        const QString path =
            sheet ? saveScreenshotWithSheet(window.get(), sheet, name) : saveScreenshot(window.get(), name);
        EXPECT_FALSE(path.isEmpty()) << state;
    }

    // A fresh home imports a subscription of `nodes` nodes through the controller.
    void importSubscription(int nodes)
    {
        core().subscriptionDownloadForTesting = [nodes](QUrl url) -> QCoro::Task<SubscriptionImportResult> {
            SubscriptionImportResult result;
            result.sourceURL = url;
            result.rawContent = QByteArrayLiteral("{\"outbounds\":[]}");
            for (int i = 0; i < nodes; ++i) {
                NodeItem node;
                node.id = QUuid::createUuid();
                node.name = QStringLiteral("%1 · Node %2").arg(i % 2 ? "JP" : "HK").arg(i + 1);
                result.nodes.append(node);
            }
            co_return result;
        };
        controller->importFromScannedCode(QStringLiteral("https://sub.example.org/s/first"));
        ASSERT_TRUE(waitUntil([&] { return controller->subscription().has_value() && !controller->isImporting(); }));
        drainEvents();
    }
};

} // namespace

TEST_P(LogCardScreenshots, FirstImportLogsOneRow)
{
    make();
    show();
    importSubscription(12);
    LogSidebar *sidebar = content().controlPanel()->logSidebar();
    ASSERT_EQ(sidebar->rows().size(), 1);
    EXPECT_FALSE(sidebar->list()->verticalScrollBar()->isVisible());
    save("first-import");
}

// A message over several lines among the newest: the sheet opens at the top,
// where the newest entry is.
TEST_P(LogCardScreenshots, LogListWithALongNewestEntryOpensAtTheTop)
{
    make();
    show();
    importSubscription(12);
    QList<DiagnosticLogEntry> logs = controller->appLogs();
    const double importedAt = logs.first().timestamp.secondsSinceReferenceDate();
    // A message over four or five lines of the sheet, in the run's language.
    const QString longMessage =
        qEnvironmentVariable("TARVO_SCREENSHOT_LANG").startsWith(QLatin1String("zh"))
            ? QStringLiteral("无法连接订阅服务器：读取回复时连接被重置。服务器可能繁忙，或防火墙正在丢弃连接；节点列表保留了"
                             "上次导入的节点，隧道没有改变。请检查网络后重试，或者通过订阅链接或二维码重新导入订阅。"
                             "如果问题一直存在，请联系服务商确认订阅地址仍然有效，并查看系统时间是否正确。")
            : QStringLiteral("Could not reach the subscription server: the connection was reset while the reply "
                             "was read. The server may be busy or a firewall may be dropping the connection; the "
                             "node list kept the nodes of the last import, and the tunnel was not changed. Check "
                             "the network and try again, or import the subscription anew from its URL or a QR "
                             "code.");
    logs.prepend(logEntry("app", longMessage, importedAt + 60));
    for (int i = 0; i < 30; ++i)
        logs << logEntry(i % 3 ? "app" : "connectivity",
                         QStringLiteral("Connected-node availability: %1ms.").arg(90 + i), importedAt - 60 * (i + 1));
    core().setDiagnostics(logs);
    drainEvents();
    save("log-card-long-entry");
    // Tab onto a row out of view: the list brings it in whole, ring and all.
    activate();
    LogSidebar *sidebar = content().controlPanel()->logSidebar();
    sidebar->rows().at(7)->setFocus(Qt::TabFocusReason);
    EXPECT_GT(sidebar->list()->verticalScrollBar()->value(), 0);
    save("log-card-focus-scrolled");
    sidebar->rows().at(7)->clearFocus();
    content().presentAppLogSheet();
    AppLogListSheet *sheet = content().appLogSheet();
    ASSERT_NE(sheet, nullptr);
    drainEvents();
    QScrollBar *bar = sheet->lines()->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), 0);
    save("log-list-long-entry", sheet);

    // The detail of the long entry wraps it; an unbroken text wraps too.
    sheet->close();
    drainEvents();
    content().presentAppLogDetail(logs.first());
    ASSERT_NE(content().appLogDetailSheet(), nullptr);
    save("log-detail-long-entry", content().appLogDetailSheet());
    content().appLogDetailSheet()->close();
    drainEvents();
    content().presentAppLogDetail(logEntry("app", QStringLiteral("https://sub.example.org/s/") + QString(400, 'x')));
    ASSERT_NE(content().appLogDetailSheet(), nullptr);
    save("log-detail-unbroken", content().appLogDetailSheet());
}

// An alert replaced by another keeps the shape a fresh one has.
TEST_P(LogCardScreenshots, AlertReplacedInPlace)
{
    make();
    show();
    core().publishUserAlert(QStringLiteral("Could not reach the subscription server."));
    ASSERT_NE(content().noticeAlert(), nullptr);
    core().publishUserAlert(QStringLiteral("Connection timed out. Please try again."));
    save("alert-replaced", content().noticeAlert());
}

INSTANTIATE_TEST_SUITE_P(Themes, LogCardScreenshots, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "dark" : "light"; });
