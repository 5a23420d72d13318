/*
 * Checks which outside events turn into SystemEvents signals: logind's message after sleep and the
 * application becoming active. The D-Bus tests start a message bus of their own and open several
 * named connections to it, so that one process can play logind, another peer and the application.
 * Each event source is built on a SystemEvents object, and a spy on that object counts what comes
 * through. The activation tests feed states in by hand and then use a real window.
 */
#include "platform/SystemEvents.h"
#include "platform/gui/QtActivationEvents.h"
#include "platform/linux/LogindWakeEvents.h"

#include "support/RunTask.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QGuiApplication>
#include <QWindow>

#include <gtest/gtest.h>

using namespace tarvo;

namespace {

// A private message bus standing in for the system bus, with logind played
// by a connection of the test that owns its name.
class PrivateBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            GTEST_SKIP() << "dbus-daemon is not installed";
        // The address is printed on descriptor 1, the pipe QProcess reads. --nofork keeps the
        // daemon a direct child, which TearDown can then end. The session configuration lets an
        // ordinary connection own logind's name, which the system bus would refuse.
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                        QStringLiteral("--print-address=1")});
        ASSERT_TRUE(m_daemon.waitForStarted());
        // Output can arrive in pieces, so this waits for a whole line. The assertion leaves the
        // loop if the daemon exits or stays silent for 30 seconds.
        while (!m_daemon.canReadLine())
            ASSERT_TRUE(m_daemon.waitForReadyRead(30'000)) << m_daemon.readAllStandardError().toStdString();
        address = QString::fromUtf8(m_daemon.readLine().trimmed());
        ASSERT_FALSE(address.isEmpty());
    }
    void TearDown() override
    {
        // Qt keeps named connections for the whole process, so a later test asking for "app" would
        // be handed the dead connection of this bus.
        for (const QString &name : m_names)
            QDBusConnection::disconnectFromBus(name);
        // After a skip the daemon was never started, and there is nothing to end.
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.terminate();
            m_daemon.waitForFinished();
        }
    }

    // Remembers the name so that TearDown can close the connection. Needs the address, so it works
    // only after SetUp.
    QDBusConnection connect(const QString &name)
    {
        m_names << name;
        return QDBusConnection::connectToBus(address, name);
    }

    // The argument is logind's: true before going to sleep, false after waking. The result says
    // only that the message was queued for sending, not that it was received.
    static bool emitPrepareForSleep(QDBusConnection &from, bool goingToSleep)
    {
        QDBusMessage signal = QDBusMessage::createSignal(QLatin1StringView(LogindWakeEvents::path),
                                                         QLatin1StringView(LogindWakeEvents::interface),
                                                         QLatin1StringView(LogindWakeEvents::member));
        signal << goingToSleep;
        return from.send(signal);
    }

    // Everything `from` sent before this call has reached `to`'s side.
    static void roundTrip(QDBusConnection &from, const QDBusConnection &to)
    {
        // The bus keeps the order of messages between two peers, so once this blocking call is
        // answered, earlier signals from the same sender have arrived too.
        QDBusMessage ping = QDBusMessage::createMethodCall(to.baseService(), QStringLiteral("/"),
                                                           QStringLiteral("org.freedesktop.DBus.Peer"),
                                                           QStringLiteral("Ping"));
        from.call(ping);
        // Arrival only queues the slot calls; the event loop has to run before a spy can count
        // them.
        test::drainEvents();
    }

    QString address;

private:
    QProcess m_daemon;
    QStringList m_names;
};

} // namespace

TEST_F(PrivateBus, WakeComesFromLogindsPrepareForSleepFalseOnly)
{
    QDBusConnection logind = connect(QStringLiteral("logind"));
    ASSERT_TRUE(logind.isConnected());
    // Owning this name is what sets the connection apart from the impostor, which sends the same
    // path, interface and member.
    ASSERT_TRUE(logind.registerService(QLatin1StringView(LogindWakeEvents::service)));
    QDBusConnection impostor = connect(QStringLiteral("impostor"));
    QDBusConnection app = connect(QStringLiteral("app"));

    SystemEvents events;
    LogindWakeEvents wake(events, app);
    ASSERT_TRUE(wake.isListening());
    QSignalSpy woke(&events, &SystemEvents::systemDidWake);

    // Another peer of the bus cannot fake a wake.
    ASSERT_TRUE(emitPrepareForSleep(impostor, false));
    // Without this wait, a wrongly accepted signal could still be under way when the genuine ones
    // are counted.
    roundTrip(impostor, app);

    ASSERT_TRUE(emitPrepareForSleep(logind, true));  // going to sleep: nothing
    ASSERT_TRUE(emitPrepareForSleep(logind, false)); // woke
    // Waits for at least one wake, then makes a round trip so that surplus signals can arrive
    // before the exact count. Accepting the impostor or the "true" message would give 2 or 3.
    ASSERT_TRUE(test::waitUntil([&] { return woke.count() >= 1; }));
    roundTrip(logind, app);
    EXPECT_EQ(woke.count(), 1);
}

TEST_F(PrivateBus, NoLogindOrNoBusMeansNoEventsAndNoError)
{
    SystemEvents events;
    QSignalSpy woke(&events, &SystemEvents::systemDidWake);
    QDBusConnection app = connect(QStringLiteral("app"));
    LogindWakeEvents onBusWithoutLogind(events, app);
    // Listening depends on the subscription, not on logind being there: nobody owns its name on
    // this bus, and the source still reports that it listens.
    EXPECT_TRUE(onBusWithoutLogind.isListening());

    const QDBusConnection nowhere = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                                  QStringLiteral("nowhere"));
    LogindWakeEvents withoutBus(events, nowhere);
    EXPECT_FALSE(withoutBus.isListening());
    // This connection was opened without the helper, so TearDown does not know its name and it is
    // closed by hand.
    QDBusConnection::disconnectFromBus(QStringLiteral("nowhere"));
    test::drainEvents();
    EXPECT_EQ(woke.count(), 0);
}

// Traced through the sequence: inactive gives nothing, active gives one, the repeated active gives
// nothing, hidden gives nothing and the next active gives the second.
TEST(ActivationEvents, BecomingActiveIsReportedOncePerChange)
{
    SystemEvents events;
    QtActivationEvents activation(events);
    QSignalSpy active(&events, &SystemEvents::applicationBecameActive);
    const Qt::ApplicationState sequence[] = {Qt::ApplicationInactive, Qt::ApplicationActive, Qt::ApplicationActive,
                                             Qt::ApplicationHidden,   Qt::ApplicationActive};
    for (const auto state : sequence)
        activation.onApplicationStateChanged(state);
    EXPECT_EQ(active.count(), 2);
}

TEST(ActivationEvents, AWindowOfOursTakingFocusIsReported)
{
    // The application state is shared by the tests of this process, and a signal needs a change.
    // If the application is already active, focusing a window would bring none and the wait would
    // fail.
    if (QGuiApplication::applicationState() == Qt::ApplicationActive)
        GTEST_SKIP() << "an earlier window already made the application active";
    SystemEvents events;
    QtActivationEvents activation(events);
    QSignalSpy active(&events, &SystemEvents::applicationBecameActive);
    QWindow window;
    window.resize(100, 100);
    window.show();
    window.requestActivate();
    ASSERT_TRUE(test::waitUntil([&] { return active.count() == 1; }));
}
