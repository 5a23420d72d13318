/*
 * Checks how a connection state, the daemon's startup phase and a tunnel-active flag become one
 * display phase, and how that phase becomes the texts a user reads. resolve() combines the three
 * inputs, publicPhase() folds one phase into another for display, and the phase itself supplies
 * its title and button text. Phases are compared by value, so a date or message carried inside one
 * has to survive each step.
 */
#include "TarvoMacCore/TunnelMode.h"
#include "TarvoMacCore/TunnelSessionDisplayPresentation.h"
#include "TarvoMacCore/TunnelSessionDisplayResolver.h"

#include <gtest/gtest.h>

using namespace tarvo;
using Phase = TunnelSessionDisplayPhase;

// The connection state decides alone unless it is idle. For an idle state the other two inputs
// matter, and extensionReady needs both a ready startup and an active tunnel.
TEST(TunnelSessionDisplayResolver, DerivesPhaseFromStateAndDaemonReport)
{
    const ReferenceDate d(1234.5);
    struct Case {
        ConnectionState state;
        TunnelStartupPhase startup;
        bool tunnelActive;
        Phase expected;
    };
    // A failed startup under an idle connection still shows as idle, not as failed. The connected
    // rows carry the date d through, and the failed rows carry the message.
    const Case cases[] = {
        {ConnectionState::idle(), TunnelStartupPhase::ready, false, Phase::idle()},
        {ConnectionState::idle(), TunnelStartupPhase::preparing, true, Phase::idle()},
        {ConnectionState::idle(), TunnelStartupPhase::failed, true, Phase::idle()},
        {ConnectionState::idle(), TunnelStartupPhase::idle, true, Phase::idle()},
        {ConnectionState::idle(), TunnelStartupPhase::ready, true, Phase::extensionReady()},
        {ConnectionState::connected(d), TunnelStartupPhase::idle, false, Phase::proxyActive(d)},
        {ConnectionState::connected(d), TunnelStartupPhase::ready, true, Phase::proxyActive(d)},
        {ConnectionState::failed("m"), TunnelStartupPhase::ready, true, Phase::failed("m")},
        {ConnectionState::failed("m"), TunnelStartupPhase::idle, false, Phase::failed("m")},
        {ConnectionState::connecting(), TunnelStartupPhase::ready, true, Phase::connecting()},
        {ConnectionState::disconnecting(), TunnelStartupPhase::ready, true, Phase::disconnecting()},
    };
    for (const Case &c : cases) {
        // The streamed state, startup phase and flag identify the failing row.
        EXPECT_EQ(TunnelSessionDisplayResolver::resolve(c.state, c.startup, c.tunnelActive), c.expected)
            << c.state.caseName(c.state.kind()).toStdString() << " " << c.startup.rawValue().toStdString() << " "
            << c.tunnelActive;
    }
}

// Folds extensionReady into idle and passes the other phases through with what they carry, here
// the date 7 and the message "x".
TEST(TunnelSessionDisplayPresentation, HidesOnlyExtensionReady)
{
    EXPECT_EQ(TunnelSessionDisplayPresentation::publicPhase(Phase::extensionReady()), Phase::idle());
    const Phase unchanged[] = {Phase::idle(), Phase::connecting(), Phase::disconnecting(),
                               Phase::proxyActive(ReferenceDate(7)), Phase::failed("x")};
    for (const Phase &p : unchanged)
        EXPECT_EQ(TunnelSessionDisplayPresentation::publicPhase(p), p);
}

TEST(TunnelSessionDisplayPhase, FlagsEqualityAndTitles)
{
    EXPECT_FALSE(Phase::failed("x").isBusy());
    EXPECT_FALSE(Phase::extensionReady().isProxyActive());
    // A date of zero is still an active proxy, so the flag must follow the kind of phase and not
    // whether its date is nonzero.
    EXPECT_TRUE(Phase::proxyActive(ReferenceDate(0)).isProxyActive());
    EXPECT_TRUE(Phase::connecting().isBusy());
    EXPECT_TRUE(Phase::disconnecting().isBusy());
    // The date is part of equality: two active phases with different start dates are different
    // phases.
    EXPECT_NE(Phase::proxyActive(ReferenceDate(1)), Phase::proxyActive(ReferenceDate(2)));
    EXPECT_EQ(Phase::failed("same"), Phase::failed("same"));
    EXPECT_NE(Phase::idle(), Phase::extensionReady());

    struct Case {
        Phase phase;
        const char *title;
        const char *button;
    };
    // Title and button text are separate: a failed phase is titled "Connection Failed" while its
    // button reads "Connect", as for idle. The message "boom" appears in neither. extensionReady
    // reads the same as idle even without going through publicPhase.
    const Case cases[] = {
        {Phase::proxyActive(ReferenceDate(1)), "Connected", "Connected"},
        {Phase::failed("boom"), "Connection Failed", "Connect"},
        {Phase::connecting(), "Connecting", "Connecting..."},
        {Phase::disconnecting(), "Disconnecting", "Disconnecting..."},
        {Phase::idle(), "Not Connected", "Connect"},
        {Phase::extensionReady(), "Not Connected", "Connect"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.phase.title(), QString::fromLatin1(c.title));
        EXPECT_EQ(c.phase.connectionButtonTitle(), QString::fromLatin1(c.button));
    }
    EXPECT_EQ(TunnelMode(TunnelMode::rule).displayTitle(), QStringLiteral("Rule"));
    EXPECT_EQ(TunnelMode(TunnelMode::global).displayTitle(), QStringLiteral("Global"));
}
