// Subtitle-edit copies: a child session of a source whose utterances are cut into cues, so that
// subtitles are retimed and cut without touching the recognised transcript.

#include "MainViewModel.h"

#include "model/SessionStore.h"
#include "subtitles/SubtitleEditSession.h"

#include <QPointer>

namespace voxlane {

bool MainViewModel::createSubtitleEditCopy(const QUuid &sourceSessionID, const SubtitleExportSettings &settings)
{
    if (!canModifySessions() || isSessionRecognizing(sourceSessionID) || m_translation->translatingSessionIDs().contains(sourceSessionID)) {
        setErrorBannerOnSelectedSession(QStringLiteral("処理中のセッションから字幕版は作成できません。"));
        return false;
    }
    const QString failurePrefix = QStringLiteral("字幕編集版を作成できません: ");

    // The copy of the source as it stands: false when it cannot be made (a banner says why), else
    // it is written on the store's owner and shown once it is on disk.
    QPointer<MainViewModel> self(this);
    const auto copyOf = [self, settings, failurePrefix](const VoxlaneSession &source) -> bool {
        if (!self || source.sessionRole != VoxlaneSessionRole::source)
            return false;
        if (source.state == VoxlaneSessionState::importing) {
            self->setErrorBannerOnSelectedSession(QStringLiteral("取り込み中のセッションから字幕版は作成できません。"));
            return false;
        }
        SubtitleExportSettings copySettings = settings;
        copySettings.removesBackchannels = false; // fillers stay in the copy as cues
        const VoxlaneSession copy = TranscriptExport::makeSubtitleSession(source, copySettings, self->m_services.clock->now());
        if (copy.transcripts.isEmpty()) {
            self->setErrorBannerOnSelectedSession(QStringLiteral("字幕編集版を作成する認識結果がありません。"));
            return false;
        }
        self->saveAndRememberLater(
            copy, [self, copy, failurePrefix](const SessionStoreStatus &saved, const SessionStoreStatus &remembered) {
                if (!self)
                    return;
                if (!saved.ok()) {
                    self->setErrorBannerOnSelectedSession(failurePrefix + saved.error().errorDescription());
                    return;
                }
                self->reloadSessionSummaries();
                self->activateRememberedSession(copy, remembered);
                self->setStatus(QStringLiteral("字幕編集版を作成しました"), ApplicationStatusKind::result);
            });
        return true;
    };

    // The session on screen as it stands (unsaved edits included).
    if (m_activeSession && m_activeSession->id == sourceSessionID)
        return copyOf(*m_activeSession);
    // Any other as the store's owner has it: an edit of it still waiting to be saved is written
    // first and is in the copy. The copy is made here once it has been read.
    SessionStore *store = m_services.store.get();
    auto source = std::make_shared<SessionStoreResult<VoxlaneSession>>(SessionStoreError::fileSystem(QString()));
    transcriptPersistenceWriter().saveLater(
        sourceSessionID,
        [store, sourceSessionID, source](const std::optional<VoxlaneSession> &waiting) -> SessionStoreStatus {
            if (waiting) {
                *source = *waiting;
                return store->save(*waiting);
            }
            *source = store->loadSession(sourceSessionID);
            return storeSuccess();
        },
        [self, source, copyOf, failurePrefix](const SessionStoreStatus &saved) {
            if (!self)
                return;
            if (!saved.ok())
                return self->setErrorBannerOnSelectedSession(failurePrefix + saved.error().errorDescription());
            if (!source->ok())
                return self->setErrorBannerOnSelectedSession(failurePrefix + source->error().errorDescription());
            (void)copyOf(source->value());
        });
    return true;
}

} // namespace voxlane
