// What the window does for a session row and its confirmations: rename in place, archive and
// delete (forgetting everything the window remembers about a deleted session), the timing reset,
// the alerts' texts, the notice banner and the media file choosers' results.

#include "MainWindowState.h"

#include "model/SettingsWriter.h"
#include "model/StoredJson.h"
#include "viewmodel/MainViewModel.h"

#include <QPointer>
#include <QTimer>
#include <QUrl>

namespace voxlane {

namespace {

// Hours, minutes and seconds of two digits each; milliseconds are cut to whole seconds and
// negative times count as 0.
QString formatElapsedTime(qint64 milliseconds)
{
    // For example, 3,725,900 ms become 3725 s and then 01:02:05. Two digits are a minimum width,
    // so 100 hours print as 100:00:00.
    const qint64 seconds = std::max<qint64>(0, milliseconds / 1000);
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

// Tries in turn the current code if it is still offered, the first English entry, and the first
// entry of all. An empty list gives plain "en", so a caller has a code even before any languages
// are known.
QString chooseFormalTranslationLanguageCode(const QString &current, const QList<TranslationLanguage> &languages)
{
    if (!current.isEmpty() && std::any_of(languages.cbegin(), languages.cend(),
                                          [&](const TranslationLanguage &language) { return language.code == current; }))
        return current;
    const auto english = std::find_if(languages.cbegin(), languages.cend(), [](const TranslationLanguage &language) {
        // Compares the whole part before the first hyphen, ignoring case: "en-US" and "EN" match,
        // while a longer code that merely starts with "en" does not.
        return language.code.toLower().split(QLatin1Char('-')).first() == QLatin1String("en");
    });
    if (english != languages.cend())
        return english->code;
    return languages.isEmpty() ? QStringLiteral("en") : languages.first().code;
}

// ---- rename in place ----------------------------------------------------------------------------

void MainWindowState::setEditingSessionID(const std::optional<QUuid> &sessionID)
{
    // Stored before the signals, so a directly connected slot already reads the new ID.
    m_editingSessionID = sessionID;
    emit sidebarChanged();
    emit changed();
}

void MainWindowState::beginSessionRename(const SessionSummary &summary)
{
    // Refuses silently while sessions may not be modified, or while this one is being recognized
    // or translated.
    if (!m_viewModel.canModifySessions() || m_viewModel.isSessionRecognizing(summary.id)
        || m_viewModel.translation().translatingSessionIDs().contains(summary.id))
        return;
    // The draft has to be in place before setEditingSessionID announces the edit, since a row
    // redrawn by those signals may read it.
    m_sessionRenameDraft = summary.title;
    setEditingSessionID(summary.id);
    // The field exists once the row has been drawn again.
    QPointer<MainWindowState> self(this);
    const QUuid id = summary.id;
    QTimer::singleShot(0, this, [self, id] {
        // By the time the timer fires the window may be gone, or the rename cancelled or moved to
        // another row; the focus request is then dropped.
        if (self && self->m_editingSessionID == id)
            emit self->sessionRenameFocusRequested(id);
    });
}

void MainWindowState::commitSessionRename(const QUuid &sessionID)
{
    // A second commit (focus leaving after Return) or one after a cancel is ignored.
    if (m_editingSessionID != sessionID)
        return;
    // The edit is closed before the rename is passed on. If closing the field makes it lose focus
    // and commit again, the ID no longer matches and that second call returns above, so the title
    // is sent once.
    const QString draft = m_sessionRenameDraft;
    m_sessionRenameDraft.clear();
    setEditingSessionID(std::nullopt);
    m_viewModel.renameSession(sessionID, draft);
}

void MainWindowState::cancelSessionRename()
{
    // Nothing is sent to the view model, so the session keeps its title.
    m_sessionRenameDraft.clear();
    setEditingSessionID(std::nullopt);
}

// ---- confirmations -----------------------------------------------------------------------------

void MainWindowState::requestSessionArchive(const SessionSummary &summary)
{
    // Only records the session for the confirmation; the archiving itself waits for
    // archiveConfirmedSession.
    m_sessionPendingArchive = summary;
    emit presentationsChanged();
    emit changed();
}

void MainWindowState::requestSessionDeletion(const SessionSummary &summary)
{
    // The menu item is disabled for a parent with children; the list may have changed since the
    // menu opened.
    if (summary.sessionRole == VoxlaneSessionRole::source && !m_viewModel.childSessionSummaries(summary.id).isEmpty()) {
        m_viewModel.setErrorBannerOnSelectedSession(
            QStringLiteral("子セッションがあるため元のセッションを削除できません。先に子セッションを削除してください。"));
        return;
    }
    // A rename open on this row ends without a commit, so the typed title is dropped even if the
    // deletion is then declined.
    if (m_editingSessionID == summary.id)
        cancelSessionRename();
    m_sessionPendingDeletion = summary;
    emit presentationsChanged();
    emit changed();
}

void MainWindowState::requestSubtitleTimingReset(const SubtitleTimingResetRequest &request)
{
    m_subtitleTimingResetRequest = request;
    emit presentationsChanged();
    emit changed();
}

void MainWindowState::setInsufficientCreditAlertPresented(bool presented)
{
    m_isInsufficientCreditAlertPresented = presented;
    emit presentationsChanged();
    emit changed();
}

void MainWindowState::setMediaRecognitionStopConfirmationPresented(bool presented)
{
    m_isMediaRecognitionStopConfirmationPresented = presented;
    emit presentationsChanged();
    emit changed();
}

void MainWindowState::clearSessionPendingArchive()
{
    m_sessionPendingArchive.reset();
    emit presentationsChanged();
    emit changed();
}

void MainWindowState::clearSessionPendingDeletion()
{
    m_sessionPendingDeletion.reset();
    emit presentationsChanged();
    emit changed();
}

void MainWindowState::clearSubtitleTimingResetRequest()
{
    m_subtitleTimingResetRequest.reset();
    emit presentationsChanged();
    emit changed();
}

QString MainWindowState::archiveConfirmationMessage(const SessionSummary &summary) const
{
    // The title is joined on rather than inserted with arg(), so a title containing "%1" appears
    // as written.
    return QStringLiteral("「") + summary.title
           + QStringLiteral("」を子セッションも含めてセッション一覧から非表示にします。データは削除されません。\n\n"
                            "アーカイブしたセッションは、設定の「アーカイブ」で管理でき、復元・削除できます。");
}

QString MainWindowState::deletionConfirmationMessage(const SessionSummary &summary) const
{
    return QStringLiteral("「") + summary.title
           + QStringLiteral("」の認識結果と内部保存音声を削除します。元の動画・音声ファイルは削除されません。この操作は取り消せません。");
}

QString MainWindowState::insufficientCreditMessage() const
{
    const std::optional<VoxlaneSession> &active = m_viewModel.activeSession();
    // Only an active media session has a file length to quote; no session, or one of another type,
    // gets the general text.
    if (!active || active->sessionType != VoxlaneSessionType::media)
        return QStringLiteral("音声認識に使える時間が残っていません。設定から音声認識時間をチャージしてください。");
    return QStringLiteral("このファイルを開始するには、ファイル長 ")
           + formatElapsedTime(m_viewModel.recognitionControl().mediaTrimmedDurationMilliseconds()) + QStringLiteral(" の予約が必要です。残りは ")
           + formatElapsedTime(m_viewModel.usageBalance().remainingCreditMilliseconds().value_or(0)) + QStringLiteral(" で、")
           + formatElapsedTime(m_viewModel.recognitionControl().creditShortfallMilliseconds())
           + QStringLiteral(" 不足しています。正常完了後は実発話時間だけを消費します。設定から音声認識時間をチャージしてください。");
}

QString MainWindowState::mediaRecognitionStopMessage() const
{
    return QStringLiteral("途中で停止しても、有効範囲の ") + formatElapsedTime(m_viewModel.recognitionControl().mediaTrimmedDurationMilliseconds())
           + QStringLiteral("を消費します。今回の認識結果は残りません。元の音声ファイルは残ります。");
}

void MainWindowState::archiveConfirmedSession(const SessionSummary &summary)
{
    // The confirmation is closed first, so it goes away even when the check below turns the
    // archiving down.
    m_sessionPendingArchive.reset();
    emit presentationsChanged();
    emit changed();
    // Asked again here because recognition or other work may have begun while the confirmation was
    // open.
    if (!m_viewModel.canModifySessionFamily(summary.id))
        return;
    // Open transcript edits are committed while the session is still unarchived. The hook is
    // optional, hence the test before the call.
    if (commitTranscriptEditDrafts)
        commitTranscriptEditDrafts();
    archiveSession(summary.id);
}

void MainWindowState::archiveSession(const QUuid &sessionID)
{
    // The view model reports refusals and failures itself.
    QPointer<MainWindowState> self(this);
    // The callback holds a guarded pointer and its own copy of the ID, so it can run after this
    // call has returned or the window has gone.
    m_viewModel.setSessionArchived(sessionID, true, [self, sessionID](bool changed) {
        if (!self || !changed || !self->closeCaptionOutput)
            return;
        self->closeCaptionOutput(sessionID);
        // Child sessions are looked up by their source ID in the archived list, which is read
        // after the change. Their caption outputs are closed along with the parent's.
        for (const SessionSummary &summary : self->m_viewModel.archivedSessions()) {
            if (summary.sourceSessionID() == sessionID)
                self->closeCaptionOutput(summary.id);
        }
    });
}

void MainWindowState::deleteSessionAndForgetUIState(const SessionSummary &summary)
{
    // Clears the pending entry before the deletion starts, so the confirmation closes whether or
    // not the deletion succeeds.
    m_sessionPendingDeletion.reset();
    emit presentationsChanged();
    emit sidebarChanged();
    emit changed();
    // The view model reports refusals and failures itself; what this window remembers of the
    // session goes once the session has.
    QPointer<MainWindowState> self(this);
    // Copies the ID because the summary is a reference that may not outlive this call. When the
    // deletion is refused or fails, everything remembered about the session stays.
    m_viewModel.deleteSession(summary.id, [self, id = summary.id](bool deleted) {
        if (self && deleted)
            self->forgetDeletedSession(id);
    });
}

void MainWindowState::forgetDeletedSession(const QUuid &id)
{
    if (closeCaptionOutput)
        closeCaptionOutput(id);
    // A rename still open for this session is dropped, since there is no longer a title to change.
    if (m_editingSessionID == id)
        cancelSessionRename();
    if (m_hoveredSessionID == id)
        m_hoveredSessionID.reset();
    // Each map is saved right after its entry is removed; otherwise the stored copy would still
    // hold the deleted session.
    m_transcriptSelections.remove(id);
    saveTranscriptSelections();
    m_transcriptDisplayModes.remove(id);
    saveTranscriptDisplayModes();
    // The waveform view has a settings key of its own for each session, so it is removed directly
    // instead of by saving a map.
    SettingsWriter::shared().remove(QLatin1String(kWaveformViewKeyPrefix) + formatStoredUuid(id));
    m_savedScrollPositions.remove(id);
    // Written now, so that no later save can bring the deleted session's anchor back; a save that
    // was waiting for another session is part of this one.
    saveTranscriptScrollPositionsNow();
    m_expandedTranslationParentIDs.remove(id);
    emit presentationsChanged();
    emit sidebarChanged();
    emit changed();
}

// Clears just the in-memory entries for a batch of sessions. Unlike forgetDeletedSession it saves
// nothing, emits nothing and closes no caption output, so a caller needing those has to do them
// itself.
void MainWindowState::forgetSessions(const QSet<QUuid> &sessionIDs)
{
    for (const QUuid &id : sessionIDs) {
        m_transcriptSelections.remove(id);
        m_transcriptDisplayModes.remove(id);
        m_savedScrollPositions.remove(id);
        m_expandedTranslationParentIDs.remove(id);
    }
}

void MainWindowState::resetSubtitleTimings(const SubtitleTimingResetRequest &request)
{
    // The selection may have moved on while the confirmation was open. The reset below is given
    // only cue IDs, so the session has to be checked here.
    if (m_viewModel.selectedSessionID() != request.sessionID)
        return;
    // Edits in progress are committed before the timings change, so the reset works on the
    // committed cues.
    if (commitTranscriptEditDrafts)
        commitTranscriptEditDrafts();
    m_viewModel.subtitleCues().resetTiming(request.ids);
}

void MainWindowState::stopMediaRecognitionConfirmed()
{
    // The confirmation is marked closed before recognition is told to stop, so slots reacting to
    // the stop no longer find it open.
    m_isMediaRecognitionStopConfirmationPresented = false;
    emit presentationsChanged();
    emit changed();
    // Confirmed here: the running file recognition stops without asking again.
    m_viewModel.stopRecognition(true);
}

// ---- translation and subtitle versions ---------------------------------------------------------

void MainWindowState::beginFormalTranslation(const SessionSummary &summary)
{
    // Drafts are committed only when the session to translate is the selected one; translating
    // another row leaves the open edits alone.
    if (m_viewModel.selectedSessionID() == summary.id && commitTranscriptEditDrafts)
        commitTranscriptEditDrafts();
    // The last chosen language carries over from one request to the next, and is replaced only
    // when the list no longer offers it.
    m_formalTranslationLanguageCode =
        chooseFormalTranslationLanguageCode(m_formalTranslationLanguageCode, m_viewModel.translation().translationLanguages());
    m_sessionPendingTranslation = summary;
    emit presentationsChanged();
    emit changed();
}

void MainWindowState::beginSubtitleEditVersion(const SessionSummary &summary)
{
    if (commitTranscriptEditDrafts)
        commitTranscriptEditDrafts();
    // Source, creation flag and export format are all set before the sheet is announced, so it
    // opens for this session without leftovers from an earlier use.
    m_subtitleCreationSourceID = summary.id;
    m_pendingSubtitleCreation = false;
    m_pendingSubtitleExportFormat.reset();
    m_isSubtitleExportPresented = true;
    emit presentationsChanged();
    emit changed();
}

void MainWindowState::clearSessionPendingTranslation()
{
    m_sessionPendingTranslation.reset();
    emit presentationsChanged();
    emit changed();
}

void MainWindowState::setSubtitleExportPresented(bool presented)
{
    // Presenting leaves the creation source alone, so an ID set beforehand survives; only closing
    // clears it.
    m_isSubtitleExportPresented = presented;
    // Closed in any way: the sheet's creation request ends with it.
    if (!presented) {
        m_subtitleCreationSourceID.reset();
        m_pendingSubtitleCreation = false;
    }
    emit presentationsChanged();
    emit changed();
}

// ---- notices and files --------------------------------------------------------------------------

void MainWindowState::dismissSessionNotice()
{
    // Banners are kept by session, so only the selected session's notice goes.
    m_viewModel.sessionBanners().remove(m_viewModel.selectedSessionID());
}

void MainWindowState::handleMediaFileImport(const QList<QUrl> &files, const std::optional<QString> &error)
{
    // Without a file the chooser's purpose (relink, re-import) ends with it.
    if (error) {
        m_viewModel.newSessionForm().dismissFileChoosers();
        m_viewModel.setErrorBannerOnSelectedSession(*error);
        return;
    }
    if (files.isEmpty()) {
        m_viewModel.newSessionForm().dismissFileChoosers();
        m_viewModel.setErrorBannerOnSelectedSession(QStringLiteral("動画または音声ファイルを選択できませんでした。"));
        return;
    }
    // Just the first file is used when several were chosen.
    m_viewModel.newSessionForm().takeChosenFile(files.first());
}

} // namespace voxlane
