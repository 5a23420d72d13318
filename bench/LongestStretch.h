#pragma once

#include "BusyStretchMeter.h"

#include "support/RunTask.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

// The longest stretch the main thread spent away from its event loop from
// `start` until `done` holds (a minute at most).
struct LongestStretch {
    double wallMilliseconds = 0;
    double cpuMilliseconds = 0;
    bool finished = false; // `done` held in time
};

inline LongestStretch measureLongestStretch(const std::function<void()> &start, const std::function<bool()> &done)
{
    BusyStretchMeter meter;
    start();
    const bool finished = tarvo::test::waitUntil(done, std::chrono::seconds(60));
    return {meter.longestMilliseconds(), meter.longestCpuMilliseconds(), finished};
}

// The printed lines: one run of the baseline work, then the longest
// stretch's CPU time against the budget and its wall time, each as a
// multiple of the baseline. Labels come padded for the columns.
struct StretchReportLabels {
    std::string baseline; // e.g. "one read of the progress file:   "
    std::string cpu;
    std::string wall;
    std::string baselineRun; // "x one parse"
    double budgetMilliseconds = 0;
    std::string budget; // "50 ms goal"
};

// Prints nothing unless the baseline and both stretches were measured. The
// mean, when given, follows the worst wall time.
inline void printStretchReport(const StretchReportLabels &labels, double baselineMs, std::optional<double> cpuMs,
                               std::optional<double> worstMs, std::optional<double> meanMs = std::nullopt)
{
    if (baselineMs <= 0 || !worstMs || !cpuMs)
        return;
    std::printf("\n%s%8.2f ms\n", labels.baseline.c_str(), baselineMs);
    std::printf("%s%8.2f ms  %6.3f %s  %s %s\n", labels.cpu.c_str(), *cpuMs, *cpuMs / baselineMs,
                labels.baselineRun.c_str(), *cpuMs < labels.budgetMilliseconds ? "under" : "OVER",
                labels.budget.c_str());
    std::printf("%s%8.2f", labels.wall.c_str(), *worstMs);
    if (meanMs)
        std::printf(" / %.2f", *meanMs);
    std::printf(" ms  %6.3f %s  (with the load of the machine)\n", *worstMs / baselineMs, labels.baselineRun.c_str());
}
