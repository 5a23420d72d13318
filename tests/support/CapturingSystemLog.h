#pragma once

#include "platform/SystemLog.h"

#include <QStringList>

#include <mutex>

namespace tarvo::test {

// Collects every SystemLog line written while it exists (from any thread)
// instead of sending it to the system log.
class CapturingSystemLog {
public:
    CapturingSystemLog();
    ~CapturingSystemLog();
    CapturingSystemLog(const CapturingSystemLog &) = delete;
    CapturingSystemLog &operator=(const CapturingSystemLog &) = delete;

    QStringList lines() const;
    bool contains(const QString &line) const { return lines().contains(line); }

private:
    mutable std::mutex m_mutex;
    QStringList m_lines;
    SystemLog::Sink m_previous;
};

} // namespace tarvo::test
