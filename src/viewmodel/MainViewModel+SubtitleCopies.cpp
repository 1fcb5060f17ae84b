// Subtitle-edit copies: a child session of a source whose utterances are cut into cues, so that
// subtitles are retimed and cut without touching the recognised transcript.

#include "MainViewModel.h"

#include "model/SessionStore.h"
#include "model/StoreThreadCheck.h"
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

    // The session on screen as it stands (unsaved edits included); any other from the store.
    VoxlaneSession source;
    if (m_activeSession && m_activeSession->id == sourceSessionID) {
        source = *m_activeSession;
    } else {
        // A store read left on the main thread until this flow reads through the edit writer.
        const StoreThreadCheck::Allowed notMovedYet;
        auto loaded = m_services.store->loadSession(sourceSessionID);
        if (!loaded.ok()) {
            setErrorBannerOnSelectedSession(failurePrefix + loaded.error().errorDescription());
            return false;
        }
        source = std::move(loaded).value();
    }
    if (source.sessionRole != VoxlaneSessionRole::source)
        return false;
    if (source.state == VoxlaneSessionState::importing) {
        setErrorBannerOnSelectedSession(QStringLiteral("取り込み中のセッションから字幕版は作成できません。"));
        return false;
    }

    SubtitleExportSettings copySettings = settings;
    copySettings.removesBackchannels = false; // fillers stay in the copy as cues
    const VoxlaneSession copy = TranscriptExport::makeSubtitleSession(source, copySettings, m_services.clock->now());
    if (copy.transcripts.isEmpty()) {
        setErrorBannerOnSelectedSession(QStringLiteral("字幕編集版を作成する認識結果がありません。"));
        return false;
    }
    // Written on the edit writer's thread; the copy is shown once it is on disk.
    QPointer<MainViewModel> self(this);
    saveAndRememberLater(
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
}

} // namespace voxlane
