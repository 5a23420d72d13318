#include "platform/Concurrency/UnobservedTaskError.h"

#ifdef TARVO_TEST_WITH_WIDGETS
#include <QApplication>
#endif
#include <QCoreApplication>
#include <gtest/gtest.h>

#include <csignal>

int main(int argc, char **argv)
{
    // Tests that write to a closed pipe or socket must see EPIPE, not die.
    std::signal(SIGPIPE, SIG_IGN);
    ::testing::InitGoogleTest(&argc, argv);
#ifdef TARVO_TEST_WITH_WIDGETS
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
#else
    // Below the window nothing needs a GUI application.
    QCoreApplication app(argc, argv);
#endif
    // A task error nobody awaited fails the test in which it surfaced.
    tarvo::setUnobservedTaskErrorHandler([](const QString &taskName, std::exception_ptr error) {
        ADD_FAILURE() << "task " << taskName.toStdString() << " failed and nobody awaited it: "
                      << tarvo::detail::describeError(error).toStdString();
    });
    return RUN_ALL_TESTS();
}
