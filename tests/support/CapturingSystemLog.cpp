/*
 * Swaps a line-collecting sink into SystemLog for the object's lifetime, guards the lines with a
 * mutex, and reinstalls the former sink on destruction.
 */
#include "support/CapturingSystemLog.h"

namespace tarvo::test {

CapturingSystemLog::CapturingSystemLog()
{
    m_previous = SystemLog::installSink([this](const QString &line) {
        std::lock_guard lock(m_mutex);
        m_lines.append(line);
    });
}

CapturingSystemLog::~CapturingSystemLog()
{
    SystemLog::installSink(std::move(m_previous));
}

QStringList CapturingSystemLog::lines() const
{
    std::lock_guard lock(m_mutex);
    return m_lines;
}

} // namespace tarvo::test
