#include "platform/Concurrency/DetachedWork.h"
#include "platform/Concurrency/MainThread.h"
#include "platform/Concurrency/UnobservedTaskError.h"
#include "TarvoMacCore/LocalizedText.h"

#ifdef TARVO_TEST_WITH_WIDGETS
#include "app/Views/DesktopIdentity.h"

#include <QApplication>
#endif
#include <QCoreApplication>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

// Blocking work a test leaves running must not resume inside the next test.
class ResumptionEpochPerTest : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo &) override { tarvo::advanceResumptionEpoch(); }
};

} // namespace

int main(int argc, char **argv)
{
    // Tests that write to a closed pipe or socket must see EPIPE, not die.
    std::signal(SIGPIPE, SIG_IGN);
    ::testing::InitGoogleTest(&argc, argv);
#ifdef TARVO_TEST_WITH_WIDGETS
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    // As the program does: windows on a desktop show the product icon.
    tarvo::DesktopIdentity::apply();
    // The screenshot run in another language ("zh_CN"); the tests' own
    // expectations are in the keys' English.
    if (const QString language = qEnvironmentVariable("TARVO_SCREENSHOT_LANG"); !language.isEmpty()) {
        if (!tarvo::installTranslations(language)) {
            std::fprintf(stderr, "no translation table for TARVO_SCREENSHOT_LANG=%s\n", qPrintable(language));
            return 2;
        }
    }
#else
    // Below the window nothing needs a GUI application.
    QCoreApplication app(argc, argv);
#endif
    // A task error nobody awaited fails the test in which it surfaced.
    tarvo::setUnobservedTaskErrorHandler([](const QString &taskName, std::exception_ptr error) {
        ADD_FAILURE() << "task " << taskName.toStdString() << " failed and nobody awaited it: "
                      << tarvo::detail::describeError(error).toStdString();
    });
    ::testing::UnitTest::GetInstance()->listeners().Append(new ResumptionEpochPerTest);
    const int result = RUN_ALL_TESTS();
    // Blocking work a test left running must not run on into the static
    // destructors; work that does not end in time is left behind by an
    // immediate exit.
    const bool idle = tarvo::blockingWorkPool()->waitForDone(30000) && QThreadPool::globalInstance()->waitForDone(30000);
    if (!idle) {
        std::fflush(nullptr);
        std::_Exit(result);
    }
    return result;
}
