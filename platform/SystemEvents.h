#pragma once

#include <QObject>

namespace tarvo {

// The system events the controller reacts to, gathered on one main-thread
// hub. The platform's sources (desktop activation, logind's wake signal, the
// open-files relaunch request) emit into it; tests emit the signals directly.
class SystemEvents : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    // The application became the active one (a window of ours got focus).
    void applicationBecameActive();
    // The machine woke from sleep.
    void systemDidWake();
    // Open files ran out and the process is being relaunched to recover.
    void openFilesExhaustedRelaunch();
};

} // namespace tarvo
