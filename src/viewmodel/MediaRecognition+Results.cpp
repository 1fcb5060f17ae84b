// A file recognition's results and its end: each finished part's recognitions become transcript
// items of the stored session, and the finish gives the run and the session their final state,
// removes the items of an unsuccessful run, announces a success, settles the usage and sets the
// status texts. Every write runs on the edit writer's thread in turn with transcript edits, on top
// of the newest document of the session; what follows it continues here once it is on disk.

#include "MediaRecognition.h"

#include "LocalNotificationService.h"
#include "UsageSettlement.h"

#include "model/SessionOperations.h"
#include "model/SessionStore.h"
#include "model/TranscriptPersistenceWriter.h"
#include "model/Timecode.h"
#include "recognition/ACPRecognitionSplit.h"

#include <QPointer>

#include <algorithm>

namespace voxlane {

// Loads or takes over the session on the writer's thread, applies `change` to it and saves it,
// then hands a Write to `done`. `change` runs off the main thread, so it should work only on the
// session passed in and on values it captured. `done` gets the outcome for failures too, and
// `errorDescription` is filled only for notLoaded and notSaved.
void MediaRecognition::writeSession(const QUuid &sessionID, std::function<bool(VoxlaneSession &)> change,
                                    std::function<void(const Write &)> done)
{
    // Filled on the writer's thread, read here once `done` is called (a queued call after the write).
    auto result = std::make_shared<Write>();
    SessionStore *store = &m_services.store;
    // Checked before `done` runs, so completions passed to this method may capture a plain `this`.
    // If the object is gone, the write still happens but `done` is dropped, and with it any
    // callback it carries.
    QPointer<MediaRecognition> self(this);
    m_workspace.storeOwner().saveLater(
        sessionID,
        [store, sessionID, change = std::move(change), result](const std::optional<VoxlaneSession> &waiting)
            -> SessionStoreStatus {
            VoxlaneSession session;
            // A document still waiting to be saved is newer than the one on disk. Loading from the
            // store here instead would lose the edits it holds.
            if (waiting) {
                session = *waiting;
            } else {
                SessionStoreResult<VoxlaneSession> loaded = store->loadSession(sessionID);
                if (!loaded.ok()) {
                    result->outcome = WriteOutcome::notLoaded;
                    result->errorDescription = loaded.error().errorDescription();
                    return loaded.error();
                }
                session = std::move(loaded).value();
            }
            const bool changed = change(session);
            // Copied before the save, so a Write with outcome notSaved still carries the changed
            // session. After notLoaded there is no session to read.
            result->session = session;
            // With a waiting document the save goes ahead even when `change` did nothing, because
            // this write has taken over the waiting edits and they still have to reach the disk.
            // Only a document just loaded from the store can be left unwritten.
            if (!changed && !waiting) {
                result->outcome = WriteOutcome::unchanged;
                return storeSuccess();
            }
            const SessionStoreStatus saved = store->save(session);
            if (!saved.ok()) {
                result->outcome = WriteOutcome::notSaved;
                result->errorDescription = saved.error().errorDescription();
                return saved;
            }
            result->outcome = WriteOutcome::saved;
            return saved;
        },
        [self, result, done = std::move(done)](const SessionStoreStatus &) {
            if (self && done)
                done(*result);
        });
}

// Turns one batch of recognitions into transcript items and calls `handed` once they are on disk,
// or with a failure. The two early returns call `handed` directly, before this method returns;
// otherwise it comes later from the write's completion.
void MediaRecognition::applyResult(const QList<ACPRecognition> &recognitions, const QUuid &sessionID, const QUuid &runID,
                                   const InputConfiguration &input, const AudioRecording &recording,
                                   std::function<void(Result<void, FileRecognitionFailure>)> handed)
{
    // Results that arrive after the session's recognition ended are dropped without a write, and
    // reported as success so that the caller sees no failure.
    if (!isRecognizing(sessionID))
        return handed({});
    if (isCancelled(sessionID))
        return handed(FileRecognitionFailure::cancelled());
    // Taken once, so all items of this batch share the same `createdAt`; the sort below relies on
    // that for ties.
    const QDateTime now = m_services.clock.now();
    const QUuid recordingID = recording.id;
    writeSession(sessionID, [recognitions, input, recordingID, runID, now](VoxlaneSession &session) {
        QList<TranscriptItem> items;
        for (const ACPRecognition &recognition : recognitions) {
            // Only Japanese text that is not empty is split; any other recognition becomes exactly
            // one item, even with empty text.
            const QList<ACPRecognition> pieces = input.recognitionLanguage == RecognitionLanguage::japanese
                                                         && !recognition.text.isEmpty()
                                                     ? split(recognition)
                                                     : QList<ACPRecognition>{recognition};
            for (const ACPRecognition &piece : pieces) {
                TranscriptItem item;
                item.id = QUuid::createUuid();
                item.inputID = input.id;
                item.recordingID = recordingID;
                item.recognitionRunID = runID;
                item.recognitionLanguage = input.recognitionLanguage;
                item.label = input.label;
                item.colorHex = input.colorHex;
                item.recognitionStartedAt = session.createdAt;
                // Negative times are clamped to the start of the recording: a piece from -120 to
                // 800 is stored as 0 to 800.
                item.startMilliseconds = std::max<qint64>(0, piece.startMilliseconds);
                item.endMilliseconds = std::max<qint64>(0, piece.endMilliseconds);
                item.text = piece.text;
                item.confidence = piece.confidence;
                item.acp = piece.acp;
                item.createdAt = now;
                items.append(item);
            }
        }
        session.transcripts.append(items);
        // Keeps the transcript in time order when batches arrive out of order: a new item at 1200
        // goes before a stored one at 5000. Equal starts put the older batch first, and within one
        // batch the stable sort keeps the order in which the pieces were appended.
        std::stable_sort(session.transcripts.begin(), session.transcripts.end(),
                         [](const TranscriptItem &a, const TranscriptItem &b) {
                             if (a.startMilliseconds != b.startMilliseconds)
                                 return a.startMilliseconds < b.startMilliseconds;
                             return a.createdAt < b.createdAt;
                         });
        session.updatedAt = now;
        return true;
    }, [this, sessionID, handed = std::move(handed)](const Write &written) {
        // A session that cannot be loaded fails the run as well: its utterances are never dropped quietly.
        if (written.outcome == WriteOutcome::notLoaded || written.outcome == WriteOutcome::notSaved)
            return handed(FileRecognitionFailure::other(QStringLiteral("認識結果を保存できません: ") + written.errorDescription));
        // `change` always returns true here, so past the failure check the outcome is saved and
        // `session` is set.
        if (isShown(sessionID))
            m_workspace.showRecognisedSession(*written.session);
        m_workspace.showSessionRow(*written.session);
        m_workspace.reloadSessionList();
        handed({});
    });
}

// Closes the run in one write, then settles usage and updates the screen from the completion.
// `failed` wins over `cancelled` when both are set. `ended` is called last, whether or not the
// write succeeded.
void MediaRecognition::finish(const QUuid &sessionID, const QUuid &runID, bool cancelled, bool failed,
                              std::function<void()> ended)
{
    const bool unsuccessful = cancelled || failed;
    const QDateTime now = m_services.clock.now();
    // Found on the writer's thread, read here in the completion.
    struct Usage {
        qint64 reserved = 0;
        qint64 consumed = 0;
        qint64 mediaDuration = 0;
    };
    auto usage = std::make_shared<Usage>();
    writeSession(sessionID, [runID, unsuccessful, cancelled, failed, now, usage](VoxlaneSession &session) {
        const VoxlaneSession::TrimRange range = session.mediaTrimRange();
        const auto run = std::find_if(session.recognitionRuns.begin(), session.recognitionRuns.end(),
                                      [&](const RecognitionRun &r) { return r.id == runID; });
        // Read before `billableMilliseconds` is overwritten below with the consumed amount.
        // Without a stored run, the length of the trimmed range stands in: 10000 to 70000 gives
        // 60000.
        usage->reserved = run != session.recognitionRuns.end() ? run->billableMilliseconds
                                                               : range.endMilliseconds - range.startMilliseconds;
        if (unsuccessful)
            removeTranscripts(session, runID);
        // A success consumes its recognised speech, capped at the reservation: with 60000
        // reserved, 42000 of speech consumes 42000 and 75000 consumes 60000. A plain cancel
        // consumes the full 60000. A failure keeps the initial 0, even if it was cancelled as
        // well.
        if (!unsuccessful)
            usage->consumed = std::min(speechMilliseconds(session.transcripts, runID), std::max<qint64>(usage->reserved, 0));
        else if (cancelled && !failed)
            usage->consumed = usage->reserved;
        if (run != session.recognitionRuns.end()) {
            run->state = failed ? RecognitionRunState::failed
                                : cancelled ? RecognitionRunState::cancelled : RecognitionRunState::completed;
            run->completedAt = now;
            run->billableMilliseconds = usage->consumed;
            run->providerStatus = failed ? QStringLiteral("error")
                                         : cancelled ? QStringLiteral("cancelled") : QStringLiteral("completed");
        }
        // An unsuccessful run puts the session back to ready instead of marking it failed; the
        // failure itself is recorded on the run.
        session.state = unsuccessful ? VoxlaneSessionState::ready : VoxlaneSessionState::completed;
        session.updatedAt = now;
        usage->mediaDuration = session.durationMilliseconds;
        return true;
    }, [this, sessionID, runID, cancelled, failed, unsuccessful, usage, ended = std::move(ended)](const Write &written) {
        const bool saved = written.outcome == WriteOutcome::saved;
        if (written.outcome == WriteOutcome::notLoaded)
            m_workspace.showSessionErrorBanner(QStringLiteral("認識結果の保存先セッションを読み込めませんでした。"), sessionID);
        else if (written.outcome == WriteOutcome::notSaved)
            m_workspace.showSessionErrorBanner(QStringLiteral("セッションを保存できません: ") + written.errorDescription,
                                               sessionID);

        std::optional<QString> notice;
        // Success is announced only once the result is on disk. The notice text is built first
        // because it is handed on with the settlement.
        if (saved) {
            if (isShown(sessionID))
                m_workspace.showRecognisedSession(*written.session);
            if (!unsuccessful) {
                notice = fileRecognitionCompletionMessage(usage->mediaDuration, usage->reserved, usage->consumed);
                m_services.notifications.notifyMediaRecognitionCompleted(runID);
                announceCompletion(sessionID);
            }
            m_workspace.showSessionRow(*written.session);
            m_workspace.reloadSessionList();
            m_services.usage.settleMediaRun(sessionID,
                                              unsuccessful ? UsageSettlement::Settlement::cancelled
                                                           : UsageSettlement::Settlement::completed,
                                              usage->consumed, notice);
        } else {
            // Nothing was stored, so the run settles as cancelled with 0, whatever amount the
            // write had worked out.
            m_services.usage.settleMediaRun(sessionID, UsageSettlement::Settlement::cancelled, 0, std::nullopt);
        }

        // Must come before the status is chosen: showEndStatus asks whether recognitions are still
        // running, and this one should no longer count.
        endRecognizing(sessionID);
        // A result that could not be saved is shown as a problem even though the recognition
        // itself succeeded.
        showEndStatus(sessionID, cancelled, failed || !saved);
        ended();
    });
}

// `problem` takes precedence over `cancelled` in the texts for the shown session. Other running
// recognitions keep the general status on processing, while the shown session's recognition status
// still tells how its own run ended.
void MediaRecognition::showEndStatus(const QUuid &sessionID, bool cancelled, bool problem)
{
    const bool others = hasRecognitions();
    if (isShown(sessionID)) {
        m_workspace.showRecognitionStatus(problem ? QStringLiteral("接続を確認して再度認識してください")
                                 : cancelled ? QStringLiteral("再度「文字起こしを開始」を押せます")
                                             : QStringLiteral("認識結果を確認・編集できます"));
        if (others) {
            m_workspace.showStatus(QStringLiteral("他のファイル認識を継続しています"), ApplicationStatusKind::processing);
        } else {
            m_workspace.showStatus(problem ? QStringLiteral("ファイル認識に失敗しました")
                      : cancelled ? QStringLiteral("ファイル認識を停止しました")
                                  : QStringLiteral("ファイル認識が完了しました"),
                      problem || cancelled ? ApplicationStatusKind::action : ApplicationStatusKind::result);
        }
    } else if (!m_workspace.hasLiveRuns()) {
        if (others)
            m_workspace.showStatus(QStringLiteral("他のファイル認識を継続しています"), ApplicationStatusKind::processing);
        else if (problem)
            m_workspace.showStatus(QStringLiteral("ファイル認識に失敗しました"), ApplicationStatusKind::action);
        else
            m_workspace.showStatus(QStringLiteral("ファイル認識が完了しました"), ApplicationStatusKind::result);
    }
}

void MediaRecognition::announceCompletion(const QUuid &sessionID)
{
    // The fresh id makes each notice distinct, so a second completion of the same session differs
    // from the first.
    m_completionNotice = MediaRecognitionCompletionNotice{QUuid::createUuid(), sessionID};
    emit completionNoticeChanged();
}

} // namespace voxlane
