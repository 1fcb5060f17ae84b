#pragma once

#include "model/Clock.h"
#include "model/ClockTimer.h"
#include "recognition/ACPRecognitionHandlers.h"
#include "recognition/AudioChunkQueue.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>

#include <functional>
#include <mutex>
#include <vector>


namespace voxlane {

class ACPRecognitionClient;

// Stands between capture and one recognition client: capture threads hand it chunks without ever
// waiting for the network, and one drain at a time feeds them to the client in order. The queue
// holds at most 60 s of audio (1,920,000 bytes); past that the sender discards it, tells the run
// once, fails the client and takes nothing more, while recording goes on elsewhere.
//
// Threading: create it on the client's thread (it lives and drains there) and keep the client alive
// as long as the sender. enqueue() may be called from any thread, also from several at once; the
// order in which calls take the lock is the order of the queue. finish() is called on the sender's
// thread.
class BoundedACPAudioSender final : public QObject
{
    Q_OBJECT
public:
    BoundedACPAudioSender(ACPRecognitionClient *client, AudioOverflowHandler overflowHandler,
                          const Clock &clock = Clock::system(), QObject *parent = nullptr);
    ~BoundedACPAudioSender() override;

    // Returns at once. Empty chunks are ignored; chunks after an overflow or after finish() began are
    // dropped. The overflow handler is called on the calling thread.
    void enqueue(const QByteArray &chunk);

    // Stops accepting, waits up to 34 s for the queue to drain (failing the client when it does not),
    // then finishes the client; the completion follows when the client has closed.
    void finish(std::function<void()> completion = {});

private:
    enum class FinishState { NotRequested, WaitingForDrain, FinishingClient };

    void drain();
    void finishClient();

    QPointer<ACPRecognitionClient> m_client;
    AudioOverflowHandler m_overflowHandler;
    const Clock &m_clock;

    std::mutex m_lock; // guards m_queue, m_isDraining, m_isAccepting, m_didReportOverflow
    AudioChunkQueue m_queue;
    bool m_isDraining = false; // a drain was started and has not yet found the queue empty
    bool m_isAccepting = true;
    bool m_didReportOverflow = false;

    // Sender's thread only: the finish() waiting for the drain.
    FinishState m_finishState = FinishState::NotRequested;
    std::vector<std::function<void()>> m_finishCompletions;
    ClockTimer *m_finishTimer = nullptr;
};

} // namespace voxlane
