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
    virtual DaemonUninstallOutcome run(const QString &scriptPath) = 0;
};

} // namespace tarvo
