#pragma once

#include <QMap>
#include <QString>

namespace tarvo {

// Latency results of a running probe, node tag → whole milliseconds, kept in
// "latency_progress.json" in the support directory so the controller can
// show them while the probe still runs. Every access takes the file lock;
// every failure is swallowed (reads give the empty map). Any thread.
class LatencyProgressStore {
public:
    using Progress = QMap<QString, qint64>;

    LatencyProgressStore() = delete;

    static constexpr const char fileName[] = "latency_progress.json";
    // A larger file (or anything but a regular file) reads as the empty map.
    static constexpr qint64 maxFileBytes = 16LL * 1024 * 1024;

    // Replaces the file with `progress`; an empty map leaves it as it is.
    static void write(const Progress &progress);
    static Progress read();
    // Deletes the file (the lock file stays).
    static void clear();
};

} // namespace tarvo
