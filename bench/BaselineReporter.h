#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <string>

// Prints as the console reporter does and keeps each benchmark's real time
// per iteration, so a program can print its ratios against the baseline
// measured in the same run.
class BaselineReporter : public benchmark::ConsoleReporter {
public:
    // Runs every benchmark the command line selects through this reporter.
    void runAll(int &argc, char **argv)
    {
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks(this);
        benchmark::Shutdown();
    }

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations <= 0 || run.error_occurred)
                continue;
            Result &r = m_results[baseName(run.benchmark_name())];
            r.seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
            for (const auto &[name, counter] : run.counters)
                r.counters[name] = counter.value;
        }
    }

    // Real seconds per iteration, by the name before any "/"; 0 when it did not run.
    double seconds(const std::string &name) const
    {
        const auto it = m_results.find(name);
        return it == m_results.end() ? 0.0 : it->second.seconds;
    }
    double milliseconds(const std::string &name) const { return seconds(name) * 1e3; }

    std::optional<double> counter(const std::string &name, const std::string &counterName) const
    {
        const auto it = m_results.find(name);
        if (it == m_results.end())
            return std::nullopt;
        const auto c = it->second.counters.find(counterName);
        return c == it->second.counters.end() ? std::nullopt : std::optional<double>(c->second);
    }

private:
    struct Result {
        double seconds = 0;
        std::map<std::string, double> counters;
    };
    static std::string baseName(const std::string &name) { return name.substr(0, name.find('/')); }
    std::map<std::string, Result> m_results;
};
