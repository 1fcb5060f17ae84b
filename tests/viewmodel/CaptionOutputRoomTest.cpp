// Caption output as an object of its own: which copy of a session it shows, what it keeps of a
// session no longer held, the read on the store's owner and the revision that announces it,
// driven through its public interface with a workspace of the test's in place of the view model,
// a store in a temporary folder and an account of the test's.

#include "EventLoopWait.h"
#include "ManualClock.h"
#include "TestUsageAccount.h"

#include "model/SessionStore.h"
#include "model/TranscriptPersistenceWriter.h"
#include "viewmodel/CaptionOutput.h"
#include "viewmodel/CaptionOutputWorkspace.h"
#include "viewmodel/UsageAccount.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace voxlane::test {
namespace caption_output_room_test {

// Holds the copies and titles the test gives it.
class TestWorkspace final : public CaptionOutputWorkspace
{
public:
    TestWorkspace(SessionStore &store, const Clock &clock) : writer(store, clock) {}

    std::optional<HeldCopy> heldCopy(const QUuid &sessionID) const override
    {
        if (!held || held->id != sessionID)
            return std::nullopt;
        return HeldCopy{&*held, &interimTexts};
    }
    std::optional<QString> listedTitle(const QUuid &sessionID) const override
    {
        const auto title = titles.constFind(sessionID);
        return title == titles.constEnd() ? std::nullopt : std::optional(*title);
    }
    TranscriptPersistenceWriter &storeOwner() override { return writer; }

    TranscriptPersistenceWriter writer;
    std::optional<VoxlaneSession> held;
    QHash<QUuid, QString> interimTexts;
    QHash<QUuid, QString> titles;
};

class CaptionOutputRoomTest : public ::testing::Test
{
protected:
    CaptionOutputRoomTest()
    {
        EXPECT_TRUE(folder.isValid());
        QObject::connect(&room, &CaptionOutput::revisionChanged, [this] { ++announcements; });
    }

    VoxlaneSession session(const QString &title, const QStringList &texts)
    {
        VoxlaneSession made;
        made.id = QUuid::createUuid();
        made.title = title;
        made.createdAt = clock.now();
        made.updatedAt = clock.now();
        made.inputs = {microphone};
        qint64 start = 0;
        for (const QString &text : texts) {
            TranscriptItem item;
            item.id = QUuid::createUuid();
            item.inputID = microphone.id;
            item.text = text;
            item.recognitionStartedAt = clock.now();
            item.startMilliseconds = start;
            item.endMilliseconds = start + 1000;
            item.createdAt = clock.now();
            start += 1000;
            made.transcripts.append(item);
        }
        return made;
    }

    static QStringList texts(const std::optional<CaptionOutputSnapshot> &snapshot)
    {
        QStringList result;
        if (snapshot) {
            for (const CaptionOutputItem &item : snapshot->items)
                result.append(item.isInterim ? QStringLiteral("(interim) ") + item.text : item.text);
        }
        return result;
    }

    // Asks until the read the first ask started has been answered.
    std::optional<CaptionOutputSnapshot> snapshotAfterRead(const QUuid &sessionID)
    {
        EXPECT_FALSE(room.snapshot(sessionID).has_value());
        EXPECT_TRUE(room.isReading(sessionID));
        EXPECT_TRUE(waitUntil([&] { return !room.isReading(sessionID); }));
        return room.snapshot(sessionID);
    }

    QCoreApplication &application = coreApplication(); // first: the read's answer posts to its loop
    ManualClock clock;
    QTemporaryDir folder;
    SessionStore store{folder.path() + QStringLiteral("/sessions"), std::nullopt, false, clock};
    TestWorkspace workspace{store, clock};
    TestUsageAccount account;
    CaptionOutput room{CaptionOutput::Services{store, account}, workspace};
    InputConfiguration microphone{[] {
        InputConfiguration input;
        input.id = QUuid::createUuid();
        input.recognitionLanguage = RecognitionLanguage::english;
        input.label = QStringLiteral("マイク");
        return input;
    }()};
    int announcements = 0;
};

TEST_F(CaptionOutputRoomTest, ASessionHeldNowhereIsReadOnceAndItsAnswerIsKeptAndAnnouncedOnce)
{
    const VoxlaneSession stored = session(QStringLiteral("会議"), {QStringLiteral("one"), QStringLiteral("two")});
    ASSERT_TRUE(store.save(stored).ok());

    EXPECT_FALSE(room.snapshot(stored.id).has_value());
    EXPECT_FALSE(room.snapshot(stored.id).has_value()) << "asked again while it is read";
    EXPECT_TRUE(room.isReading(stored.id));
    ASSERT_TRUE(waitUntil([&] { return !room.isReading(stored.id); }));
    processPendingEvents();
    EXPECT_EQ(announcements, 1) << "one read, one answer";
    EXPECT_EQ(room.revision(), 1u);

    // Kept: shown at once from now on, under the title the list gives it.
    auto snapshot = room.snapshot(stored.id);
    EXPECT_FALSE(room.isReading(stored.id));
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(snapshot->title, QStringLiteral("会議"));
    EXPECT_EQ(texts(snapshot), (QStringList{QStringLiteral("one"), QStringLiteral("two")}));
    workspace.titles.insert(stored.id, QStringLiteral("改名した会議"));
    snapshot = room.snapshot(stored.id);
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(snapshot->title, QStringLiteral("改名した会議"));
    EXPECT_EQ(announcements, 1);

    // Gone from the store since: none, and not read again.
    ASSERT_TRUE(store.deleteSession(stored.id).ok());
    EXPECT_FALSE(room.snapshot(stored.id).has_value());
    EXPECT_FALSE(room.isReading(stored.id));

    // Signed out: none for any session, nothing read.
    const VoxlaneSession other = session(QStringLiteral("別"), {QStringLiteral("three")});
    ASSERT_TRUE(store.save(other).ok());
    account.accountID.reset();
    EXPECT_FALSE(room.isSignedIn());
    EXPECT_FALSE(room.snapshot(other.id).has_value());
    EXPECT_FALSE(room.isReading(other.id));
}

TEST_F(CaptionOutputRoomTest, AnAnswerReadForAnAccountNoLongerSignedInIsDroppedAndTheSessionReadAgain)
{
    const VoxlaneSession stored = session(QStringLiteral("会議"), {QStringLiteral("one")});
    ASSERT_TRUE(store.save(stored).ok());

    EXPECT_FALSE(room.snapshot(stored.id).has_value());
    account.accountID = QStringLiteral("user-other"); // before the answer comes back
    ASSERT_TRUE(waitUntil([&] { return !room.isReading(stored.id); }));
    processPendingEvents();
    EXPECT_EQ(announcements, 0) << "nothing kept for the other account";

    // Asked for the account now signed in: read again, and kept for it.
    const auto snapshot = snapshotAfterRead(stored.id);
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(texts(snapshot), QStringList{QStringLiteral("one")});
    EXPECT_EQ(announcements, 1);

    // What was kept for one account is not shown to the next: read again for it.
    account.accountID = QStringLiteral("user-third");
    EXPECT_FALSE(room.snapshot(stored.id).has_value());
    EXPECT_TRUE(room.isReading(stored.id));
    ASSERT_TRUE(waitUntil([&] { return !room.isReading(stored.id); }));
}

TEST_F(CaptionOutputRoomTest, AHeldCopyIsKeptWithoutItsInterimTextAndANewerDocumentReplacesItOnlyOnceNotHeld)
{
    VoxlaneSession live = session(QStringLiteral("ライブ"), {QStringLiteral("said")});
    workspace.held = live;
    workspace.interimTexts.insert(microphone.id, QStringLiteral("saying"));

    // Held: the copy with its interim item, nothing read.
    EXPECT_EQ(texts(room.snapshot(live.id)), (QStringList{QStringLiteral("said"), QStringLiteral("(interim) saying")}));
    EXPECT_FALSE(room.isReading(live.id));

    // A newer document while it is held changes nothing: the held copy is the freshest.
    VoxlaneSession written = live;
    written.transcripts.first().text = QStringLiteral("written");
    room.keepDocument(written);
    EXPECT_EQ(texts(room.snapshot(live.id)), (QStringList{QStringLiteral("said"), QStringLiteral("(interim) saying")}));

    // Held no more: what was kept, without the interim text of the run that had it.
    workspace.held.reset();
    EXPECT_EQ(texts(room.snapshot(live.id)), QStringList{QStringLiteral("said")});
    EXPECT_FALSE(room.isReading(live.id));

    // Now a newer document replaces what is kept.
    room.keepDocument(written);
    EXPECT_EQ(texts(room.snapshot(live.id)), QStringList{QStringLiteral("written")});

    // A document of a session caption output never showed is not kept (it is read when asked for).
    const VoxlaneSession unseen = session(QStringLiteral("未表示"), {QStringLiteral("unseen")});
    room.keepDocument(unseen);
    EXPECT_FALSE(room.snapshot(unseen.id).has_value());
    EXPECT_TRUE(room.isReading(unseen.id));
    ASSERT_TRUE(waitUntil([&] { return !room.isReading(unseen.id); }));

    // A media session has no captions, held or not.
    VoxlaneSession media = session(QStringLiteral("取材"), {QStringLiteral("recorded")});
    media.sessionType = VoxlaneSessionType::media;
    workspace.held = media;
    EXPECT_FALSE(room.snapshot(media.id).has_value());
    workspace.held.reset();
    EXPECT_FALSE(room.snapshot(media.id).has_value());
    EXPECT_FALSE(room.isReading(media.id)) << "kept as none";
    EXPECT_EQ(announcements, 1) << "only the read announced";
}

} // namespace caption_output_room_test
} // namespace voxlane::test
