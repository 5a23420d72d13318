#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace tarvo {

// One blocking run of the daemon executable in its probe mode, collecting
// the result lines it prints. Runs on a worker thread.
class ProbeProcessRunner {
public:
    // The same map as the latency progress file holds.
    using Results = QMap<QString, qint64>;
    // Called with the whole map so far: after the first accepted result
    // line, then at most once per progress interval while lines come, and
    // once at the end with every result (when the last call did not have
    // them all). A zero interval calls it after every accepted line.
    using ProgressSink = std::function<void(const Results &)>;

    // A line longer than this without a line feed is dropped.
    static constexpr qsizetype maximumLineBytes = 1024 * 1024;
    // Most read from the pipe after the run was ended at its bound.
    static constexpr qsizetype maximumDrainBytes = 1024 * 1024;

    // Asks a run to end now, from any thread: the run then ends as it does
    // at its bound (the group killed, the process reaped). A run asked
    // before it starts starts nothing.
    class StopSignal {
    public:
        StopSignal();
        ~StopSignal();
        StopSignal(const StopSignal &) = delete;
        StopSignal &operator=(const StopSignal &) = delete;
        void request();
        bool isRequested() const;
        // Readable once requested.
        int descriptor() const { return m_fd; }

    private:
        int m_fd = -1;
    };

    // Starts `helperPath --probe requestPath` (standard output into a pipe,
    // standard error and input on the null device, in a process group of its
    // own) and reads until the end of its output or until `bound` passes;
    // past the bound the group is killed and the results so far count.
    // Never fails: a process that cannot start gives an empty map.
    static Results run(const QString &requestPath, const QString &helperPath, std::chrono::nanoseconds bound,
                       const ProgressSink &progress, const StopSignal *stop = nullptr,
                       std::chrono::nanoseconds progressInterval = std::chrono::nanoseconds::zero());

    // One output line as a result: a JSON object with "type" "result",
    // "success" true, "tag" a text and "delay" a whole number.
    static std::optional<std::pair<QString, qint64>> parseResultLine(const QByteArray &line);
};

} // namespace tarvo
