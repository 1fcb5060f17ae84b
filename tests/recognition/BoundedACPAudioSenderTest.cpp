/*
 * Checks the queue that buffers audio chunks and the sender that drains it into a recognition
 * client. Chunks go in through enqueue, wait in the queue until the event loop runs, and reach
 * either ACPStandin, whose recorded frames the tests compare, or a transport that never completes
 * a frame. Each test decides when draining may happen by running events or holding them back, and
 * when time passes by advancing a ManualClock, so limits and time-outs are met exactly without
 * real waiting. A sender is finished through a callback, which has to arrive even after an
 * overflow or a hung send.
 */
#include "RecognitionTestSupport.h"
#include "ManualClock.h"
#include "recognition/AudioChunkQueue.h"
#include "recognition/BoundedACPAudioSender.h"

#include <gtest/gtest.h>

#include <thread>

using namespace voxlane;
using namespace voxlane::test;

namespace {

const QString kOverflow = QStringLiteral("ACP: ACP送信待ちの音声が60秒を超えました。録音は継続します。");

// A connection that accepts the start but never completes the sending of an audio frame, as a
// connection whose peer has stopped reading does.
class HangingAudioTransport final : public ACPRecognitionTransport
{
public:
    // The completion of a frame is kept but not called, so the client sees a send still in
    // progress. Text messages complete normally, and the start and end messages get their answers,
    // which lets the client open and leaves only audio stuck.
    void send(const ACPTransportMessage &message, SendCompletion completion) override
    {
        if (message.type == ACPTransportMessage::Type::Binary) {
            m_hanging.push_back(std::move(completion));
            return;
        }
        // Queued, so that the completion runs after send has returned and the caller is not
        // re-entered in the middle of its own call.
        QMetaObject::invokeMethod(this, [completion] { completion(SendOutcome()); }, Qt::QueuedConnection);
        if (message.text.startsWith(QStringLiteral("s ")))
            answer(QStringLiteral("s"));
        else if (message.text == QStringLiteral("e"))
            answer(QStringLiteral("e"));
    }
    void receive(ReceiveCompletion completion) override
    {
        m_waiting = std::move(completion);
        deliver();
    }
    void close() override {}

private:
    void answer(const QString &text)
    {
        m_inbox.append(text);
        deliver();
    }
    // Pairs one waiting receive with one message. Both answer and receive call it, because either
    // the message or the request for it may come first; with one of them absent it does nothing.
    void deliver()
    {
        if (!m_waiting || m_inbox.isEmpty())
            return;
        Received received{ACPTransportMessage::makeText(m_inbox.takeFirst()), {}};
        // The exchange empties m_waiting before the completion runs, so a new receive made from
        // inside that completion is stored and not overwritten, and one receive gets just one
        // message.
        QMetaObject::invokeMethod(
            this, [completion = std::exchange(m_waiting, {}), received] { completion(received); }, Qt::QueuedConnection);
    }

    std::vector<SendCompletion> m_hanging;
    QStringList m_inbox;
    ReceiveCompletion m_waiting;
};

// Makes each chunk recognisable by its content: byte 0 holds the source, bytes 1 and 2 the index,
// low byte first. Index 300 gives 44 and 1; one byte alone would repeat after 256 chunks.
QByteArray numberedChunk(int source, int index)
{
    QByteArray chunk(320, '\0');
    chunk[0] = char(source);
    chunk[1] = char(index);
    chunk[2] = char(index >> 8);
    return chunk;
}

} // namespace

TEST(AudioChunkQueue, HandedOutChunksAreDroppedOnceTheyAreManyAndHalfTheList)
{
    struct Case {
        int entries;
        // The number of taken chunks at which the list shrinks, when both conditions hold. With
        // 400 entries half is reached at 200, so the count of 256 decides; with 1000 entries 256
        // comes first and half, 500, decides.
        int compactedAt;
    } cases[] = {{400, 256}, {1000, 500}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entries);
        AudioChunkQueue queue;
        for (int i = 0; i < c.entries; ++i)
            queue.append(numberedChunk(0, i));
        EXPECT_EQ(queue.bufferedBytes(), qint64(c.entries) * 320);
        for (int taken = 1; taken <= c.entries; ++taken) {
            const auto chunk = queue.takeNext();
            ASSERT_TRUE(chunk);
            ASSERT_EQ(*chunk, numberedChunk(0, taken - 1));
            // One chunk before the threshold nothing has moved yet: head counts the taken entries
            // while the list still has its full length.
            if (taken == c.compactedAt - 1) {
                EXPECT_EQ(queue.head(), size_t(taken));
                EXPECT_EQ(queue.storedCount(), size_t(c.entries));
            }
            if (taken == c.compactedAt) {
                EXPECT_EQ(queue.head(), 0u);
                EXPECT_EQ(queue.storedCount(), size_t(c.entries - c.compactedAt));
            }
        }
        EXPECT_EQ(queue.bufferedBytes(), 0);
        EXPECT_FALSE(queue.takeNext());
        // In the 400 case only 144 entries remain after shrinking at 256, too few to reach that
        // count again, yet the list must still end up empty.
        EXPECT_EQ(queue.storedCount(), 0u);
        EXPECT_EQ(queue.head(), 0u);
    }
}

TEST(BoundedACPAudioSender, SixtySecondsFitTheNextChunkOverflowsOnce)
{
    ACPStandin standin;
    ASSERT_TRUE(standin.start());
    ManualClock clock;
    ClientUnderTest test(standin.endpoint(), clock);
    test.start(QStringLiteral("K"), {}, 0, 0);
    ASSERT_TRUE(waitUntil([&] { return test.startCompleted; }));

    std::atomic<int> overflows = 0;
    BoundedACPAudioSender sender(test.client.get(), [&] { ++overflows; }, clock);
    // Nothing drains while this thread does not return to the event loop: 600 chunks of 3,200 bytes
    // make exactly 1,920,000 bytes.
    for (int i = 0; i < 600; ++i)
        sender.enqueue(pcmChunk(3200, char(i)));
    EXPECT_EQ(overflows, 0);
    // The limit is inclusive: the 600 chunks fit, and this one is the first beyond it. Later
    // chunks, even one of a single byte, must not raise the callback again.
    sender.enqueue(pcmChunk(3200, 'o'));
    EXPECT_EQ(overflows, 1);
    sender.enqueue(pcmChunk(3200, 'p'));
    sender.enqueue(pcmChunk(1, 'q'));
    EXPECT_EQ(overflows, 1);

    ASSERT_TRUE(waitUntil([&] { return test.client->isClosed(); }));
    bool finished = false;
    // Finishing must still call back although the overflow has already closed the client.
    sender.finish([&] { finished = true; });
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    EXPECT_EQ(overflows, 1);
    EXPECT_EQ(test.reports.connectionFailures, QStringList{kOverflow});
    EXPECT_EQ(test.reports.errors, QStringList{kOverflow});
    // The queued minute was discarded, not sent.
    EXPECT_TRUE(standin.framePayloads().isEmpty());
}

TEST(BoundedACPAudioSender, ChunksFromSeveralThreadsArriveInQueueOrder)
{
    ACPStandin standin;
    ASSERT_TRUE(standin.start());
    ManualClock clock;
    ClientUnderTest test(standin.endpoint(), clock);
    test.start(QStringLiteral("K"), {}, 0, 0);
    BoundedACPAudioSender sender(test.client.get(), [] { FAIL() << "no overflow expected"; }, clock);

    constexpr int kPerThread = 150;
    auto produce = [&sender](int source) {
        for (int i = 0; i < kPerThread; ++i) {
            sender.enqueue(numberedChunk(source, i));
            sender.enqueue(QByteArray()); // ignored
        }
    };
    // Together the threads queue 300 chunks of 320 bytes, 96,000 bytes, so the limit is out of
    // reach even if nothing drains meanwhile.
    std::thread first(produce, 1), second(produce, 2);
    // Meanwhile the drain runs here.
    QMap<QString, std::pair<int, int>> chunkByPayload;
    for (int source : {1, 2}) {
        for (int i = 0; i < kPerThread; ++i)
            chunkByPayload.insert(sha256Hex(numberedChunk(source, i)), {source, i});
    }
    // An expectation and not an assertion: returning here would destroy threads that are not
    // joined, which ends the whole process.
    EXPECT_TRUE(waitUntil([&] { return standin.framePayloads().size() >= 20; }));
    first.join();
    second.join();
    bool finished = false;
    sender.finish([&] { finished = true; });
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    // Chunks enqueued after finishing began are dropped.
    sender.enqueue(numberedChunk(3, 0));
    runEventsFor(std::chrono::milliseconds(50)); // for the late chunk to be sent

    const QStringList payloads = standin.framePayloads();
    ASSERT_EQ(payloads.size(), 2 * kPerThread);
    // The next index expected from each source; sources are 1 and 2, so slot 0 stays unused. How
    // the two threads interleave is left open, but within one source no chunk may be missing,
    // repeated or out of order.
    int next[3] = {0, 0, 0};
    for (const QString &payload : payloads) {
        ASSERT_TRUE(chunkByPayload.contains(payload));
        const auto [source, index] = chunkByPayload.value(payload);
        EXPECT_EQ(index, next[source]) << "source " << source;
        next[source] = index + 1;
    }
    EXPECT_EQ(standin.texts().last(), QStringLiteral("e"));
    EXPECT_TRUE(test.reports.errors.isEmpty());
}

TEST(BoundedACPAudioSender, FinishWithAnEmptyQueueFinishesTheClientAtOnce)
{
    ACPStandin standin;
    ASSERT_TRUE(standin.start());
    // Waits of the sender would take 34 s here: finishing must not wait for any.
    ManualClock clock;
    ClientUnderTest test(standin.endpoint(), clock);
    test.start(QStringLiteral("K"), {}, 0, 0);
    ASSERT_TRUE(waitUntil([&] { return test.startCompleted; }));
    BoundedACPAudioSender sender(test.client.get(), {}, clock);
    sender.enqueue(pcmChunk(3200, 'a'));
    ASSERT_TRUE(waitUntil([&] { return standin.framePayloads().size() == 1; }));
    bool finished = false;
    sender.finish([&] { finished = true; });
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    EXPECT_EQ(standin.texts().last(), QStringLiteral("e"));
}

TEST(BoundedACPAudioSender, FinishGivesUpOnSendsThatHang)
{
    ensureApplication();
    ManualClock clientClock; // the client's own 15 s send time-out stays far away
    // Two clocks, because the sender's 34 s wait is longer than the client's own send time-out. On
    // a shared clock the client would fail first and report something else.
    ManualClock senderClock;
    RecordedReports reports;
    ACPRecognitionClient client(reports.handlers(), clientClock, [] { return new HangingAudioTransport; });
    bool started = false;
    client.start(QStringLiteral("K"), {}, 0, 0, RecognitionLanguage::japanese, {},
                 [&](const std::optional<ACPFailure> &) { started = true; });
    ASSERT_TRUE(waitUntil([&] { return started; }));

    BoundedACPAudioSender sender(&client, {}, senderClock);
    for (int i = 0; i < 5; ++i)
        sender.enqueue(pcmChunk(3200, char(i)));
    bool finished = false;
    sender.finish([&] { finished = true; });
    ASSERT_EQ(senderClock.activeTimers(), 1);
    // One millisecond short of the limit, events are run so that a callback queued too early would
    // show; the last millisecond then has to trigger it.
    senderClock.advance(std::chrono::milliseconds(33999));
    processPendingEvents();
    EXPECT_FALSE(finished);
    senderClock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    const QString expected = QStringLiteral("ACP: 停止時の音声送信がタイムアウトしました。録音は保存します。");
    EXPECT_EQ(reports.errors, QStringList{expected});
    EXPECT_EQ(reports.connectionFailures, QStringList{expected});
    EXPECT_TRUE(client.isClosed());
}
