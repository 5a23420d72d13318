/*
 * Default check that a non-empty path leads to a regular file.
 */
#include "platform/DaemonUninstallRunner.h"

#include <QFileInfo>

namespace tarvo {

bool DaemonUninstallRunner::isRunnable(const QString &scriptPath) const
{
    return !scriptPath.isEmpty() && QFileInfo(scriptPath).isFile();
}

} // namespace tarvo
