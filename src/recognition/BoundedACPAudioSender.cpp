/*
 * Queues audio chunks from any thread and passes them one at a time to the client on the sender's
 * thread. enqueue() starts a drain only when none is running; each step then waits for the
 * client's sendAudio callback before taking the next chunk, until the queue is found empty.
 * finish() shuts the intake and finishes the client after that point or after a timeout.
 */
#include "BoundedACPAudioSender.h"

#include "recognition/ACPRecognitionClient.h"

#include "model/ClockTimer.h"

namespace voxlane {

namespace {

// 60 s of 16 kHz 16-bit mono audio; exactly this much may wait.
constexpr qint64 kQueueLimitBytes = 1'920'000;
// How long finishing waits for the queue to drain.
constexpr std::chrono::seconds kDrainTimeout{34};

} // namespace

BoundedACPAudioSender::BoundedACPAudioSender(ACPRecognitionClient *client, AudioOverflowHandler overflowHandler,
                                             const Clock &clock, QObject *parent)
    : QObject(parent), m_client(client), m_overflowHandler(std::move(overflowHandler)), m_clock(clock)
{
}

BoundedACPAudioSender::~BoundedACPAudioSender() = default;

void BoundedACPAudioSender::enqueue(const QByteArray &chunk)
{
    if (chunk.isEmpty())
        return;
    std::unique_lock lock(m_lock);
    if (!m_isAccepting)
        return;
    // The limit is inclusive: with 1,916,800 bytes waiting, a chunk of 3,200 still fits and the
    // next one overflows. A chunk already given to the client no longer counts.
    if (m_queue.bufferedBytes() + chunk.size() <= kQueueLimitBytes) {
        m_queue.append(chunk);
        if (m_isDraining)
            return;
        m_isDraining = true;
        lock.unlock();
        QMetaObject::invokeMethod(this, &BoundedACPAudioSender::drain, Qt::QueuedConnection);
        return;
    }
    if (m_didReportOverflow)
        return;
    m_isAccepting = false;
    m_didReportOverflow = true;
    m_queue.discardAll();
    // Released before the handler runs, so that the handler can call enqueue() without a deadlock.
    lock.unlock();
    if (m_overflowHandler)
        m_overflowHandler();
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_client)
                m_client->fail(ACPFailure::client(ACPClientError::server(ACPClientError::senderOverflowText)));
        },
        Qt::QueuedConnection);
}

void BoundedACPAudioSender::drain()
{
    std::optional<QByteArray> chunk;
    {
        std::lock_guard lock(m_lock);
        chunk = m_queue.takeNext();
        // Cleared under the same lock that saw the empty queue; otherwise a chunk appended in
        // between would count on a drain that has already stopped.
        if (!chunk)
            m_isDraining = false;
    }
    if (!chunk) {
        if (m_finishState == FinishState::WaitingForDrain)
            finishClient();
        return;
    }
    if (!m_client) {
        // Nobody to send to: the rest of the queue goes the same way.
        QMetaObject::invokeMethod(this, &BoundedACPAudioSender::drain, Qt::QueuedConnection);
        return;
    }
    // The callback may come after the sender is destroyed; the QPointer is null by then.
    QPointer<BoundedACPAudioSender> self(this);
    m_client->sendAudio(*chunk, [self] {
        if (self)
            self->drain();
    });
}

void BoundedACPAudioSender::finish(std::function<void()> completion)
{
    if (completion)
        m_finishCompletions.push_back(std::move(completion));
    switch (m_finishState) {
    case FinishState::WaitingForDrain:
        return;
    case FinishState::FinishingClient:
        finishClient(); // the client returns at once when it has closed, else when it closes
        return;
    case FinishState::NotRequested:
        break;
    }
    bool idle = false;
    {
        std::lock_guard lock(m_lock);
        m_isAccepting = false;
        // An empty queue is not enough: the last chunk may still be with the client, and
        // m_isDraining stays true until a later drain step finds nothing left.
        idle = m_queue.bufferedBytes() == 0 && !m_isDraining;
    }
    if (idle) {
        finishClient();
        return;
    }
    // Idle is reached when the drain has handed over its last chunk and finds the queue empty.
    m_finishState = FinishState::WaitingForDrain;
    m_finishTimer = m_clock.createTimer(this);
    connect(m_finishTimer, &ClockTimer::timeout, this, [this] {
        if (m_client)
            m_client->fail(ACPFailure::client(ACPClientError::server(ACPClientError::senderStopTimeoutText)));
        finishClient();
    });
    m_finishTimer->start(kDrainTimeout);
}

void BoundedACPAudioSender::finishClient()
{
    // Set first, so a drain that runs dry after the timeout does not finish the client a second
    // time.
    m_finishState = FinishState::FinishingClient;
    if (m_finishTimer) {
        m_finishTimer->stop();
        // Deleted later because this can run inside the timer's own timeout signal.
        m_finishTimer->deleteLater();
        m_finishTimer = nullptr;
    }
    // Takes the completions out, so a later finish() passes on only its own; copies of the
    // callable share this one list.
    auto completions = std::make_shared<std::vector<std::function<void()>>>(std::exchange(m_finishCompletions, {}));
    auto finished = [completions] {
        for (const auto &completion : *completions)
            completion();
    };
    if (m_client)
        m_client->finish(finished);
    else
        QMetaObject::invokeMethod(this, finished, Qt::QueuedConnection);
}

} // namespace voxlane
