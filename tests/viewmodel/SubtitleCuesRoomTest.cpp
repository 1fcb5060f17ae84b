// The cues of subtitle sessions as an object of their own: when a cue edit is refused, what each
// edit hands the window (the new items, one undo step, the saved status, playback stopped), and
// the subtitle-edit copy made from the shown session as it stands or from the store owner's
// newest document, driven through its public interface with a workspace of the test's in place
// of the view model and a store in a temporary folder.

#include "EventLoopWait.h"
#include "ManualClock.h"
#include "RecordBuilders.h"

#include "model/SessionStore.h"
#include "model/TranscriptPersistenceWriter.h"
#include "viewmodel/SubtitleCues.h"
#include "viewmodel/SubtitleCuesWorkspace.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace voxlane::test {
namespace subtitle_cues_room_test {

// Holds the shown session the test gives it and records what the room asks of it.
class TestWorkspace final : public SubtitleCuesWorkspace
{
public:
    TestWorkspace(SessionStore &store, const Clock &clock) : writer(store, clock) {}

    bool isSignedIn() const override { return signedIn; }
    const std::optional<VoxlaneSession> &shownSession() const override { return shown; }
    const QList<TranscriptItem> &shownItems() const override { return items; }
    QList<TranscriptItem> shownItemsInOrder() const override
    {
        QList<TranscriptItem> sorted = items;
        std::stable_sort(sorted.begin(), sorted.end(), [](const TranscriptItem &a, const TranscriptItem &b) {
            return a.startMilliseconds < b.startMilliseconds;
        });
        return sorted;
    }
    bool isRecognitionRunning() const override { return recognising; }
    bool mayEditShownItems() const override { return !recognising; }

    void replaceShownItems(QList<TranscriptItem> replaced, TranscriptChange change,
                           const TranscriptSessionHistory::Change &undoStep, const QString &savedMessage) override
    {
        items = replaced;
        replacements.append({replaced, change, undoStep, savedMessage});
    }
    std::optional<QUuid> undoShownItemsEdit() override
    {
        ++undos;
        return std::nullopt;
    }
    void stopPlayback() override { ++playbackStops; }

    bool mayCopySession(const QUuid &) const override { return mayCopy; }
    TranscriptPersistenceWriter &storeOwner() override { return writer; }
    void saveAndRememberSession(const VoxlaneSession &session, SavedAndRemembered done) override
    {
        savedCopies.append(session);
        done(storeSuccess(), storeSuccess());
    }
    void showSavedNewSession(const VoxlaneSession &session, const SessionStoreStatus &) override
    {
        shownCopies.append(session.id);
    }

    void showStatus(const QString &text, ApplicationStatusKind) override { statuses.append(text); }
    void showErrorBannerOnSelectedSession(const QString &message) override { banners.append(message); }

    struct Replacement {
        QList<TranscriptItem> items;
        TranscriptChange change;
        TranscriptSessionHistory::Change undoStep;
        QString savedMessage;
    };

    TranscriptPersistenceWriter writer;
    bool signedIn = true;
    bool recognising = false;
    bool mayCopy = true;
    std::optional<VoxlaneSession> shown;
    QList<TranscriptItem> items;
    QList<Replacement> replacements;
    int undos = 0;
    int playbackStops = 0;
    QList<VoxlaneSession> savedCopies;
    QList<QUuid> shownCopies;
    QStringList statuses;
    QStringList banners;
};

class SubtitleCuesRoomTest : public ::testing::Test
{
protected:
    SubtitleCuesRoomTest() { EXPECT_TRUE(folder.isValid()); }

    // A media session of 10 s with utterances at 1.0-2.0 s and 2.5-3.5 s, held in the order
    // given (the second first: the held order is not the display order).
    VoxlaneSession mediaSession(VoxlaneSessionRole role)
    {
        VoxlaneSession session;
        session.id = QUuid::createUuid();
        session.title = QStringLiteral("会議");
        session.createdAt = clock.now();
        session.updatedAt = clock.now();
        session.sessionType = VoxlaneSessionType::media;
        session.sessionRole = role;
        session.state = VoxlaneSessionState::completed;
        session.durationMilliseconds = 10000;
        if (role == VoxlaneSessionRole::subtitle)
            session.subtitleMetadata = SubtitleSessionMetadata{QUuid::createUuid(), QUuid::createUuid()};
        session.transcripts = {utterance(2, QStringLiteral("えお"), 2500, 3500, clock.now()),
                               utterance(1, QStringLiteral("あいう"), 1000, 2000, clock.now())};
        return session;
    }

    void show(const VoxlaneSession &session)
    {
        workspace.shown = session;
        workspace.items = session.transcripts;
    }

    static QStringList texts(const QList<TranscriptItem> &items)
    {
        QStringList result;
        for (const TranscriptItem &item : items)
            result.append(item.displayText());
        return result;
    }

    QCoreApplication &application = coreApplication(); // first: the owner's answers post to its loop
    ManualClock clock;
    QTemporaryDir folder;
    SessionStore store{folder.path() + QStringLiteral("/sessions"), std::nullopt, false, clock};
    TestWorkspace workspace{store, clock};
    SubtitleCues room{SubtitleCues::Services{clock, store}, workspace};
    const QUuid first = uuid(1);  // 1.0-2.0 s, shown first
    const QUuid second = uuid(2); // 2.5-3.5 s
};

TEST_F(SubtitleCuesRoomTest, ACueEditIsRefusedUnlessSignedInOnAShownSubtitleSessionWhileNothingIsRecognised)
{
    const struct {
        const char *state;
        std::function<void()> make;
    } states[] = {
        {"signed out", [&] { workspace.signedIn = false; }},
        {"a recognition running", [&] { workspace.recognising = true; }},
        {"a source session shown", [&] { show(mediaSession(VoxlaneSessionRole::source)); }},
        {"no session shown", [&] { workspace.shown.reset(); }},
    };
    const struct {
        const char *edit;
        std::function<std::optional<QUuid>()> make;
    } edits[] = {
        {"drag", [&] { room.saveTiming(first, 900, 2200); return std::optional<QUuid>(); }},
        {"reset", [&] { room.resetTiming({first}); return std::optional<QUuid>(); }},
        {"split", [&] { return room.performEditAction(SubtitleEditAction::split(1), first); }},
        {"merge", [&] { return room.performEditAction(SubtitleEditAction::merge(), second); }},
        {"delete", [&] { return room.performEditAction(SubtitleEditAction::remove(), first); }},
    };
    for (const auto &state : states) {
        for (const auto &edit : edits) {
            SCOPED_TRACE(std::string(state.state) + ", " + edit.edit);
            workspace.replacements.clear();
            show(mediaSession(VoxlaneSessionRole::subtitle));
            workspace.signedIn = true;
            workspace.recognising = false;
            workspace.banners.clear();
            workspace.playbackStops = 0;
            state.make();
            const QList<TranscriptItem> before = workspace.items;
            EXPECT_FALSE(edit.make().has_value());
            EXPECT_TRUE(workspace.replacements.isEmpty());
            EXPECT_EQ(workspace.items, before);
            EXPECT_TRUE(workspace.banners.isEmpty()) << "refused without a word";
            EXPECT_EQ(workspace.playbackStops, 0);
        }
    }
    // The same edits in the allowed state each change the items (the table above is not empty
    // for want of a working edit).
    for (const auto &edit : edits) {
        SCOPED_TRACE(edit.edit);
        workspace.replacements.clear();
        show(mediaSession(VoxlaneSessionRole::subtitle));
        if (std::string(edit.edit) == "reset")
            room.saveTiming(first, 900, 2200);
        const qsizetype made = workspace.replacements.size();
        edit.make();
        EXPECT_EQ(workspace.replacements.size(), made + 1);
    }
}

TEST_F(SubtitleCuesRoomTest, EachEditHandsTheWindowTheNewItemsAsOneUndoStepFromTheHeldOnes)
{
    const QString cuesSaved = QStringLiteral("字幕の編集を保存しました");
    const struct {
        const char *edit;
        std::function<std::optional<QUuid>()> make;
        QStringList texts; // in display order
        QString savedMessage;
        bool stopsPlayback;
        bool focuses;
    } edits[] = {
        {"drag", [&] { room.saveTiming(first, 900, 2200); return std::optional<QUuid>(); },
         {QStringLiteral("あいう"), QStringLiteral("えお")}, QStringLiteral("字幕の開始・終了時間を保存しました"), false, false},
        {"split", [&] { return room.performEditAction(SubtitleEditAction::split(1), first); },
         {QStringLiteral("あ"), QStringLiteral("いう"), QStringLiteral("えお")}, cuesSaved, true, true},
        {"merge", [&] { return room.performEditAction(SubtitleEditAction::merge(), second); },
         {QStringLiteral("あいうえお")}, cuesSaved, true, true},
        {"delete", [&] { return room.performEditAction(SubtitleEditAction::remove(), first); },
         {QStringLiteral("えお")}, cuesSaved, true, true},
        {"confirm", [&] { room.confirmItem(second, QStringLiteral("えおか")); return std::optional<QUuid>(); },
         {QStringLiteral("あいう"), QStringLiteral("えおか")}, QStringLiteral("認識結果を確認済みにしました"), false, false},
    };
    for (const auto &edit : edits) {
        SCOPED_TRACE(edit.edit);
        workspace.replacements.clear();
        workspace.playbackStops = 0;
        show(mediaSession(VoxlaneSessionRole::subtitle));
        const QList<TranscriptItem> held = workspace.items;
        const std::optional<QUuid> focus = edit.make();
        ASSERT_EQ(workspace.replacements.size(), 1);
        const auto &replaced = workspace.replacements.first();
        EXPECT_EQ(texts(workspace.shownItemsInOrder()), edit.texts);
        EXPECT_EQ(replaced.savedMessage, edit.savedMessage);
        EXPECT_EQ(workspace.playbackStops, edit.stopsPlayback ? 1 : 0);
        EXPECT_EQ(focus.has_value(), edit.focuses);
        if (std::string(edit.edit) == "confirm") {
            // Only the confirmed item is the step, and the change names it.
            ASSERT_EQ(replaced.undoStep.before.size(), 1);
            EXPECT_EQ(replaced.undoStep.before.first(), held.first());
            EXPECT_EQ(texts(replaced.undoStep.after), QStringList{QStringLiteral("えおか")});
            EXPECT_TRUE(replaced.undoStep.after.first().confirmedAt.has_value());
            EXPECT_FALSE(replaced.change.isWhole);
        } else {
            // Undoing the step gives back the items as they were held, in their order.
            EXPECT_EQ(replaced.undoStep.before, held);
            EXPECT_EQ(replaced.undoStep.after, replaced.items);
        }
    }

    // A drag's second save with the same times changes nothing; a drag past the next cue and a
    // merge of the first cue are refused with the reason on the banner.
    workspace.replacements.clear();
    show(mediaSession(VoxlaneSessionRole::subtitle));
    room.saveTiming(first, 900, 2200);
    room.saveTiming(first, 900, 2200);
    EXPECT_EQ(workspace.replacements.size(), 1);
    EXPECT_EQ(room.timeAdjustedItemIDs(SubtitleEditAction::merge(), second), QList<QUuid>{first});
    EXPECT_TRUE(room.timeAdjustedItemIDs(SubtitleEditAction::remove(), first).isEmpty());
    workspace.banners.clear();
    room.saveTiming(first, 900, 2600);
    EXPECT_EQ(workspace.banners,
              QStringList{QStringLiteral("前の発話の終了、または次の発話の開始を越えて時間を延ばすことはできません。")});
    EXPECT_FALSE(room.performEditAction(SubtitleEditAction::merge(), first).has_value());
    EXPECT_EQ(workspace.banners.last(), QStringLiteral("結合する前の発話がありません。"));
    EXPECT_EQ(workspace.replacements.size(), 1);
    // The reset puts the recognised times back.
    room.resetTiming({first});
    ASSERT_EQ(workspace.replacements.size(), 2);
    EXPECT_EQ(workspace.shownItemsInOrder().first().startMilliseconds, 1000);
    EXPECT_EQ(room.performEditAction(SubtitleEditAction::undo(), first), std::nullopt);
    EXPECT_EQ(workspace.undos, 1) << "undo is the window's";
}

TEST_F(SubtitleCuesRoomTest, ACopyIsMadeFromTheShownSessionAsItStandsOrFromTheStoreOwnersNewestDocument)
{
    const SubtitleExportSettings settings;
    const auto cueTexts = [](const VoxlaneSession &copy) {
        QStringList result;
        for (const TranscriptItem &item : copy.transcripts)
            result.append(item.displayText());
        return result;
    };

    // Shown: the items as they stand on screen (an edit not yet saved included).
    VoxlaneSession shown = mediaSession(VoxlaneSessionRole::source);
    show(shown);
    workspace.shown->transcripts[1].text = QStringLiteral("あいうう");
    ASSERT_TRUE(room.createEditCopy(shown.id, settings));
    ASSERT_EQ(workspace.savedCopies.size(), 1);
    EXPECT_EQ(workspace.savedCopies.first().subtitleMetadata->sourceSessionID, shown.id);
    EXPECT_TRUE(cueTexts(workspace.savedCopies.first()).contains(QStringLiteral("あいうう")));
    EXPECT_EQ(workspace.shownCopies, QList<QUuid>{workspace.savedCopies.first().id});
    EXPECT_EQ(workspace.statuses, QStringList{QStringLiteral("字幕編集版を作成しました")});

    // Not shown: read on the store's owner, where an edit still waiting to be saved is written
    // first and is what the copy is made of.
    const VoxlaneSession other = mediaSession(VoxlaneSessionRole::source);
    ASSERT_TRUE(store.save(other).ok());
    VoxlaneSession edited = other;
    edited.transcripts[0].text = QStringLiteral("えおお");
    workspace.writer.scheduleEditSave(edited);
    ASSERT_TRUE(room.createEditCopy(other.id, settings));
    EXPECT_EQ(workspace.savedCopies.size(), 1) << "made once read";
    ASSERT_TRUE(waitUntil([&] { return workspace.savedCopies.size() == 2; }));
    EXPECT_TRUE(cueTexts(workspace.savedCopies.last()).contains(QStringLiteral("えおお")));
    EXPECT_EQ(store.loadSession(other.id).value().transcripts[0].text, QStringLiteral("えおお")) << "written first";

    // Refusals: at once (false) or once read (true), with the reason on the banner or, for a
    // session that is no source, without one.
    const VoxlaneSession missing = mediaSession(VoxlaneSessionRole::source);
    VoxlaneSession empty = mediaSession(VoxlaneSessionRole::source);
    empty.transcripts.clear();
    ASSERT_TRUE(store.save(empty).ok());
    VoxlaneSession importing = mediaSession(VoxlaneSessionRole::source);
    importing.state = VoxlaneSessionState::importing;
    const struct {
        const char *source;
        std::function<QUuid()> prepare;
        bool accepted;
        QString banner; // empty: none
    } refusals[] = {
        {"busy", [&] { workspace.mayCopy = false; return shown.id; }, false,
         QStringLiteral("処理中のセッションから字幕版は作成できません。")},
        {"a subtitle session shown", [&] { show(mediaSession(VoxlaneSessionRole::subtitle)); return workspace.shown->id; },
         false, QString()},
        {"a shown source being imported", [&] { show(importing); return importing.id; }, false,
         QStringLiteral("取り込み中のセッションから字幕版は作成できません。")},
        {"a stored source without utterances", [&] { return empty.id; }, true,
         QStringLiteral("字幕編集版を作成する認識結果がありません。")},
        {"a session the store does not have", [&] { return missing.id; }, true, QStringLiteral("字幕編集版を作成できません: ")},
    };
    for (const auto &refusal : refusals) {
        SCOPED_TRACE(refusal.source);
        workspace.mayCopy = true;
        workspace.banners.clear();
        show(shown);
        const qsizetype saved = workspace.savedCopies.size();
        const QUuid sourceID = refusal.prepare();
        EXPECT_EQ(room.createEditCopy(sourceID, settings), refusal.accepted);
        if (refusal.banner.isEmpty()) {
            processPendingEvents();
            EXPECT_TRUE(workspace.banners.isEmpty());
        } else {
            ASSERT_TRUE(waitUntil([&] { return !workspace.banners.isEmpty(); }));
            EXPECT_TRUE(workspace.banners.first().startsWith(refusal.banner)) << workspace.banners.first().toStdString();
        }
        EXPECT_EQ(workspace.savedCopies.size(), saved) << "nothing written";
    }
}

} // namespace subtitle_cues_room_test
} // namespace voxlane::test
