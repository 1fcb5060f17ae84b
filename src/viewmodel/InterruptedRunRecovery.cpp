#include "InterruptedRunRecovery.h"

#include "MainViewModel.h"

#include "audio/RecordingRecovery.h"
#include "backend/BackendBaseURL.h"
#include "backend/CreditCompletionJournal.h"
#include "backend/CreditService.h"
#include "model/LiveSessionSaveCoordinator.h"
#include "model/SessionOperations.h"
#include "model/SessionStore.h"
#include "model/StoredJson.h"
#include "model/TranscriptPersistenceWriter.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>

namespace voxlane {

namespace {

Q_LOGGING_CATEGORY(lcRecovery, "jp.fernhill-studios.voxlane.recording-recovery")

// The session folders of the store's root, by session ID; links are left alone.
QList<QUuid> sessionFolderIDs(const QString &root)
{
    QList<QUuid> ids;
    const QStringList names = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    for (const QString &name : names) {
        const std::optional<QUuid> id = parseStoredUuid(name);
        if (id && name == formatStoredUuid(*id))
            ids.append(*id);
    }
    return ids;
}

bool isInterruptedLiveRun(const RecognitionRun &run)
{
    return run.mode == RecognitionRunMode::realtime
        && (run.state == RecognitionRunState::running || run.state == RecognitionRunState::queued)
        && run.creditReservationID && !run.creditReservationID->isEmpty();
}

} // namespace

InterruptedRunRecovery::InterruptedRunRecovery(MainViewModel &model, SessionStore &store)
    : QObject(&model), m_model(model), m_store(store)
{
    // A sign-in, a restore or a switch of accounts ends with both; queued, so that the activation
    // has run its course (the account's sessions loaded and one shown) when they are taken up.
    connect(&model, &MainViewModel::authenticationChanged, this, &InterruptedRunRecovery::applyWaiting,
            Qt::QueuedConnection);
    connect(&model, &MainViewModel::sessionSummariesChanged, this, &InterruptedRunRecovery::applyWaiting,
            Qt::QueuedConnection);
}

// The worker goes first (it touches files only), before anything else of this object.
InterruptedRunRecovery::~InterruptedRunRecovery() = default;

InterruptedRunRecovery *InterruptedRunRecovery::start(MainViewModel &model, SessionStore &store)
{
    auto *recovery = new InterruptedRunRecovery(model, store);
    // Files of this program's own runs are written from now on; older ones are what was left.
    const QDateTime leftBefore = QDateTime::currentDateTimeUtc();
    const QString root = store.rootDirectory();
    recovery->m_worker = std::make_unique<WorkerThreadTask>(
        QStringLiteral("rec-recovery"), [recovery, root, leftBefore](std::stop_token stop) {
            for (const QUuid &sessionID : sessionFolderIDs(root)) {
                if (stop.stop_requested())
                    return;
                const QString folder = root + u'/' + formatStoredUuid(sessionID);
                if (!RecordingRecovery::needsRecovery(folder, leftBefore))
                    continue;
                QFile document(folder + QStringLiteral("/session.json"));
                if (!document.open(QIODevice::ReadOnly))
                    continue;
                // Without a readable document nothing tells which files belong where.
                const DecodeResult<VoxlaneSession> session = decodeSession(document.readAll());
                if (!session.ok())
                    continue;
                const QList<AudioRecording> recordings = RecordingRecovery::recoverSession(folder, session.value(), leftBefore);
                QMetaObject::invokeMethod(
                    recovery, [recovery, sessionID, recordings] { recovery->apply(sessionID, recordings); },
                    Qt::QueuedConnection);
            }
        });
    return recovery;
}

void InterruptedRunRecovery::apply(const QUuid &sessionID, const QList<AudioRecording> &recordings)
{
    if (m_model.isOpeningStoreAtLaunch()) {
        m_waiting.append({sessionID, recordings});
        return;
    }
    // A run of this program that has begun in the session meanwhile carries the recordings on.
    if (const std::shared_ptr<LiveRecognitionContext> context = m_model.liveRecognitionContext(sessionID)) {
        if (RecordingRecovery::apply(context->session, recordings))
            m_model.liveSessionSaveCoordinator().enqueue(context->session);
        return;
    }
    if (m_store.isDeleted(sessionID))
        return;
    const bool isShown = m_model.activeSession() && m_model.activeSession()->id == sessionID;
    if (isShown) {
        // An edit save still waiting goes first, so that the file holds the edits.
        const SessionStoreStatus saved = m_model.transcriptPersistenceWriter().saveNow(
            sessionID, [this](const std::optional<VoxlaneSession> &waiting) {
                return waiting ? m_store.save(*waiting) : storeSuccess();
            });
        // The edits stay waiting in the writer's slot for its next save.
        if (!saved.ok())
            qCWarning(lcRecovery) << "the waiting edits of session" << sessionID
                                  << "could not be saved first:" << saved.error().errorDescription();
    }
    const SessionStoreResult<VoxlaneSession> loaded = m_store.loadSession(sessionID);
    if (!loaded.ok()) {
        // Not signed in yet, or another account's session: it waits for its account.
        if (loaded.error().kind() == SessionStoreError::Kind::accountAccessDenied) {
            m_waitingForAccount.insert(sessionID, recordings);
            qCInfo(lcRecovery) << "the recovered recordings of session" << sessionID << "wait for their account";
        }
        return;
    }
    VoxlaneSession session = loaded.value();
    const bool changed = RecordingRecovery::apply(session, recordings);
    // A run that was still going is closed (and settled) as when the session is opened.
    session = m_model.saveInterruptedState(session);
    if (changed) {
        if (const SessionStoreStatus saved = m_store.save(session); !saved) {
            m_model.setErrorBanner(QStringLiteral("分割済みの録音情報を保存できません: ") + saved.error().errorDescription(),
                                   sessionID);
            return;
        }
        qCInfo(lcRecovery) << "listed the recovered recordings of session" << sessionID;
    }
    m_model.upsertSessionSummary(session);
    if (isShown && m_model.activeSession() && m_model.activeSession()->id == sessionID)
        m_model.activateSession(session);
}

void InterruptedRunRecovery::applyWaiting()
{
    // apply() keeps a session back again while the launch is still opening the store.
    const auto launch = std::exchange(m_waiting, {});
    for (const auto &[sessionID, recordings] : launch)
        apply(sessionID, recordings);
    if (m_waitingForAccount.isEmpty() || !m_store.accountID())
        return;
    const QHash<QUuid, QList<AudioRecording>> waiting = std::exchange(m_waitingForAccount, {});
    for (auto it = waiting.cbegin(); it != waiting.cend(); ++it)
        apply(it.key(), it.value());
}

void InterruptedRunRecovery::settleInterruptedLiveRuns(VoxlaneSession &session, CreditService &service,
                                                       const std::optional<QString> &signedInAccountID)
{
    const std::optional<QString> owner = session.ownerAccountID ? session.ownerAccountID : signedInAccountID;
    for (RecognitionRun &run : session.recognitionRuns) {
        if (!isInterruptedLiveRun(run))
            continue;
        if (!owner) {
            qCWarning(lcRecovery) << "the usage of an interrupted run cannot be settled without its account:" << run.id;
            continue;
        }
        // As a stop computes it: the speech of the run's stored results.
        const qint64 billable = speechMilliseconds(session.transcripts, run.id);
        const CreditResult<PendingCreditCompletion> recorded = service.completionJournal().recordCompletion(
            backendServerText(service.baseURL()), *owner, *run.creditReservationID, billable, false);
        if (!recorded.ok()) {
            qCWarning(lcRecovery) << "could not journal the settlement of interrupted run" << run.id << ":"
                                  << recorded.errorDescription();
            continue;
        }
        run.billableMilliseconds = billable;
        qCInfo(lcRecovery) << "journalled the settlement of interrupted run" << run.id << "with" << billable << "ms";
    }
}

} // namespace voxlane
