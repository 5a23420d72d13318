#pragma once

#include <QByteArrayView>
#include <QString>

#include <functional>

namespace tarvo {

// Removes the files a killed process left in `directory`: regular files of
// the user's own whose name `matches` and that no live owner holds under
// flock. Links are never followed, FIFOs never waited on, and a file is
// removed only while its name still points at the file that was checked.
// Returns how many were removed.
int removeUnheldFiles(const QString &directory, const std::function<bool(QByteArrayView name)> &matches);

} // namespace tarvo
