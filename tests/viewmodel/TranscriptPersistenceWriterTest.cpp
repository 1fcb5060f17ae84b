// The serial writer of edited sessions: a burst of edits costs one write of the newest document;
// saves outside the slot (a rename) build on the document still waiting, so neither change is
// lost; cancelled and superseded saves never write; store failures are reported with their text.
// Writes are counted with inotify on the real session folders.

#include "SessionStoreTestSupport.h"

#include "EventLoopWait.h"
#include "FileWriteCounter.h"
#include "ManualClock.h"
#include "TranscriptSaveWaits.h"
#include "model/SessionRevisions.h"
#include "model/SessionStore.h"
#include "model/TranscriptPersistenceWriter.h"

#include <QThread>

#include <condition_variable>
#include <memory>
#include <mutex>

using namespace voxlane;
using namespace store_test;
using namespace std::chrono_literals;
using Outcome = TranscriptPersistenceResult::Outcome;
using test::FileWriteCounter;

namespace {

class TranscriptPersistenceWriterTest : public ::testing::Test
{
protected:
    QCoreApplication &application = test::coreApplication();
    StoreFolders folders;
    test::ManualClock clock;
    SessionStore store{folders.root(), folders.legacyRoot(), true, clock};
    TranscriptPersistenceWriter writer{store, clock};
    QList<TranscriptPersistenceResult> results;
    const QUuid sessionID = uuid(1);

    void SetUp() override
    {
        ASSERT_STORE_OK(store.activateAccount(QStringLiteral("A")));
        QObject::connect(&writer, &TranscriptPersistenceWriter::finished,
                         [this](const TranscriptPersistenceResult &result) { results.append(result); });
    }

    QString folder() const { return folders.root() + u'/' + uuidText(sessionID); }
    QJsonObject stored() const { return readObject(folder() + "/session.json"); }

    VoxlaneSession sessionWithText(const QString &text, const QString &title = QStringLiteral("会議"))
    {
        VoxlaneSession session = makeTestSession(sessionID, QStringLiteral("A"), title);
        TranscriptItem item = makeItem(uuid(10), 0);
        item.text = text;
        session.transcripts = {item};
        return session;
    }


    // Lets the worker reach its wait for the next due save.
    void awaitWorkerWaiting() { ASSERT_TRUE(clock.waitForWaiters(1)); }
    // ... the one due `in` from now.
    void awaitWorkerWaitingFor(std::chrono::milliseconds in)
    {
        ASSERT_TRUE(test::waitUntil([&] { return clock.waitingThreads() == 1 && clock.nextDeadlineIn() == in; }));
    }

    std::optional<TranscriptPersistenceResult> resultOf(quint64 ticket) const
    {
        for (const auto &result : results)
            if (result.ticket == ticket)
                return result;
        return std::nullopt;
    }
};

QString storedText(const QJsonObject &document)
{
    return document.value("transcripts").toArray().at(0).toObject().value("text").toString();
}

TEST_F(TranscriptPersistenceWriterTest, BurstOfEditsIsWrittenOnceWithTheLastTextAfterTheDelay)
{
    FileWriteCounter writes(folder());
    QList<quint64> tickets;
    for (int n = 1; n <= 50; ++n)
        tickets.append(writer.scheduleEditSave(sessionWithText(QStringLiteral("編集 %1").arg(n))));
    awaitWorkerWaitingFor(TranscriptPersistenceWriter::editSaveDelay);
    clock.advance(TranscriptPersistenceWriter::editSaveDelay - 1ms);
    EXPECT_EQ(clock.waitingThreads(), 1) << "nothing is written before the delay";
    clock.advance(1ms);
    test::waitUntilWriterIdle(writer);

    EXPECT_EQ(writes.count(), 1);
    EXPECT_EQ(storedText(stored()), QStringLiteral("編集 50"));
    ASSERT_EQ(results.size(), 50);
    for (int n = 0; n < 49; ++n)
        EXPECT_EQ(resultOf(tickets[n])->outcome.value(), Outcome::superseded) << n;
    const auto last = resultOf(tickets.last());
    EXPECT_EQ(last->outcome.value(), Outcome::written);
    ASSERT_EQ(last->summaries.size(), 1);
    EXPECT_EQ(last->summaries[0].id, sessionID);
}

TEST_F(TranscriptPersistenceWriterTest, ContinuousEditingIsWrittenAtTheLatestAfterTheMaximumDelay)
{
    FileWriteCounter writes(folder());
    // An edit every 300 ms keeps moving the save on, but never past 2 s from the first one.
    for (int n = 1; n <= 6; ++n) {
        writer.scheduleEditSave(sessionWithText(QStringLiteral("編集 %1").arg(n)));
        awaitWorkerWaiting();
        clock.advance(300ms);
    }
    EXPECT_EQ(writes.count(), 0);
    writer.scheduleEditSave(sessionWithText(QStringLiteral("編集 7")));
    awaitWorkerWaitingFor(TranscriptPersistenceWriter::maximumEditSaveDelay - 6 * 300ms);
    clock.advance(TranscriptPersistenceWriter::maximumEditSaveDelay - 6 * 300ms - 1ms);
    EXPECT_EQ(clock.waitingThreads(), 1) << "written before the maximum delay";
    clock.advance(1ms);
    test::waitUntilWriterIdle(writer);
    EXPECT_EQ(writes.count(), 1);
    EXPECT_EQ(storedText(stored()), QStringLiteral("編集 7"));
}

TEST_F(TranscriptPersistenceWriterTest, RenameWhileAnEditWaitsKeepsBothOnDisk)
{
    ASSERT_STORE_OK(store.save(sessionWithText(QStringLiteral("認識"))));
    const quint64 edit = writer.scheduleEditSave(sessionWithText(QStringLiteral("編集後")));

    // A rename of the session as the stored file knows it, issued while the edit waits.
    const auto renamed = writer.saveNow(sessionID, [&](const std::optional<VoxlaneSession> &waiting) {
        EXPECT_TRUE(waiting.has_value());
        VoxlaneSession session = waiting ? *waiting : store.loadSession(sessionID).value();
        session.title = QStringLiteral("新しい名前");
        return store.save(session);
    });
    ASSERT_STORE_OK(renamed);
    // A later edit builds on the renamed session, as the view model's copy then holds it.
    clock.advance(TranscriptPersistenceWriter::editSaveDelay);
    test::waitUntilWriterIdle(writer);
    EXPECT_EQ(stored().value("title").toString(), QStringLiteral("新しい名前"));
    EXPECT_EQ(storedText(stored()), QStringLiteral("編集後"));
    EXPECT_EQ(resultOf(edit)->outcome.value(), Outcome::superseded);
}

// A change written outside the slot that the window's copy does not hold yet (a rename whose answer
// is still on its way): an edit handed over from that copy waits without it, and whoever reads the
// waiting document (a live start of the session) gets it as it will be written, with the change.
TEST_F(TranscriptPersistenceWriterTest, TheWaitingDocumentHoldsAChangeWrittenAfterItsBase)
{
    ASSERT_STORE_OK(store.save(sessionWithText(QStringLiteral("認識"))));
    SessionRevisions &revisions = SessionRevisions::of(writer);
    const auto rename = [](VoxlaneSession &document) { document.title = QStringLiteral("新しい名前"); };
    ASSERT_STORE_OK(writer.saveNow(sessionID, [&](const std::optional<VoxlaneSession> &) {
        VoxlaneSession session = store.loadSession(sessionID).value();
        rename(session);
        const SessionStoreStatus saved = store.save(session);
        revisions.recordChange(sessionID, rename);
        return saved;
    }));

    writer.scheduleEditSave(sessionWithText(QStringLiteral("編集後"))); // made from the copy without the rename
    const std::optional<VoxlaneSession> waiting = writer.waitingDocument(sessionID);
    ASSERT_TRUE(waiting.has_value());
    EXPECT_EQ(waiting->title, QStringLiteral("新しい名前"));
    EXPECT_EQ(waiting->transcripts.at(0).text, QStringLiteral("編集後"));

    clock.advance(TranscriptPersistenceWriter::editSaveDelay);
    test::waitUntilWriterIdle(writer);
    EXPECT_EQ(stored().value("title").toString(), QStringLiteral("新しい名前"));
    EXPECT_EQ(storedText(stored()), QStringLiteral("編集後"));
}

TEST_F(TranscriptPersistenceWriterTest, FailedOutsideSavePutsTheWaitingDocumentBack)
{
    const quint64 edit = writer.scheduleEditSave(sessionWithText(QStringLiteral("編集後")));
    const auto failed = writer.saveNow(sessionID, [](const std::optional<VoxlaneSession> &) {
        return SessionStoreStatus(SessionStoreError::fileSystem(QStringLiteral("disk full")));
    });
    EXPECT_FALSE(failed.ok());
    ASSERT_TRUE(writer.waitingDocument(sessionID).has_value());
    clock.advance(TranscriptPersistenceWriter::editSaveDelay);
    test::waitUntilWriterIdle(writer);
    EXPECT_EQ(storedText(stored()), QStringLiteral("編集後"));
    EXPECT_EQ(resultOf(edit)->outcome.value(), Outcome::written);
}

TEST_F(TranscriptPersistenceWriterTest, SaveOnTheWritersThreadBuildsOnTheWaitingEditAndAnswersInOrder)
{
    ASSERT_STORE_OK(store.save(sessionWithText(QStringLiteral("認識"))));
    const quint64 edit = writer.scheduleEditSave(sessionWithText(QStringLiteral("編集後")));
    QList<QString> events;
    const Qt::HANDLE callingThread = QThread::currentThreadId();
    Qt::HANDLE writingThread = nullptr;
    // A rename on the writer's thread (the clock stands still: the edit is not due by itself).
    writer.saveLater(
        sessionID,
        [&](const std::optional<VoxlaneSession> &waiting) {
            writingThread = QThread::currentThreadId();
            VoxlaneSession session = waiting ? *waiting : store.loadSession(sessionID).value();
            session.title = QStringLiteral("新しい名前");
            return store.save(session);
        },
        [&](const SessionStoreStatus &status) {
            EXPECT_TRUE(status.ok());
            events.append(QStringLiteral("renamed"));
        });
    // A second one that fails: the answer carries the error.
    writer.saveLater(
        sessionID,
        [](const std::optional<VoxlaneSession> &) {
            return SessionStoreStatus(SessionStoreError::fileSystem(QStringLiteral("disk full")));
        },
        [&](const SessionStoreStatus &status) {
            EXPECT_FALSE(status.ok());
            events.append(QStringLiteral("refused"));
        });
    writer.whenSessionSaved(sessionID, [&] { events.append(QStringLiteral("saved")); });
    EXPECT_TRUE(events.isEmpty()) << "answers come queued";
    ASSERT_TRUE(test::waitUntil([&] { return events.size() == 3; }));
    EXPECT_EQ(events, (QList<QString>{"renamed", "refused", "saved"}));
    EXPECT_NE(writingThread, callingThread);
    EXPECT_FALSE(writer.isSavingSession(sessionID));
    EXPECT_EQ(stored().value("title").toString(), QStringLiteral("新しい名前"));
    EXPECT_EQ(storedText(stored()), QStringLiteral("編集後"));
    EXPECT_EQ(resultOf(edit)->outcome.value(), Outcome::superseded);
}

// What a write on the writer's thread holds is let go of before it is answered: a session's copy
// in it shares the window's lists, and a list still shared when the answer is handled is copied
// whole by the window's next change of it (a live result after opening a long session).
TEST_F(TranscriptPersistenceWriterTest, WhatAWriteHoldsIsLetGoOfBeforeItIsAnswered)
{
    struct Events {
        std::mutex lock;
        std::condition_variable answeredChanged;
        bool answered = false;
        bool letGo = false;
        bool letGoBeforeAnswer = false;
    };
    const auto events = std::make_shared<Events>();
    // The last copy of what the write holds, when it goes, gives the answer a moment to come
    // first: let go of after the answer, it finds it there.
    struct Held {
        std::shared_ptr<Events> events;
        ~Held()
        {
            if (!events)
                return;
            std::unique_lock lock(events->lock);
            events->answeredChanged.wait_for(lock, 1s, [&] { return events->answered; });
            events->letGo = true;
        }
    };
    auto held = std::make_shared<Held>();
    held->events = events;
    writer.saveLater(
        sessionID,
        [held = std::move(held)](const std::optional<VoxlaneSession> &) { return storeSuccess(); },
        [events](const SessionStoreStatus &status) {
            EXPECT_TRUE(status.ok());
            std::lock_guard lock(events->lock);
            events->letGoBeforeAnswer = events->letGo;
            events->answered = true;
            events->answeredChanged.notify_all();
        });
    ASSERT_TRUE(test::waitUntil([&] {
        std::lock_guard lock(events->lock);
        return events->answered && events->letGo;
    }));
    EXPECT_TRUE(events->letGoBeforeAnswer);
}

TEST_F(TranscriptPersistenceWriterTest, WaitingForASessionMakesItsEditDueAndAnswersOnceItIsWritten)
{
    const quint64 edit = writer.scheduleEditSave(sessionWithText(QStringLiteral("編集後")));
    awaitWorkerWaiting();
    bool answered = false;
    writer.whenSessionSaved(sessionID, [&] { answered = true; });
    // With the clock standing still: the wait made the edit due.
    ASSERT_TRUE(test::waitUntil([&] { return answered; }));
    EXPECT_EQ(resultOf(edit)->outcome.value(), Outcome::written);
    EXPECT_EQ(storedText(stored()), QStringLiteral("編集後"));
    // Nothing of the session pending: answered at once, still queued.
    bool again = false;
    writer.whenSessionSaved(sessionID, [&] { again = true; });
    EXPECT_FALSE(again);
    ASSERT_TRUE(test::waitUntil([&] { return again; }));
}

TEST_F(TranscriptPersistenceWriterTest, ImmediateSaveOvertakesTheDelayAndCarriesTheNewestDocument)
{
    FileWriteCounter writes(folder());
    const quint64 edit = writer.scheduleEditSave(sessionWithText(QStringLiteral("編集後")));
    const quint64 relink = writer.save(sessionWithText(QStringLiteral("編集後"), QStringLiteral("取り込み後")));
    test::waitUntilWriterIdle(writer); // with the clock standing still
    EXPECT_EQ(writes.count(), 1);
    EXPECT_EQ(stored().value("title").toString(), QStringLiteral("取り込み後"));
    EXPECT_EQ(resultOf(edit)->outcome.value(), Outcome::superseded);
    EXPECT_EQ(resultOf(relink)->outcome.value(), Outcome::written);
}

TEST_F(TranscriptPersistenceWriterTest, FlushMakesWaitingEditsDueAtOnce)
{
    const quint64 edit = writer.scheduleEditSave(sessionWithText(QStringLiteral("編集後")));
    awaitWorkerWaiting();
    writer.flushPending();
    test::waitUntilWriterIdle(writer); // with the clock standing still
    EXPECT_EQ(resultOf(edit)->outcome.value(), Outcome::written);
}

TEST_F(TranscriptPersistenceWriterTest, CancelledSavesNeverWrite)
{
    FileWriteCounter writes(folder());
    const quint64 edit = writer.scheduleEditSave(sessionWithText(QStringLiteral("編集後")));
    writer.cancelAll();
    EXPECT_TRUE(writer.isIdle());
    clock.advance(TranscriptPersistenceWriter::maximumEditSaveDelay);
    test::waitUntilWriterIdle(writer);
    EXPECT_EQ(writes.count(), 0);
    EXPECT_FALSE(QFileInfo::exists(folder() + "/session.json"));
    EXPECT_EQ(resultOf(edit)->outcome.value(), Outcome::cancelled);
}

// The worker waits for a slot's due time while the owner drops the slots (cancelAll() or the
// destructor): the wait must not read the dropped slot. AddressSanitizer reports any such read.
TEST_F(TranscriptPersistenceWriterTest, DroppingSlotsWhileTheWorkerWaitsForThemIsSafe)
{
    for (int round = 0; round < 5; ++round) {
        writer.scheduleEditSave(sessionWithText(QStringLiteral("編集 %1").arg(round)));
        awaitWorkerWaiting();
        writer.cancelAll();
        ASSERT_TRUE(test::waitUntil([&] { return clock.waitingThreads() == 0; }));
    }
    for (int round = 0; round < 5; ++round) {
        auto own = std::make_unique<TranscriptPersistenceWriter>(store, clock);
        own->scheduleEditSave(sessionWithText(QStringLiteral("破棄 %1").arg(round)));
        awaitWorkerWaiting();
        own.reset();
    }
    clock.advance(TranscriptPersistenceWriter::maximumEditSaveDelay);
    test::waitUntilWriterIdle(writer);
    EXPECT_FALSE(QFileInfo::exists(folder() + "/session.json"));
}

TEST_F(TranscriptPersistenceWriterTest, StoreRefusalIsReportedWithItsError)
{
    VoxlaneSession foreign = sessionWithText(QStringLiteral("編集後"));
    foreign.ownerAccountID = QStringLiteral("B");
    const quint64 edit = writer.save(foreign);
    test::waitUntilWriterIdle(writer);
    const auto result = resultOf(edit);
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->outcome.ok());
    EXPECT_EQ(result->outcome.error().kind(), SessionStoreError::Kind::accountAccessDenied);
    EXPECT_TRUE(result->summaries.isEmpty());
}

TEST_F(TranscriptPersistenceWriterTest, SessionsAreWrittenInTurnWithoutLosingEither)
{
    const QUuid otherID = uuid(2);
    VoxlaneSession other = makeTestSession(otherID, QStringLiteral("A"), QStringLiteral("別"));
    writer.scheduleEditSave(sessionWithText(QStringLiteral("一")));
    writer.scheduleEditSave(other);
    clock.advance(TranscriptPersistenceWriter::editSaveDelay);
    test::waitUntilWriterIdle(writer);
    EXPECT_EQ(storedText(stored()), QStringLiteral("一"));
    EXPECT_EQ(readObject(folders.root() + u'/' + uuidText(otherID) + "/session.json").value("title").toString(),
              QStringLiteral("別"));
}

} // namespace
