#pragma once

#include <QObject>

namespace tarvo {

class SystemEvents;

// The application becoming the active one (a window of ours took focus):
// QGuiApplication::applicationStateChanged to Qt::ApplicationActive becomes
// SystemEvents::applicationBecameActive, once per change.
class QtActivationEvents : public QObject {
    Q_OBJECT
public:
    explicit QtActivationEvents(SystemEvents &events, QObject *parent = nullptr);

    void onApplicationStateChanged(Qt::ApplicationState state);

private:
    SystemEvents &m_events;
    bool m_active = false;
};

} // namespace tarvo
