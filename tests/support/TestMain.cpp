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
    return RUN_ALL_TESTS();
}
