// The view model's transcript edits on a real store: text edits with undo and redo, the
// debounced background save, cue drags, split, merge and delete in a subtitle session,
// subtitle-edit copies, and archiving while an edit save is pending.

#include "ViewModelTestSupport.h"

#include "FileWriteCounter.h"
#include "model/StoredJson.h"
#include "model/TranscriptPersistenceWriter.h"

#include <functional>

namespace voxlane::test {
namespace {

// Opens a stored session in a launched view model, lets a test edit it, and compares the model's
// memory with what the store has on disk.
class EditingTest : public ViewModelTest
{
protected:
    const QString account = QStringLiteral("user-demo");

    TranscriptItem item(const QString &text, qint64 start, qint64 end)
    {
        TranscriptItem i = newUtterance(text, start, end, m_clock.now());
        // All utterances of a test name the same recording, as those of one media file do.
        i.recordingID = recordingID;
        return i;
    }

    // A media session with two utterances, stored and opened.
    MainViewModel &openSession(VoxlaneSessionRole role = VoxlaneSessionRole::source)
    {
        storeSignedInAccount(account);
        session = makeStoredSession(QStringLiteral("会議"), account, VoxlaneSessionType::media);
        session.durationMilliseconds = 10000;
        session.state = VoxlaneSessionState::completed;
        session.transcripts = {item(QStringLiteral("あいう"), 1000, 2000), item(QStringLiteral("えお"), 2500, 3500)};
        // The parent is saved before the child that names it. Its id is kept because the archive
        // test works on the parent while the child is shown.
        if (role == VoxlaneSessionRole::subtitle) {
            VoxlaneSession parent = makeStoredSession(QStringLiteral("元"), account, VoxlaneSessionType::media);
            EXPECT_TRUE(openStore(account)->save(parent).ok());
            session.sessionRole = role;
            session.subtitleMetadata = SubtitleSessionMetadata{parent.id, parent.id};
            parentID = parent.id;
        }
        // Saved before the launch, so that the view model finds the session when it starts.
        EXPECT_TRUE(openStore(account)->save(session).ok());
        MainViewModel &model = launchAndRestore();
        selectSessionAndWait(model, session.id);
        EXPECT_TRUE(model.activeSession() && model.activeSession()->id == session.id);
        return model;
    }

    VoxlaneSession stored(const QUuid &id)
    {
        // Reads through the store and not from the model, so a test has to let the waiting save
        // finish first, mostly with `settle`.
        auto loaded = openStore(account)->loadSession(id);
        EXPECT_TRUE(loaded.ok());
        return loaded.ok() ? loaded.value() : VoxlaneSession();
    }

    QString folderOf(const QUuid &id) const { return sessionsFolder() + u'/' + formatStoredUuid(id); }

    // The steps the Edit menu's undo can take back in the shown session (it walks them all back;
    // each step here focuses the item it changed).
    static int undoSteps(MainViewModel &model)
    {
        // Leaves the session with its edits taken back, so a test calls it as its last check.
        int steps = 0;
        while (model.applyTranscriptEdit(false))
            ++steps;
        return steps;
    }

    const QUuid recordingID = QUuid::createUuid();
    VoxlaneSession session;
    QUuid parentID;
};

TEST_F(EditingTest, EditKeepsTheRecognisedTextAndUndoRedoWalkIt)
{
    MainViewModel &model = openSession();
    const QUuid first = model.transcripts()[0].id;
    model.editTranscriptText({{first, QStringLiteral("あいうえ")}});
    settle(model);
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("認識結果の編集を保存しました"));
    TranscriptItem saved = stored(session.id).transcripts[0];
    // The recognised text stays in `text` and the correction goes into `edit`; `displayText` gives
    // the corrected one.
    EXPECT_EQ(saved.text, QStringLiteral("あいう"));
    ASSERT_TRUE(saved.edit.has_value());
    EXPECT_EQ(saved.edit->text, QStringLiteral("あいうえ"));

    // False undoes and true redoes; the result is the id of the utterance changed, or nothing when
    // there is no step left.
    EXPECT_EQ(model.applyTranscriptEdit(false), first);
    settle(model);
    // Undoing the first edit removes it altogether instead of storing an edit equal to the
    // recognised text.
    EXPECT_FALSE(stored(session.id).transcripts[0].edit.has_value());
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("字幕・本文の編集を取り消しました"));

    EXPECT_EQ(model.applyTranscriptEdit(true), first);
    settle(model);
    EXPECT_EQ(stored(session.id).transcripts[0].displayText(), QStringLiteral("あいうえ"));
    EXPECT_FALSE(model.applyTranscriptEdit(true).has_value()) << "nothing left to redo";

    // Confirming with the unchanged text sets only the confirmation, once.
    model.subtitleCues().confirmItem(first, QStringLiteral("あいうえ"));
    settle(model);
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("認識結果を確認済みにしました"));
    EXPECT_TRUE(stored(session.id).transcripts[0].confirmedAt.has_value());
    EXPECT_EQ(stored(session.id).transcripts[0].displayText(), QStringLiteral("あいうえ"));
    model.applyTranscriptEdit(false);
    EXPECT_FALSE(model.transcripts()[0].confirmedAt.has_value()) << "undo takes the confirmation back";
    // Puts the confirmation back, since the count of steps at the end includes it.
    model.applyTranscriptEdit(true);

    // Unchanged texts record nothing.
    model.editTranscriptText({{first, QStringLiteral("あいうえ")}, {QUuid::createUuid(), QStringLiteral("x")}});
    // Two steps: the text edit and the confirmation. The edit above adds none, as its first text
    // is the one already shown and its second id belongs to no utterance.
    EXPECT_EQ(undoSteps(model), 2);
}

TEST_F(EditingTest, FiftyRapidEditsAreWrittenOnceWithTheLastText)
{
    MainViewModel &model = openSession();
    const QUuid first = model.transcripts()[0].id;
    // Created after the session is open, so the writes of setting it up are not counted.
    FileWriteCounter writes(folderOf(session.id));
    for (int n = 1; n <= 50; ++n)
        model.editTranscriptText({{first, QStringLiteral("編集 %1").arg(n)}});
    settle(model);
    // Each edit comes before the quiet time of the last one is over, so the fifty share a single
    // save.
    EXPECT_EQ(writes.count(), 1);
    EXPECT_EQ(stored(session.id).transcripts[0].displayText(), QStringLiteral("編集 50"));
    // Fifty edits were made but only the last twenty can be undone, which leads back to "編集 30"
    // and not to the recognised text.
    EXPECT_EQ(undoSteps(model), 20) << "the history keeps the last twenty steps";
}

TEST_F(EditingTest, RenameWhileAnEditSaveIsPendingKeepsBoth)
{
    MainViewModel &model = openSession();
    model.editTranscriptText({{model.transcripts()[0].id, QStringLiteral("訂正")}});
    // Both changes end up in the same session file. A rename written from a copy without the edit,
    // or a late edit save with the old title, would lose one of them.
    model.renameSession(session.id, QStringLiteral("新しい名前"));
    settle(model);
    const VoxlaneSession onDisk = stored(session.id);
    EXPECT_EQ(onDisk.title, QStringLiteral("新しい名前"));
    EXPECT_EQ(onDisk.transcripts[0].displayText(), QStringLiteral("訂正"));
}

TEST_F(EditingTest, ReopeningASessionWhoseEditSaveWaitsShowsTheEdit)
{
    MainViewModel &model = openSession();
    const VoxlaneSession other = makeStoredSession(QStringLiteral("別"), account);
    ASSERT_TRUE(openStore(account)->save(other).ok());
    model.editTranscriptText({{model.transcripts()[0].id, QStringLiteral("訂正")}});
    selectSessionAndWait(model, other.id);
    // The waiting edit is written on the writer's thread first; the session opens after it.
    model.selectSession(session.id);
    // Selecting returns before the session is open, so the other one is still shown at this point.
    EXPECT_EQ(model.activeSession()->id, other.id);
    ASSERT_TRUE(waitUntil([&] { return model.activeSession()->id == session.id; }));
    EXPECT_EQ(model.sortedTranscripts()[0].displayText(), QStringLiteral("訂正"));
    // A second edit shows that the reopened session is complete: had it been read before the
    // waiting save, this save would put the old first utterance back on disk.
    model.editTranscriptText({{model.transcripts()[1].id, QStringLiteral("二つ目")}});
    settle(model);
    const VoxlaneSession onDisk = stored(session.id);
    EXPECT_EQ(onDisk.transcripts[0].displayText(), QStringLiteral("訂正"));
    EXPECT_EQ(onDisk.transcripts[1].displayText(), QStringLiteral("二つ目"));
}

TEST_F(EditingTest, FailedSaveKeepsTheEditsInMemoryAndSaysSo)
{
    MainViewModel &model = openSession();
    // The session file can no longer be replaced: a folder stands in its place.
    const QString file = folderOf(session.id) + "/session.json";
    // A folder of the same name makes the write fail whatever the rights of the user running the
    // test.
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_TRUE(QDir().mkpath(file));
    const QUuid first = model.transcripts()[0].id;
    model.editTranscriptText({{first, QStringLiteral("訂正")}});
    settle(model);
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("編集を一時保持しています"));
    ASSERT_TRUE(model.currentSessionBanner().has_value());
    // Only the beginning is compared, as the reason for the failure follows the colon.
    EXPECT_TRUE(model.currentSessionBanner()->message.startsWith(QStringLiteral("認識結果の編集を保存できません: ")))
        << model.currentSessionBanner()->message.toStdString();
    EXPECT_EQ(model.transcripts()[0].displayText(), QStringLiteral("訂正"));
    // The list shown and the active session's own list both have to keep the edit.
    EXPECT_EQ(model.activeSession()->transcripts[0].displayText(), QStringLiteral("訂正"));

    // Once the file can be written again, the next change saves the whole session.
    ASSERT_TRUE(QDir(file).removeRecursively());
    // Changes the second utterance only. The first one's edit reaches the disk because the save
    // writes the session as it is in memory, including what failed before.
    model.editTranscriptText({{model.transcripts()[1].id, QStringLiteral("二つ目")}});
    settle(model);
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("認識結果の編集を保存しました"));
    EXPECT_EQ(stored(session.id).transcripts[0].displayText(), QStringLiteral("訂正"));
}

// A change of account forced by the backend while an edit save waits: the sign-in's refresh is
// refused, which signs the account out without writing the shown session first. The edit is
// written in its own account by the waiting save itself (the store's owner writes it before the
// change of the store's account handed over afterwards), that save is never reported, and the undo
// history goes with the account: signed in again, the same session is shown with the edit read
// back from disk and nothing to undo.
TEST_F(EditingTest, AccountChangeWritesTheWaitingSaveUnreportedAndDropsTheHistory)
{
    MainViewModel &model = openSession();
    model.editTranscriptText({{model.transcripts()[0].id, QStringLiteral("訂正")}});
    // Without a save still waiting, the account change would have nothing to write and the checks
    // below would prove nothing.
    ASSERT_TRUE(model.transcriptPersistenceWriter().waitingDocument(session.id).has_value()) << "its save waits";
    QStringList statuses;
    // Connected before the sign-out and kept to the end, so a report of the save at any point in
    // between is caught.
    QObject::connect(&model.statusLine(), &StatusLine::changed, &model,
                     [&] { statuses.append(model.statusLine().text()); });

    // The backend no longer knows the refresh token and the access token has a minute left: the
    // next call to the backend refreshes it, is refused, and the account is signed out by force.
    backend().mergeState({{QStringLiteral("refreshTokens"), QJsonObject()}});
    // 3540 of the token's 3600 seconds pass, which leaves 60: not yet expired, but close enough to
    // be refreshed.
    m_clock.shiftDate(std::chrono::seconds(3600 - 60));
    const auto token =
        awaitResult<AccountFlowResult<QString>>([&](auto done) { model.account().validAccessToken(done); });
    EXPECT_FALSE(token.ok());
    ASSERT_FALSE(model.account().isAuthenticated());
    EXPECT_TRUE(statuses.contains(QStringLiteral("アカウントへの再ログインが必要です"))) << statuses.join(u'|').toStdString();
    ASSERT_TRUE(waitUntil([&] { return model.transcriptPersistenceWriter().isIdle(); })) << "due at once";
    settle(model);
    EXPECT_EQ(stored(session.id).transcripts[0].displayText(), QStringLiteral("訂正"));

    // Signed in again, the account shows the same session: the edit is there, its history is not.
    ASSERT_TRUE(signInThroughAccountSheet(model));
    // The test doesn't select the session; signing in again brings it back by itself.
    ASSERT_TRUE(waitUntil([&] { return model.activeSession() && model.activeSession()->id == session.id; }));
    EXPECT_EQ(model.transcripts()[0].displayText(), QStringLiteral("訂正"));
    EXPECT_FALSE(model.applyTranscriptEdit(false).has_value()) << "no history left to undo";
    settle(model);
    // Checked after another `settle`, so that a late report would be in the list as well.
    EXPECT_FALSE(statuses.contains(QStringLiteral("認識結果の編集を保存しました"))) << statuses.join(u'|').toStdString();
}

TEST_F(EditingTest, CueDragResetSplitMergeAndDelete)
{
    MainViewModel &model = openSession(VoxlaneSessionRole::subtitle);
    const QUuid first = model.sortedTranscripts()[0].id;
    const QUuid second = model.sortedTranscripts()[1].id;
    // No cue comes before the first one, so it may start at 0; it may last until the second one
    // starts at 2500.
    EXPECT_EQ(model.subtitleCues().timingEditRange(first), (subtitle_editing::MillisecondRange{0, 2500}));

    model.subtitleCues().saveTiming(first, 900, 2200);
    settle(model);
    TranscriptItem moved = stored(session.id).transcripts[0];
    EXPECT_EQ(moved.startMilliseconds, 900);
    ASSERT_TRUE(moved.subtitleTiming.has_value());
    EXPECT_EQ(moved.subtitleTiming->isTimeAdjusted, true);
    // The times before the drag are kept next to the new ones; the reset further down goes back to
    // them.
    EXPECT_EQ(moved.subtitleTiming->originalStartMilliseconds, 1000);
    EXPECT_EQ(moved.subtitleTiming->originalEndMilliseconds, 2000);
    // A merge on the second cue joins it to the one before, so the first cue's adjusted timing is
    // what is reported.
    EXPECT_EQ(model.subtitleCues().timeAdjustedItemIDs(SubtitleEditAction::merge(), second), QList<QUuid>{first});

    // 2600 lies past the second cue's start at 2500, so the change is refused with a banner.
    model.subtitleCues().saveTiming(first, 900, 2600);
    EXPECT_EQ(model.currentSessionBanner()->message,
              QStringLiteral("前の発話の終了、または次の発話の開始を越えて時間を延ばすことはできません。"));

    // Refused because the cue's timing is adjusted: the same call succeeds once `resetTiming` has
    // run.
    EXPECT_FALSE(model.subtitleCues().performEditAction(SubtitleEditAction::split(1), first).has_value());
    model.subtitleCues().resetTiming({first});
    settle(model);
    EXPECT_EQ(stored(session.id).transcripts[0].startMilliseconds, 1000);
    // The mark is cleared and not set to false, so a reset cue can't be told from one never moved
    // by this field.
    EXPECT_FALSE(stored(session.id).transcripts[0].subtitleTiming->isTimeAdjusted.has_value());

    const auto split = model.subtitleCues().performEditAction(SubtitleEditAction::split(1), first);
    ASSERT_TRUE(split.has_value());
    EXPECT_EQ(model.transcripts().size(), 3);
    // The id returned is that of the later half, which sorts right after the first cue.
    EXPECT_EQ(model.sortedTranscripts()[1].id, *split);
    const auto merged = model.subtitleCues().performEditAction(SubtitleEditAction::merge(), *split);
    ASSERT_TRUE(merged.has_value());
    // Merging the halves gives the three characters back with nothing put between them.
    EXPECT_EQ(model.sortedTranscripts()[0].text, QStringLiteral("あいう"));
    // The merged cue is now the first, so there is none before it to join.
    EXPECT_FALSE(model.subtitleCues().performEditAction(SubtitleEditAction::merge(), *merged).has_value());
    EXPECT_EQ(model.currentSessionBanner()->message, QStringLiteral("結合する前の発話がありません。"));

    const auto afterDelete = model.subtitleCues().performEditAction(SubtitleEditAction::remove(), second);
    // With the last cue gone, the focus goes to the cue before it, here the merged one.
    EXPECT_EQ(afterDelete, merged) << "the new last cue";
    settle(model);
    EXPECT_EQ(stored(session.id).transcripts.size(), 1);
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("字幕の編集を保存しました"));

    // Undo walks the cue edits back in one sequence.
    model.subtitleCues().performEditAction(SubtitleEditAction::undo(), second);
    EXPECT_EQ(model.transcripts().size(), 2);
}

TEST_F(EditingTest, SubtitleCopyIsOpenedAsAChildOfItsSource)
{
    MainViewModel &model = openSession();
    // Not settled on purpose: the copy is made while this edit has yet to be saved.
    model.editTranscriptText({{model.transcripts()[0].id, QStringLiteral("あいうえ")}});
    SubtitleExportSettings settings;
    // True only says that the work was accepted; the copy is there once the status line reports
    // it.
    ASSERT_TRUE(model.subtitleCues().createEditCopy(session.id, settings));
    // Stored off the main thread, then shown.
    ASSERT_TRUE(waitUntil([&] { return model.statusLine().text() == QStringLiteral("字幕編集版を作成しました"); }));
    ASSERT_TRUE(model.activeSession().has_value());
    const VoxlaneSession copy = *model.activeSession();
    EXPECT_EQ(copy.title, QStringLiteral("会議（字幕用）"));
    EXPECT_EQ(copy.subtitleMetadata->sourceSessionID, session.id);
    EXPECT_EQ(copy.subtitleSources->at(0).displayText(), QStringLiteral("あいうえ")) << "unsaved edits included";
    EXPECT_EQ(model.selectedSessionID(), copy.id);
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("字幕編集版を作成しました"));
    EXPECT_TRUE(sessionFileExists(copy.id));

    EXPECT_FALSE(model.subtitleCues().createEditCopy(copy.id, settings)) << "a subtitle session is no source";

    const VoxlaneSession empty = makeStoredSession(QStringLiteral("空"), account);
    ASSERT_TRUE(openStore(account)->save(empty).ok());
    // Taken from the model's list, which does not have the session just saved past it. The store
    // therefore holds one more, and a copy made by mistake would make it two.
    const qsizetype listed = model.sessionSummaries().size();
    // Not shown: read on the store's owner first, and refused once it has been read.
    EXPECT_TRUE(model.subtitleCues().createEditCopy(empty.id, settings));
    ASSERT_TRUE(waitUntil([&] { return model.currentSessionBanner().has_value(); }));
    EXPECT_EQ(model.currentSessionBanner()->message, QStringLiteral("字幕編集版を作成する認識結果がありません。"));
    EXPECT_EQ(openStore(account)->listSummaries().size(), listed + 1) << "nothing stored";
}

TEST_F(EditingTest, ArchivingSavesThePendingEditBeforeTheMarker)
{
    MainViewModel &model = openSession(VoxlaneSessionRole::subtitle);
    model.editTranscriptText({{model.transcripts()[0].id, QStringLiteral("訂正")}});
    std::optional<bool> result;
    // The parent is archived while its subtitle session is the one shown, with an edit waiting.
    // The edit has to be saved and another session opened as part of it.
    model.setSessionArchived(parentID, true, [&](bool changed) { result = changed; });
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(*result);
    // Read as soon as the result is in, without `settle`: the edit must already be on disk by
    // then.
    EXPECT_EQ(stored(session.id).transcripts[0].displayText(), QStringLiteral("訂正"));
    EXPECT_TRUE(QFile::exists(folderOf(parentID) + "/archived.json"));
    ASSERT_TRUE(model.activeSession().has_value());
    EXPECT_NE(model.activeSession()->id, session.id) << "another session is open";

    std::optional<bool> child;
    model.setSessionArchived(session.id, false, [&](bool changed) { child = changed; });
    // No wait here: the refusal calls back before `setSessionArchived` returns. A subtitle session
    // is archived only through its parent.
    EXPECT_EQ(child, false);
    EXPECT_EQ(model.currentSessionBanner()->message,
              QStringLiteral("認識・翻訳などの処理中はアーカイブを変更できません。親セッションから操作してください。"));
}

TEST_F(EditingTest, ArchiveIsUndoneWhenNothingElseCanBeOpened)
{
    MainViewModel &model = openSession();
    // No session can be made the shown one any more: the remembered-session file cannot be written.
    const QString remembered = sessionsFolder() + "/account-current-sessions.json";
    QFile::remove(remembered);
    // Same means as for a failed save: a folder where the file should be. The removal before it
    // isn't checked, as the file may not exist.
    ASSERT_TRUE(QDir().mkpath(remembered));
    std::optional<bool> result;
    model.setSessionArchived(session.id, true, [&](bool changed) { result = changed; });
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(*result);
    // The marker must not outlive the failed switch, or the session would be archived while still
    // listed.
    EXPECT_FALSE(QFile::exists(folderOf(session.id) + "/archived.json"));
    ASSERT_TRUE(model.currentSessionBanner().has_value());
    EXPECT_EQ(model.currentSessionBanner()->message,
              QStringLiteral("アーカイブを変更できません: 切り替え先を開けなかったため、アーカイブを取り消しました。"));
    EXPECT_TRUE(std::any_of(model.sessionSummaries().cbegin(), model.sessionSummaries().cend(),
                            [&](const SessionSummary &summary) { return summary.id == session.id; }));
}

TEST_F(EditingTest, ContentRevisionGrowsByOnePerChangeOfTheActiveSession)
{
    MainViewModel &model = openSession(VoxlaneSessionRole::subtitle);
    const QUuid first = model.sortedTranscripts()[0].id;
    const QUuid second = model.sortedTranscripts()[1].id;
    const struct {
        const char *change;
        // The rows build on each other: redo needs the undo, the reset needs the drag, and the
        // split needs a cue without adjusted timing. Opening the parent comes last, since the
        // others work on the subtitle session.
        std::function<void()> make;
    } changes[] = {
        {"an edit of two utterances", [&] { model.editTranscriptText({{first, QStringLiteral("一二三")}, {second, QStringLiteral("四五六")}}); }},
        {"undo", [&] { model.applyTranscriptEdit(false); }},
        {"redo", [&] { model.applyTranscriptEdit(true); }},
        {"confirmation", [&] { model.subtitleCues().confirmItem(first, QStringLiteral("一二三")); }},
        {"cue drag", [&] { model.subtitleCues().saveTiming(first, 900, 2200); }},
        {"timing reset", [&] { model.subtitleCues().resetTiming({first}); }},
        {"split", [&] { model.subtitleCues().performEditAction(SubtitleEditAction::split(1), first); }},
        {"rename", [&] {
             model.renameSession(session.id, QStringLiteral("改名"));
             // The rename reaches the active session later, so the row waits for it; otherwise its
             // change would be missed here or counted in the next row.
             ASSERT_TRUE(waitUntil([&] { return model.activeSession()->title == QStringLiteral("改名"); }));
         }},
        {"opening another session", [&] { selectSessionAndWait(model, parentID); }},
    };
    int activeChanges = 0;
    QObject::connect(&model, &MainViewModel::activeSessionChanged, &model, [&] { ++activeChanges; });
    for (const auto &row : changes) {
        SCOPED_TRACE(row.change);
        // Read after the `settle` of the row before, so nothing left over from it is counted.
        const quint64 before = model.mcpBridge().contentRevision();
        activeChanges = 0;
        row.make();
        EXPECT_EQ(activeChanges, 1);
        // One step up for the whole row, even where two utterances changed, and in line with the
        // single signal.
        EXPECT_EQ(model.mcpBridge().contentRevision(), before + 1);
        settle(model);
    }

    // Nothing that leaves the active session alone counts.
    const quint64 before = model.mcpBridge().contentRevision();
    model.statusLine().set(QStringLiteral("確認中"), ApplicationStatusKind::processing);
    // An id that no utterance has changes nothing, so neither this nor a status text may raise the
    // revision.
    model.editTranscriptText({{QUuid::createUuid(), QStringLiteral("ない発話")}});
    EXPECT_EQ(model.mcpBridge().contentRevision(), before);
}

} // namespace
} // namespace voxlane::test
