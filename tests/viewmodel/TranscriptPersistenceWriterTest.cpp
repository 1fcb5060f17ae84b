// The serial writer of edited sessions: a burst of edits costs one write of the newest document;
// saves outside the slot (a rename) build on the document still waiting, so neither change is
// lost; cancelled and superseded saves never write; store failures are reported with their text.
// Writes are counted with inotify on the real session folders.

#include "../model/SessionStoreTestSupport.h"

#include "TestClock.h"
#include "model/SessionStore.h"
#include "model/TranscriptPersistenceWriter.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <thread>

using namespace voxlane;
using namespace store_test;
using namespace std::chrono_literals;
using Outcome = TranscriptPersistenceResult::Outcome;

namespace {

QCoreApplication &coreApplication()
{
    static int argc = 1;
    static char name[] = "viewmodel_tests";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app =
        QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
    return *app;
}

// Counts completed atomic replacements of "session.json" in one session folder.
class SessionFileWrites
{
public:
    explicit SessionFileWrites(const QString &folder)
    {
        QDir().mkpath(folder);
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        EXPECT_GE(m_fd, 0);
        EXPECT_GE(inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_MOVED_TO | IN_CREATE), 0);
    }
    ~SessionFileWrites() { ::close(m_fd); }

    int count()
    {
        alignas(inotify_event) char buffer[4096];
        ssize_t length;
        while ((length = ::read(m_fd, buffer, sizeof buffer)) > 0) {
            for (char *p = buffer; p < buffer + length;) {
                const auto *event = reinterpret_cast<const inotify_event *>(p);
                if (event->len > 0 && std::strcmp(event->name, "session.json") == 0)
                    ++m_count;
                p += sizeof(inotify_event) + event->len;
            }
        }
        return m_count;
    }

private:
    int m_fd = -1;
    int m_count = 0;
};

class TranscriptPersistenceWriterTest : public ::testing::Test
{
protected:
    QCoreApplication &application = coreApplication();
    StoreFolders folders;
    // Real waits: the tests act on saves still waiting, which a shortened delay would let start
    // on a loaded machine. Each test waits at most one edit delay (400 ms).
    test::TestClock clock{1};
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

    // Runs the owner's event loop until the writer is idle and its reports have arrived.
    void settle()
    {
        bool idle = false;
        writer.whenIdle([&] { idle = true; });
        QDeadlineTimer deadline(10s);
        while (!idle && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_TRUE(idle);
        QCoreApplication::processEvents();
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
    SessionFileWrites writes(folder());
    QList<quint64> tickets;
    QElapsedTimer elapsed;
    elapsed.start();
    for (int n = 1; n <= 50; ++n)
        tickets.append(writer.scheduleEditSave(sessionWithText(QStringLiteral("編集 %1").arg(n))));
    EXPECT_EQ(writes.count(), 0) << "nothing is written before the delay";
    settle();
    EXPECT_GE(elapsed.elapsed(), clock.wait(TranscriptPersistenceWriter::editSaveDelay).count());

    EXPECT_EQ(writes.count(), 1);
    EXPECT_EQ(storedText(stored()), QStringLiteral("編集 50"));
    ASSERT_EQ(results.size(), 50);
    for (int n = 0; n < 49; ++n)
        EXPECT_EQ(resultOf(tickets[n])->outcome, Outcome::superseded) << n;
    const auto last = resultOf(tickets.last());
    EXPECT_EQ(last->outcome, Outcome::written);
    ASSERT_EQ(last->summaries.size(), 1);
    EXPECT_EQ(last->summaries[0].id, sessionID);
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
    settle();
    EXPECT_EQ(stored().value("title").toString(), QStringLiteral("新しい名前"));
    EXPECT_EQ(storedText(stored()), QStringLiteral("編集後"));
    EXPECT_EQ(resultOf(edit)->outcome, Outcome::superseded);
}

TEST_F(TranscriptPersistenceWriterTest, FailedOutsideSavePutsTheWaitingDocumentBack)
{
    const quint64 edit = writer.scheduleEditSave(sessionWithText(QStringLiteral("編集後")));
    const auto failed = writer.saveNow(sessionID, [](const std::optional<VoxlaneSession> &) {
        return SessionStoreStatus(SessionStoreError::fileSystem(QStringLiteral("disk full")));
    });
    EXPECT_FALSE(failed.ok());
    ASSERT_TRUE(writer.waitingDocument(sessionID).has_value());
    settle();
    EXPECT_EQ(storedText(stored()), QStringLiteral("編集後"));
    EXPECT_EQ(resultOf(edit)->outcome, Outcome::written);
}

TEST_F(TranscriptPersistenceWriterTest, ImmediateSaveOvertakesTheDelayAndCarriesTheNewestDocument)
{
    SessionFileWrites writes(folder());
    const quint64 edit = writer.scheduleEditSave(sessionWithText(QStringLiteral("編集後")));
    QElapsedTimer elapsed;
    elapsed.start();
    const quint64 relink = writer.save(sessionWithText(QStringLiteral("編集後"), QStringLiteral("取り込み後")));
    settle();
    EXPECT_LT(elapsed.elapsed(), 350);
    EXPECT_EQ(writes.count(), 1);
    EXPECT_EQ(stored().value("title").toString(), QStringLiteral("取り込み後"));
    EXPECT_EQ(resultOf(edit)->outcome, Outcome::superseded);
    EXPECT_EQ(resultOf(relink)->outcome, Outcome::written);
}

TEST_F(TranscriptPersistenceWriterTest, FlushMakesWaitingEditsDueAtOnce)
{
    const quint64 edit = writer.scheduleEditSave(sessionWithText(QStringLiteral("編集後")));
    QElapsedTimer elapsed;
    elapsed.start();
    writer.flushPending();
    settle();
    EXPECT_LT(elapsed.elapsed(), 350);
    EXPECT_EQ(resultOf(edit)->outcome, Outcome::written);
}

TEST_F(TranscriptPersistenceWriterTest, CancelledSavesNeverWrite)
{
    SessionFileWrites writes(folder());
    const quint64 edit = writer.scheduleEditSave(sessionWithText(QStringLiteral("編集後")));
    writer.cancelAll();
    EXPECT_TRUE(writer.isIdle());
    settle();
    EXPECT_EQ(writes.count(), 0);
    EXPECT_FALSE(QFileInfo::exists(folder() + "/session.json"));
    EXPECT_EQ(resultOf(edit)->outcome, Outcome::cancelled);
}

// The worker waits for a slot's due time while the owner drops the slots (cancelAll() or the
// destructor): the wait must not read the dropped slot. AddressSanitizer reports any such read.
TEST_F(TranscriptPersistenceWriterTest, DroppingSlotsWhileTheWorkerWaitsForThemIsSafe)
{
    for (int round = 0; round < 5; ++round) {
        writer.scheduleEditSave(sessionWithText(QStringLiteral("編集 %1").arg(round)));
        std::this_thread::sleep_for(20ms); // lets the worker reach its wait for the edit delay
        writer.cancelAll();
    }
    for (int round = 0; round < 5; ++round) {
        auto own = std::make_unique<TranscriptPersistenceWriter>(store, clock);
        own->scheduleEditSave(sessionWithText(QStringLiteral("破棄 %1").arg(round)));
        std::this_thread::sleep_for(20ms);
        own.reset();
    }
    settle();
    EXPECT_FALSE(QFileInfo::exists(folder() + "/session.json"));
}

TEST_F(TranscriptPersistenceWriterTest, StoreRefusalIsReportedWithItsError)
{
    VoxlaneSession foreign = sessionWithText(QStringLiteral("編集後"));
    foreign.ownerAccountID = QStringLiteral("B");
    const quint64 edit = writer.save(foreign);
    settle();
    const auto result = resultOf(edit);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->outcome, Outcome::failed);
    ASSERT_TRUE(result->error.has_value());
    EXPECT_EQ(result->error->kind(), SessionStoreError::Kind::accountAccessDenied);
    EXPECT_TRUE(result->summaries.isEmpty());
}

TEST_F(TranscriptPersistenceWriterTest, SessionsAreWrittenInTurnWithoutLosingEither)
{
    const QUuid otherID = uuid(2);
    VoxlaneSession other = makeTestSession(otherID, QStringLiteral("A"), QStringLiteral("別"));
    writer.scheduleEditSave(sessionWithText(QStringLiteral("一")));
    writer.scheduleEditSave(other);
    settle();
    EXPECT_EQ(storedText(stored()), QStringLiteral("一"));
    EXPECT_EQ(readObject(folders.root() + u'/' + uuidText(otherID) + "/session.json").value("title").toString(),
              QStringLiteral("別"));
}

} // namespace
