#pragma once

#include <QObject>

class QSocketNotifier;

namespace tarvo {

// Turns SIGTERM and SIGINT into a Qt signal on the main thread (self-pipe), so
// that they take the same orderly quit as closing the window.
class TerminationSignalNotifier : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignalNotifier(QObject *parent = nullptr);
    ~TerminationSignalNotifier() override;

signals:
    void terminationRequested(int signalNumber);

private:
    void readSignal();
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace tarvo
