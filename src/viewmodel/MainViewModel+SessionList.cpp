// Creating and renaming sessions.

#include "MainViewModel.h"

#include "InputDefaults.h"

#include "model/SessionRevisions.h"
#include "model/SessionStore.h"
#include "model/TranscriptPersistenceWriter.h"

#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <memory>

namespace voxlane {

namespace {

InputConfiguration mediaInput(const std::optional<QUrl> &fileURL)
{
    InputConfiguration input;
    input.id = QUuid::createUuid();
    input.kind = InputKind::device;
    input.isEchoCancellationEnabled = true;
    input.recognitionLanguage = RecognitionLanguage::japanese;
    input.recognitionGainDecibels = 0;
    input.colorHex = QStringLiteral("8B5CF6");
    // The file name without its last extension.
    input.label = QStringLiteral("メディア");
    if (fileURL) {
        const QString name = QFileInfo(fileURL->path()).fileName();
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        input.label = dot > 0 ? name.left(dot) : name;
    }
    return input;
}

} // namespace

QList<InputConfiguration> MainViewModel::newLiveSessionInputs()
{
    QList<InputConfiguration> inputs = defaultInputConfigurations();
    const QList<AudioDevice> &devices = m_sessionInputs->inputDevices();
    const auto systemDefault = std::find_if(devices.cbegin(), devices.cend(),
                                            [](const AudioDevice &device) { return device.isSystemDefault; });
    if (systemDefault != devices.cend())
        inputs[0].sourceID = systemDefault->uid;
    else if (!devices.isEmpty())
        inputs[0].sourceID = devices.first().uid;
    return inputs;
}

void MainViewModel::createNewSession()
{
    if (!canModifySessions())
        return;
    const QString title = m_newSessionForm->name().trimmed();
    if (title.isEmpty())
        return;
    const bool isMedia = m_newSessionForm->type() == VoxlaneSessionType::media;
    if (isMedia && !m_newSessionForm->mediaFileURL()) {
        setErrorBannerOnSelectedSession(QStringLiteral("動画または音声ファイルを選択してください。"));
        return;
    }
    const quint64 request = ++m_newSessionRequest;
    if (isMedia) {
        createNewSessionNow();
        return;
    }
    // A live session takes the microphone the system offers now: the lists are read again (off
    // this thread) first. Only the latest request creates a session (a double click makes one).
    QPointer<MainViewModel> self(this);
    m_sessionInputs->refreshSources(SessionInputs::ShownSessionUpdate::none, [self, request] {
        if (self && self->m_newSessionRequest == request)
            self->createNewSessionNow();
    });
}

void MainViewModel::createNewSessionNow()
{
    if (!canModifySessions() || m_newSessionForm->isSavingSession())
        return;
    const QString title = m_newSessionForm->name().trimmed();
    if (title.isEmpty())
        return;
    const bool isMedia = m_newSessionForm->type() == VoxlaneSessionType::media;
    if (isMedia && !m_newSessionForm->mediaFileURL())
        return;
    const InputConfiguration fileInput = mediaInput(m_newSessionForm->mediaFileURL());

    VoxlaneSession session;
    session.id = QUuid::createUuid();
    session.ownerAccountID = m_account->currentAccountID();
    session.title = title;
    session.sessionRole = VoxlaneSessionRole::source;
    session.createdAt = m_services.clock->now();
    session.updatedAt = m_services.clock->now();
    session.durationMilliseconds = 0;
    session.inputs = isMedia ? QList<InputConfiguration>{fileInput} : newLiveSessionInputs();
    session.sessionType = m_newSessionForm->type();
    session.state = isMedia ? VoxlaneSessionState::importing : VoxlaneSessionState::ready;

    // Written (and remembered as the account's shown one) on the edit writer's thread; the
    // session is shown once it is on disk. The sheet stays up meanwhile, and a second press makes
    // no second session.
    m_newSessionForm->setSavingSession(true);
    QPointer<MainViewModel> self(this);
    saveAndRememberLater(
        session,
        [self, session, fileInput, mediaFileURL = m_newSessionForm->mediaFileURL()](const SessionStoreStatus &saved,
                                                                        const SessionStoreStatus &remembered) {
            if (self)
                self->showCreatedSession(session, fileInput, mediaFileURL, saved, remembered);
        });
}

void MainViewModel::showCreatedSession(const VoxlaneSession &session, const InputConfiguration &fileInput,
                                       const std::optional<QUrl> &mediaFileURL, const SessionStoreStatus &saved,
                                       const SessionStoreStatus &remembered)
{
    m_newSessionForm->setSavingSession(false);
    // Signed out meanwhile: the session stays stored, for its account.
    if (!canModifySessions() || m_account->currentAccountID() != session.ownerAccountID)
        return;
    if (!saved.ok()) {
        setErrorBannerOnSelectedSession(QStringLiteral("セッションを作成できません: ") + saved.error().errorDescription());
        return;
    }
    const bool isMedia = session.sessionType == VoxlaneSessionType::media;
    activateRememberedSession(session, remembered);
    // Listed by the activation; its own row otherwise (no folder of the store read again).
    upsertSessionSummary(session);
    m_newSessionForm->closeAfterCreation();
    if (mediaFileURL && isMedia) {
        m_mediaImportExport->startMediaImport(*mediaFileURL, session, fileInput.id);
    } else {
        setStatus(QStringLiteral("新しいセッションを作成しました"), ApplicationStatusKind::result);
    }
}

bool MainViewModel::isSessionBusy(const QUuid &sessionID) const
{
    return isSessionRecognizing(sessionID) || m_translation->translatingSessionIDs().contains(sessionID)
        || m_deletingSessionIDs.contains(sessionID);
}

void MainViewModel::renameSession(const QUuid &sessionID, const QString &newTitle)
{
    if (!canModifySessions() || isSessionBusy(sessionID))
        return;
    const QString title = newTitle.trimmed();
    if (title.isEmpty()) {
        setErrorBannerOnSelectedSession(QStringLiteral("セッション名を入力してください。"));
        return;
    }
    const QDateTime now = m_services.clock->now();
    // Read and written on the edit writer's thread, in turn with its writes: an edit save still
    // waiting is written with the new title. What the window says follows once it is on disk.
    // An edit handed over after the rename was written but before the window shows the new title
    // is made from the older document: the writer puts the new title on top of it.
    SessionStore *store = m_services.store.get();
    auto changed = std::make_shared<bool>(false);
    auto revision = std::make_shared<quint64>(0);
    SessionRevisions *revisions = &SessionRevisions::of(transcriptPersistenceWriter());
    QPointer<MainViewModel> self(this);
    transcriptPersistenceWriter().saveLater(
        sessionID,
        [store, sessionID, title, now, changed, revision,
         revisions](const std::optional<VoxlaneSession> &waiting) -> SessionStoreStatus {
            VoxlaneSession renamed;
            if (waiting) {
                renamed = *waiting;
            } else {
                auto loaded = store->loadSession(sessionID);
                if (!loaded.ok())
                    return loaded.error();
                renamed = std::move(loaded).value();
            }
            if (renamed.title == title)
                return waiting ? store->save(renamed) : storeSuccess(); // the taken edit still goes out
            *changed = true;
            const auto rename = [title, now](VoxlaneSession &document) {
                document.title = title;
                document.updatedAt = std::max(document.updatedAt, now);
            };
            rename(renamed);
            const SessionStoreStatus saved = store->save(renamed);
            if (saved.ok())
                *revision = revisions->recordChange(sessionID, rename);
            return saved;
        },
        [self, sessionID, title, now, changed, revision, revisions,
         accountID = m_account->currentAccountID()](const SessionStoreStatus &saved) {
            if (!self)
                return;
            self->showRenamedSession(sessionID, title, now, accountID, *changed, saved);
            // The shown copy has the title now (or the window holds none of the session: it is
            // read from disk when shown again).
            if (*revision != 0)
                revisions->markShown(sessionID, *revision);
        });
}

void MainViewModel::showRenamedSession(const QUuid &sessionID, const QString &title, const QDateTime &renamedAt,
                                       const std::optional<QString> &accountID, bool changed,
                                       const SessionStoreStatus &saved)
{
    // Signed out meanwhile: the file has its new title, nothing of it is shown any more.
    if (m_account->currentAccountID() != accountID)
        return;
    if (!saved.ok()) {
        setErrorBannerOnSelectedSession(QStringLiteral("セッション名を変更できません: ") + saved.error().errorDescription());
        return;
    }
    if (!changed)
        return;
    if (m_activeSession && m_activeSession->id == sessionID) {
        VoxlaneSession active = *m_activeSession;
        active.title = title;
        active.updatedAt = renamedAt;
        setActiveSession(active);
    }
    m_captionOutput->announceChange();
    reloadSessionSummaries();
    setStatus(QStringLiteral("セッション名を変更しました"), ApplicationStatusKind::result);
}

bool MainViewModel::canModifySessionFamily(const QUuid &sessionID) const
{
    QList<SessionSummary> all = m_sessionSummaries;
    all.append(m_archivedSessions);
    const bool isSource = std::any_of(all.cbegin(), all.cend(), [&sessionID](const SessionSummary &summary) {
        return summary.id == sessionID && summary.sessionRole == VoxlaneSessionRole::source;
    });
    if (!isSource)
        return false;
    for (const SessionSummary &member : all) {
        if (member.id != sessionID && member.sourceSessionID() != sessionID)
            continue;
        if (!canModifySessions() || m_mediaRecognition->isRecognizing(member.id)
            || m_liveRecognition->runs().contains(member.id) || m_liveRecognition->isStarting(member.id)
            || m_translation->translatingSessionIDs().contains(member.id) || m_deletingSessionIDs.contains(member.id))
            return false;
    }
    return true;
}

} // namespace voxlane
