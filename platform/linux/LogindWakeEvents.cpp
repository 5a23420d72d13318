/*
 * Passes the end of a system sleep on to the program. The constructor subscribes the slot on the
 * given bus and records whether that worked; the slot emits on a SystemEvents object held by
 * reference, which must outlive this one.
 */
#include "platform/linux/LogindWakeEvents.h"

#include "platform/SystemEvents.h"

namespace tarvo {

LogindWakeEvents::LogindWakeEvents(SystemEvents &events, QObject *parent)
    : LogindWakeEvents(events, QDBusConnection::systemBus(), parent)
{
}

LogindWakeEvents::LogindWakeEvents(SystemEvents &events, const QDBusConnection &bus, QObject *parent)
    : QObject(parent), m_events(events)
{
    if (!bus.isConnected())
        return;
    // connect is not a const method; the copy refers to the same underlying connection.
    QDBusConnection connection(bus);
    m_listening = connection.connect(QLatin1StringView(service), QLatin1StringView(path),
                                     QLatin1StringView(interface), QLatin1StringView(member), this,
                                     SLOT(onPrepareForSleep(bool)));
}

void LogindWakeEvents::onPrepareForSleep(bool goingToSleep)
{
    if (!goingToSleep)
        emit m_events.systemDidWake();
}

} // namespace tarvo
