#pragma once

#include <QString>

#include <functional>

namespace tarvo {

// Process log lines ("[TarvoConnect] ...", "[GeoUpdate] ...") for the
// system log. Lines keep their bracketed tags. Safe from any thread. The
// entry installs the system log as the sink; without one, lines go to
// standard error.
class SystemLog {
public:
    using Sink = std::function<void(const QString &line)>;

    SystemLog() = delete;

    static void write(const QString &line);

    // Tests: sends every line to `sink` instead of the system log; an empty
    // sink restores the system log. Returns the sink that was installed.
    static Sink installSink(Sink sink);
};

} // namespace tarvo
