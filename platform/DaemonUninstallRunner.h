#pragma once

#include "platform/DaemonUninstallOutcome.h"

#include <QString>

namespace tarvo {

// Runs the network-service removal script with administrator rights. Blocks
// its thread until the run ends (the authentication prompt waits for the
// user), so callers run it as detached work, never on the main thread.
// Never throws: every failure is a `failed` outcome with a text to show.
class DaemonUninstallRunner {
public:
    virtual ~DaemonUninstallRunner() = default;
    // Whether the script may be run at all; a refusal reads as a missing
    // payload. By default: a regular file is there.
    virtual bool isRunnable(const QString &scriptPath) const;
    virtual DaemonUninstallOutcome run(const QString &scriptPath) = 0;
};

} // namespace tarvo
