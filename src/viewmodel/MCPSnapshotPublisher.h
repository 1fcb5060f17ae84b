#pragma once

#include <QObject>

#include <functional>

namespace voxlane {

// Watches the change signals of what the MCP snapshot shows and publishes the snapshot once per
// turn of the main event loop after any of them, however many changes that turn made: a live
// result that changes the session, the transcript, the summaries and the status line writes one
// snapshot, not four. Main thread.
class MCPSnapshotPublisher : public QObject
{
    Q_OBJECT
public:
    // `publish` makes and hands over the snapshot (it decides itself whether the bridge is on).
    explicit MCPSnapshotPublisher(std::function<void()> publish, QObject *parent = nullptr);

    // Every emission of the sender's signal asks for a publication.
    template<typename Sender, typename Signal>
    void observe(const Sender *sender, Signal signal)
    {
        connect(sender, signal, this, &MCPSnapshotPublisher::schedule);
    }
    // Asks for a publication at the next turn (once, however often it is asked before then).
    void schedule();

    // A publication waits for the next turn.
    bool isScheduled() const { return m_isScheduled; }
    // Publications made so far.
    quint64 publicationCount() const { return m_publicationCount; }

private:
    void publishScheduled();

    std::function<void()> m_publish;
    bool m_isScheduled = false;
    quint64 m_publicationCount = 0;
};

} // namespace voxlane
