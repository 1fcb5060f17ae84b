#include "InterruptedRunRecovery.h"

#include "MainViewModel.h"

#include "audio/RecordingRecovery.h"
#include "audio/UnwrittenAudio.h"
#include "backend/CreditCompletionJournal.h"
#include "model/LiveSessionSaveCoordinator.h"
#include "model/SessionOperations.h"
#include "model/SessionRevisions.h"
#include "model/SessionStore.h"
#include "model/StoredJson.h"
#include "model/TranscriptPersistenceWriter.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>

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

bool isRunGoing(const RecognitionRun &run)
{
    return run.state == RecognitionRunState::running || run.state == RecognitionRunState::queued;
}

// What the recovery wrote, as steps to put on a document of the session made before it (the
// window's copy, an edit made from it): the recordings it listed and the runs of the earlier
// program it closed. Applying them again changes nothing.
struct RecoveredChange {
    QList<AudioRecording> recordings;
    QList<RecognitionRun> closedRuns;
    VoxlaneSessionState state = VoxlaneSessionState::ready;

    void operator()(VoxlaneSession &document) const
    {
        RecordingRecovery::apply(document, recordings);
        for (RecognitionRun &run : document.recognitionRuns) {
            const auto closed = std::find_if(closedRuns.cbegin(), closedRuns.cend(),
                                             [&](const RecognitionRun &candidate) { return candidate.id == run.id; });
            if (closed != closedRuns.cend() && isRunGoing(run))
                run = *closed;
        }
        if (document.state == VoxlaneSessionState::recognizing && state != VoxlaneSessionState::recognizing
            && std::none_of(document.recognitionRuns.cbegin(), document.recognitionRuns.cend(), isRunGoing))
            document.state = state;
    }
};

RecoveredChange recoveredChange(const VoxlaneSession &written, const QList<AudioRecording> &recordings)
{
    RecoveredChange change{recordings, {}, written.state};
    for (const RecognitionRun &run : written.recognitionRuns) {
        if (!isRunGoing(run))
            change.closedRuns.append(run);
    }
    return change;
}

} // namespace

InterruptedRunRecovery::InterruptedRunRecovery(MainViewModel &model, SessionStore &store)
    : QObject(&model), m_model(model), m_store(store)
{
    // A sign-in, a restore or a switch of accounts ends with both; queued, so that the activation
    // has run its course (the account's sessions loaded and one shown) when they are taken up.
    connect(&model.account(), &Account::authenticationChanged, this, &InterruptedRunRecovery::applyWaiting,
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
            // The audio kept for recordings that were finished, or whose session is gone, before a
            // kill let their recorder remove it.
            UnwrittenAudio::removeUnclaimed(root, leftBefore);
        });
    return recovery;
}

struct InterruptedRunRecovery::Applied {
    std::optional<SessionStoreError> readError;      // the session could not be read
    std::optional<SessionStoreError> closingError;   // its interrupted work could not be closed
    std::optional<SessionStoreError> listingError;   // the recordings could not be written
    bool changed = false;                            // the recordings gained something
    quint64 revision = 0;                            // of what was written, when anything was
    VoxlaneSession session;                          // as written (or read, when nothing was)
};

void InterruptedRunRecovery::apply(const QUuid &sessionID, const QList<AudioRecording> &recordings)
{
    if (m_model.isOpeningStoreAtLaunch()) {
        m_waiting.append({sessionID, recordings});
        return;
    }
    // A run of this program that has begun in the session meanwhile carries the recordings on.
    if (const std::shared_ptr<LiveRecognitionContext> context = m_model.liveRecognition().run(sessionID)) {
        if (RecordingRecovery::apply(context->session, recordings))
            m_model.liveSessionSaveCoordinator().enqueue(context->session);
        return;
    }
    if (m_store.isDeleted(sessionID))
        return;
    // Read, updated and written on the edit writer's thread, in turn with the session's writes:
    // an edit save still waiting goes first, so that the file holds the edits. An edit handed over
    // after the write but before the window's copy has the recovered recordings is made from the
    // older document: the writer puts them on top of it.
    const std::optional<SettlementJournal> journal = m_model.settlementJournalFor(sessionID);
    auto applied = std::make_shared<Applied>();
    SessionStore *store = &m_store;
    SessionRevisions *revisions = &SessionRevisions::of(m_model.transcriptPersistenceWriter());
    QPointer<InterruptedRunRecovery> self(this);
    m_model.transcriptPersistenceWriter().saveLater(
        sessionID,
        [store, sessionID, recordings, journal, applied,
         revisions](const std::optional<VoxlaneSession> &waiting) -> SessionStoreStatus {
            if (waiting) {
                // The edits stay waiting in the writer's slot for its next save.
                if (const SessionStoreStatus saved = store->save(*waiting); !saved.ok())
                    return saved;
            }
            SessionStoreResult<VoxlaneSession> loaded = store->loadSession(sessionID);
            if (!loaded.ok()) {
                applied->readError = loaded.error();
                return storeSuccess();
            }
            VoxlaneSession session = std::move(loaded).value();
            applied->changed = RecordingRecovery::apply(session, recordings);
            // A run that was still going is closed (and settled) as when the session is opened;
            // not while the session is being translated.
            bool written = false;
            if (journal) {
                SessionStoreResult<VoxlaneSession> closed = closeInterruptedState(session, *store, *journal);
                if (closed.ok()) {
                    session = std::move(closed).value();
                    written = true;
                } else {
                    applied->closingError = closed.error();
                }
            }
            if (applied->changed) {
                if (const SessionStoreStatus saved = store->save(session); !saved.ok())
                    applied->listingError = saved.error();
                else
                    written = true;
            }
            if (written)
                applied->revision = revisions->recordChange(
                    sessionID, recoveredChange(session, applied->listingError ? QList<AudioRecording>() : recordings));
            applied->session = std::move(session);
            return storeSuccess();
        },
        [self, sessionID, recordings, applied](const SessionStoreStatus &saved) {
            if (!self)
                return;
            if (!saved.ok()) {
                qCWarning(lcRecovery) << "the waiting edits of session" << sessionID
                                      << "could not be saved first:" << saved.error().errorDescription();
                return;
            }
            self->showApplied(sessionID, recordings, *applied);
        });
}

void InterruptedRunRecovery::showApplied(const QUuid &sessionID, const QList<AudioRecording> &recordings,
                                         const Applied &applied)
{
    if (applied.readError) {
        // Not signed in yet, or another account's session: it waits for its account.
        if (applied.readError->kind() == SessionStoreError::Kind::accountAccessDenied) {
            m_waitingForAccount.insert(sessionID, recordings);
            qCInfo(lcRecovery) << "the recovered recordings of session" << sessionID << "wait for their account";
        }
        return;
    }
    if (applied.revision != 0) {
        // The shown copy with what was written put on top (an edit made while the recovery ran
        // stays); from here on the window's copies have it, or the window holds none of the
        // session and reads it from disk when it shows it.
        if (m_model.activeSession() && m_model.activeSession()->id == sessionID) {
            VoxlaneSession shown = *m_model.activeSession();
            recoveredChange(applied.session, applied.listingError ? QList<AudioRecording>() : recordings)(shown);
            m_model.activateSession(shown);
        }
        SessionRevisions::of(m_model.transcriptPersistenceWriter()).markShown(sessionID, applied.revision);
    }
    if (applied.closingError) {
        m_model.sessionBanners().setError(QStringLiteral("中断状態を保存できません: ") + applied.closingError->errorDescription(),
                                          sessionID);
    }
    if (applied.listingError) {
        m_model.sessionBanners().setError(QStringLiteral("分割済みの録音情報を保存できません: ") + applied.listingError->errorDescription(),
                                          sessionID);
        return;
    }
    if (applied.changed)
        qCInfo(lcRecovery) << "listed the recovered recordings of session" << sessionID;
    m_model.upsertSessionSummary(applied.session);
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

void InterruptedRunRecovery::settleInterruptedLiveRuns(VoxlaneSession &session, const SettlementJournal &journal)
{
    const std::optional<QString> owner = session.ownerAccountID ? session.ownerAccountID : journal.signedInAccountID;
    for (RecognitionRun &run : session.recognitionRuns) {
        if (!isInterruptedLiveRun(run))
            continue;
        if (!owner) {
            qCWarning(lcRecovery) << "the usage of an interrupted run cannot be settled without its account:" << run.id;
            continue;
        }
        // As a stop computes it: the speech of the run's stored results.
        const qint64 billable = speechMilliseconds(session.transcripts, run.id);
        const CreditResult<PendingCreditCompletion> recorded =
            journal.journal->recordCompletion(journal.server, *owner, *run.creditReservationID, billable, false);
        if (!recorded.ok()) {
            qCWarning(lcRecovery) << "could not journal the settlement of interrupted run" << run.id << ":"
                                  << recorded.errorDescription();
            continue;
        }
        run.billableMilliseconds = billable;
        qCInfo(lcRecovery) << "journalled the settlement of interrupted run" << run.id << "with" << billable
                           << "ms, reservation" << *run.creditReservationID;
    }
}

SessionStoreResult<VoxlaneSession> InterruptedRunRecovery::closeInterruptedState(VoxlaneSession session,
                                                                                 SessionStore &store,
                                                                                 const SettlementJournal &journal)
{
    // A live run that ended with the program still holds its reservation: its settlement is
    // journalled (on disk) before the run is closed on disk, so that it is settled exactly once.
    settleInterruptedLiveRuns(session, journal);
    return store.saveInterruptedSession(session);
}

} // namespace voxlane
