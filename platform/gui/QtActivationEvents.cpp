/*
 * Turns Qt's application state changes into applicationBecameActive, emitted only on the step from
 * not active to active. The state is read once at construction, so an application that is already
 * active emits nothing then. The SystemEvents object is held by reference and must outlive this
 * one.
 */
#include "platform/gui/QtActivationEvents.h"

#include "platform/SystemEvents.h"

#include <QGuiApplication>

namespace tarvo {

QtActivationEvents::QtActivationEvents(SystemEvents &events, QObject *parent) : QObject(parent), m_events(events)
{
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        m_active = QGuiApplication::applicationState() == Qt::ApplicationActive;
        connect(app, &QGuiApplication::applicationStateChanged, this,
                &QtActivationEvents::onApplicationStateChanged);
    }
}

void QtActivationEvents::onApplicationStateChanged(Qt::ApplicationState state)
{
    const bool active = state == Qt::ApplicationActive;
    if (active && !m_active)
        emit m_events.applicationBecameActive();
    m_active = active;
}

} // namespace tarvo
