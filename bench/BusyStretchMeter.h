#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <ctime>

// A 1 ms precise heartbeat on the main thread: the longest gap between two
// beats is the longest stretch the thread spent away from its event loop.
class BusyStretchMeter {
public:
    BusyStretchMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 cpu = threadCpuNs();
            m_longestNs = std::max(m_longestNs, m_clock.nsecsElapsed());
            m_longestCpuNs = std::max(m_longestCpuNs, cpu - m_lastCpuNs);
            m_lastCpuNs = cpu;
            m_clock.restart();
        });
        m_lastCpuNs = threadCpuNs();
        m_clock.start();
        m_timer.start();
    }
    // Wall time between two beats: includes time the thread was not scheduled.
    double longestMilliseconds() const { return double(m_longestNs) / 1e6; }
    // The main thread's own CPU time between two beats: what it did.
    double longestCpuMilliseconds() const { return double(m_longestCpuNs) / 1e6; }

private:
    static qint64 threadCpuNs()
    {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    }
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longestNs = 0;
    qint64 m_longestCpuNs = 0;
    qint64 m_lastCpuNs = 0;
};
