#pragma once

#include <QObject>

class QSocketNotifier;

namespace voxlane {

// Turns SIGTERM, SIGINT and SIGHUP into a signal on the main thread. The signal handler only
// writes one byte into a pipe (safe in a signal handler); the main thread's event loop reads it.
// One instance per process; main thread only.
class TerminationSignals : public QObject
{
    Q_OBJECT

public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;
    bool isInstalled() const { return m_notifier != nullptr; }

signals:
    void terminationRequested(int signalNumber);

private:
    void readSignals();
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace voxlane
