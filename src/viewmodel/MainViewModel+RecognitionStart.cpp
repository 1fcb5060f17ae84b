// The start request of the window and the MCP bridge: the refusals, then a live start handed to
// LiveRecognition or the media road; and a media session's results cleared before it is
// recognised again.

#include "MainViewModel.h"

#include "dictionary/LingleDictionaryWord.h"
#include "model/SessionStore.h"

#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>

namespace voxlane {

namespace {

Q_LOGGING_CATEGORY(lcRecognitionStart, "jp.fernhill-studios.voxlane.recognition-start", QtWarningMsg)

} // namespace

void MainViewModel::startRecognition(bool rerecognitionConfirmed, bool fileUsageConfirmed)
{
    if (!canStartRecognition()) {
        showRecognitionUnavailableBanner();
        return;
    }
    if (canRerecognize() && !rerecognitionConfirmed) {
        setErrorBannerOnSelectedSession(QStringLiteral("再認識する前に、現在の認識結果を削除する確認が必要です。"));
        return;
    }
    if (!m_activeSession) {
        setErrorBannerOnSelectedSession(ViewModelError::noActiveSession().errorDescription());
        return;
    }
    const VoxlaneSession session = *m_activeSession;
    if (isTranslatingFamily(session.id)) {
        setErrorBannerOnSelectedSession(
            QStringLiteral("正式翻訳中は新しい音声認識を開始できません。翻訳の完了後にもう一度お試しください。"));
        return;
    }
    // The media road, with its own refusals (children, usage not confirmed), reservation and start.
    if (session.sessionType == VoxlaneSessionType::media)
        return startMediaRecognitionRequest(rerecognitionConfirmed, fileUsageConfirmed);

    LiveStartRequest request;
    request.session = session;
    const QSet<QString> &selected = m_wordDictionaries->selectedLingleDictionaryAccountIDs();
    request.dictionaryAccountIDs = QStringList(selected.cbegin(), selected.cend());
    std::sort(request.dictionaryAccountIDs.begin(), request.dictionaryAccountIDs.end());
    for (const LingleDictionaryAccount &account : m_wordDictionaries->lingleDictionaryAccounts()) {
        if (selected.contains(account.account))
            request.dictionaryHashes.insert(account.account, account.contentHash);
    }
    request.inputs = m_inputs;
    request.usableInputs = usableInputs();
    m_liveRecognition->start(std::move(request));
    m_playback->stopPlayback();
}

void MainViewModel::clearTranscriptsForRerecognition(const QUuid &sessionID)
{
    if (m_activeSession && m_activeSession->id == sessionID && m_activeSession->sessionType == VoxlaneSessionType::media)
        m_playback->stopPlayback();
    // Read, cleared and saved on the edit writer's thread, in turn with an edit save of the same
    // session; the window follows once the session is on disk.
    SessionStore &store = *m_services.store;
    const QDateTime now = m_services.clock->now();
    auto cleared = std::make_shared<std::optional<VoxlaneSession>>();
    QPointer<MainViewModel> self(this);
    transcriptPersistenceWriter().saveLater(
        sessionID,
        [&store, sessionID, now, cleared](const std::optional<VoxlaneSession> &) -> SessionStoreStatus {
            auto loaded = store.loadSession(sessionID);
            if (!loaded.ok() || loaded.value().sessionType != VoxlaneSessionType::media)
                return storeSuccess();
            VoxlaneSession session = std::move(loaded).value();
            session.transcripts.clear();
            session.translations.clear();
            session.recognitionRuns.clear();
            session.state = VoxlaneSessionState::ready;
            session.updatedAt = now;
            const SessionStoreStatus saved = store.save(session);
            *cleared = std::move(session);
            return saved;
        },
        [self, sessionID, cleared](const SessionStoreStatus &saved) {
            if (!self || !*cleared)
                return;
            if (!saved.ok())
                qCWarning(lcRecognitionStart) << "the cleared session could not be saved:" << saved.error().errorDescription();
            if (self->m_activeSession && self->m_activeSession->id == sessionID) {
                self->setActiveSession(**cleared);
                self->setTranscripts({});
            }
            self->upsertSessionSummary(**cleared);
            self->reloadSessionSummaries();
        });
}

} // namespace voxlane
