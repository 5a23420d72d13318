#pragma once

#include <chrono>

namespace tarvo {

// Every duration of the controller's flows. The defaults are the product's;
// tests scale them down and wait on signals, never on the clock.
struct Timings {
    // A connect still connecting after this is torn down.
    std::chrono::nanoseconds connectWatchdog = std::chrono::seconds(45);
    // The status banner clears this long after its latest message.
    std::chrono::nanoseconds statusInfoDismiss = std::chrono::seconds(3);
    // Activation and wake notices within this window give one alignment.
    std::chrono::nanoseconds deferredSessionAlign = std::chrono::milliseconds(150);
    // Latency progress file polling while a test runs.
    std::chrono::nanoseconds latencyProgressPoll = std::chrono::milliseconds(200);
    // Longest wait of an interrupting teardown for the cancelled operation
    // (the quit waits on past it, within its own limit, for one still
    // waiting on the daemon).
    std::chrono::nanoseconds quitTeardownWait = std::chrono::milliseconds(1500);
    std::chrono::nanoseconds teardownWait = std::chrono::seconds(2);
    // The quit's first status read waits at most this long (of the quit's
    // 10 s) before the stop is sent anyway.
    std::chrono::nanoseconds quitStopCheckBudget = std::chrono::seconds(2);
    // The same for the status reads of a teardown the user waits on (a
    // connect its watchdog gave up, an import's preparation): a daemon that
    // stopped answering holds neither the stop nor the idle window back.
    std::chrono::nanoseconds teardownStopCheckBudget = std::chrono::seconds(2);
    // A wake recovery that failed holds the next automatic one back this long
    // (monotonic time).
    double wakeRecoveryRetryHoldSeconds = 30.0;
    // Device-time hints of the availability check are spaced this far apart.
    double timeHintSpacingSeconds = 600.0;
    // The availability check's two HEAD requests.
    std::chrono::milliseconds availabilityWarmUpTimeout = std::chrono::seconds(2);
    std::chrono::milliseconds availabilityTimedTimeout = std::chrono::seconds(8);

    // ---- The window's animations ---------------------------------------
    // The status banner coming and going.
    std::chrono::milliseconds statusBannerAnimation = std::chrono::milliseconds(250);
    // The connection switch's knob sliding.
    std::chrono::milliseconds connectionSwitchAnimation = std::chrono::milliseconds(150);
};

} // namespace tarvo
