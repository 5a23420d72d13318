#pragma once

#include <QDBusConnection>
#include <QObject>

namespace tarvo {

class SystemEvents;

// Wake from sleep as logind announces it on the system bus: the Manager's
// PrepareForSleep(false) becomes SystemEvents::systemDidWake. Only the
// owner of "org.freedesktop.login1" is listened to, never another peer of
// the bus. No bus or no logind simply means no wake events.
class LogindWakeEvents : public QObject {
    Q_OBJECT
public:
    static constexpr const char service[] = "org.freedesktop.login1";
    static constexpr const char path[] = "/org/freedesktop/login1";
    static constexpr const char interface[] = "org.freedesktop.login1.Manager";
    static constexpr const char member[] = "PrepareForSleep";

    // On the system bus.
    explicit LogindWakeEvents(SystemEvents &events, QObject *parent = nullptr);
    // On `bus` (tests: a private bus standing in for the system bus).
    LogindWakeEvents(SystemEvents &events, const QDBusConnection &bus, QObject *parent = nullptr);

    bool isListening() const { return m_listening; }

private slots:
    void onPrepareForSleep(bool goingToSleep);

private:
    SystemEvents &m_events;
    bool m_listening = false;
};

} // namespace tarvo
