// Subtitle-edit copies: a child session of a source whose utterances are cut into cues, so that
// subtitles are retimed and cut without touching the recognised transcript.

#include "SubtitleCues.h"

#include "model/Clock.h"
#include "model/SessionStore.h"
#include "model/TranscriptPersistenceWriter.h"
#include "subtitles/SubtitleEditSession.h"

#include <QPointer>

#include <memory>

namespace voxlane {

namespace {

QString copyFailure(const QString &reason)
{
    return QStringLiteral("字幕編集版を作成できません: ") + reason;
}

} // namespace

bool SubtitleCues::createEditCopy(const QUuid &sourceSessionID, const SubtitleExportSettings &settings)
{
    if (!m_workspace.mayCopySession(sourceSessionID)) {
        m_workspace.showErrorBannerOnSelectedSession(QStringLiteral("処理中のセッションから字幕版は作成できません。"));
        return false;
    }
    // The session on screen as it stands (unsaved edits included).
    const auto &shown = m_workspace.shownSession();
    if (shown && shown->id == sourceSessionID)
        return copySession(*shown, settings);
    // Any other as the store's owner has it: an edit of it still waiting to be saved is written
    // first and is in the copy. The copy is made here once it has been read.
    SessionStore *store = &m_store;
    auto source = std::make_shared<SessionStoreResult<VoxlaneSession>>(SessionStoreError::fileSystem(QString()));
    QPointer<SubtitleCues> self(this);
    m_workspace.storeOwner().saveLater(
        sourceSessionID,
        [store, sourceSessionID, source](const std::optional<VoxlaneSession> &waiting) -> SessionStoreStatus {
            if (waiting) {
                *source = *waiting;
                return store->save(*waiting);
            }
            *source = store->loadSession(sourceSessionID);
            return storeSuccess();
        },
        [self, source, settings](const SessionStoreStatus &saved) {
            if (!self)
                return;
            SubtitleCuesWorkspace &workspace = self->m_workspace;
            if (!saved.ok())
                return workspace.showErrorBannerOnSelectedSession(copyFailure(saved.error().errorDescription()));
            if (!source->ok())
                return workspace.showErrorBannerOnSelectedSession(copyFailure(source->error().errorDescription()));
            (void)self->copySession(source->value(), settings);
        });
    return true;
}

bool SubtitleCues::copySession(const VoxlaneSession &source, const SubtitleExportSettings &settings)
{
    if (source.sessionRole != VoxlaneSessionRole::source)
        return false;
    if (source.state == VoxlaneSessionState::importing) {
        m_workspace.showErrorBannerOnSelectedSession(QStringLiteral("取り込み中のセッションから字幕版は作成できません。"));
        return false;
    }
    SubtitleExportSettings copySettings = settings;
    copySettings.removesBackchannels = false; // fillers stay in the copy as cues
    const VoxlaneSession copy = TranscriptExport::makeSubtitleSession(source, copySettings, m_clock.now());
    if (copy.transcripts.isEmpty()) {
        m_workspace.showErrorBannerOnSelectedSession(QStringLiteral("字幕編集版を作成する認識結果がありません。"));
        return false;
    }
    QPointer<SubtitleCues> self(this);
    m_workspace.saveAndRememberSession(
        copy, [self, copy](const SessionStoreStatus &saved, const SessionStoreStatus &remembered) {
            if (!self)
                return;
            if (!saved.ok()) {
                self->m_workspace.showErrorBannerOnSelectedSession(copyFailure(saved.error().errorDescription()));
                return;
            }
            self->m_workspace.showSavedNewSession(copy, remembered);
            self->m_workspace.showStatus(QStringLiteral("字幕編集版を作成しました"), ApplicationStatusKind::result);
        });
    return true;
}

} // namespace voxlane
