// A file recognition's results and its end: each finished part's recognitions become transcript
// items of the stored session, and the finish gives the run and the session their final state,
// removes the items of an unsuccessful run, announces a success, settles the usage and sets the
// status texts. Every write goes through the edit writer in turn with transcript edits, on top of
// the newest document of the session.

#include "MainViewModel.h"

#include "LocalNotificationService.h"

#include "model/SessionOperations.h"
#include "model/SessionStore.h"
#include "model/Timecode.h"
#include "recognition/ACPRecognitionSplit.h"

#include <algorithm>

namespace voxlane {

// Runs the change on the waiting document if the writer has one, else on the stored file, and
// reports through the result it fills in. The callback captures locals by reference, so it has to
// run before saveNow returns. The change returns false when it left the document as it was.
MainViewModel::MediaSessionWrite MainViewModel::writeMediaSession(const QUuid &sessionID,
                                                                  const std::function<bool(VoxlaneSession &)> &change)
{
    MediaSessionWrite result;
    const SessionStoreStatus status = transcriptPersistenceWriter().saveNow(
        sessionID, [&](const std::optional<VoxlaneSession> &waiting) -> SessionStoreStatus {
            VoxlaneSession session;
            if (waiting) {
                session = *waiting;
            } else {
                SessionStoreResult<VoxlaneSession> loaded = m_services.store->loadSession(sessionID);
                if (!loaded.ok()) {
                    result.outcome = MediaSessionWriteOutcome::notLoaded;
                    result.errorDescription = loaded.error().errorDescription();
                    return loaded.error();
                }
                session = std::move(loaded).value();
            }
            const bool changed = change(session);
            // Set before the save, so the session is also present when the outcome is unchanged or
            // notSaved; only notLoaded leaves it empty. Having a session therefore does not mean
            // it is on disk: check the outcome.
            result.session = session;
            // A waiting document is saved even when the change did nothing, because its edits are
            // not on disk yet. Only a document just read from the store can skip the save.
            if (!changed && !waiting) {
                result.outcome = MediaSessionWriteOutcome::unchanged;
                return storeSuccess();
            }
            const SessionStoreStatus saved = m_services.store->save(session);
            if (!saved.ok()) {
                result.outcome = MediaSessionWriteOutcome::notSaved;
                result.errorDescription = saved.error().errorDescription();
                return saved;
            }
            result.outcome = MediaSessionWriteOutcome::saved;
            return saved;
        });
    // The callback has already put the same outcome, with its error text, into the result.
    Q_UNUSED(status);
    return result;
}

// Makes the written document the active session whatever session is shown, so
// applyMediaRecognitionResult and finishMediaFileRecognition compare the IDs before they call it.
void MainViewModel::showMediaSessionWrite(const VoxlaneSession &saved)
{
    setActiveSession(saved);
    setTranscripts(saved.transcripts);
    ++m_mcpContentRevision;
}

// Turns one part's recognitions into transcript items tagged with the run ID, by which
// finishMediaFileRecognition later removes or counts them. An empty list still saves the session
// with a new update time.
Result<void, FileRecognitionFailure> MainViewModel::applyMediaRecognitionResult(const QList<ACPRecognition> &recognitions,
                                                                                const QUuid &sessionID, const QUuid &runID,
                                                                                const InputConfiguration &input,
                                                                                const AudioRecording &recording)
{
    // Results arriving after the run has ended are dropped and reported as success, as
    // finishMediaFileRecognition has already taken the session out of this set. A run that is
    // still registered but cancelled gets the cancelled failure instead.
    if (!m_recognizingSessionIDs.contains(sessionID))
        return {};
    if (isMediaRecognitionCancelled(sessionID))
        return FileRecognitionFailure::cancelled();
    const MediaSessionWrite written = writeMediaSession(sessionID, [&](VoxlaneSession &session) {
        QList<TranscriptItem> items;
        for (const ACPRecognition &recognition : recognitions) {
            // Japanese text is cut into pieces that each become an item of their own; any other
            // language, or an empty text, gives exactly one item.
            const QList<ACPRecognition> pieces = input.recognitionLanguage == RecognitionLanguage::japanese
                                                         && !recognition.text.isEmpty()
                                                     ? split(recognition)
                                                     : QList<ACPRecognition>{recognition};
            for (const ACPRecognition &piece : pieces) {
                TranscriptItem item;
                item.id = QUuid::createUuid();
                item.inputID = input.id;
                item.recordingID = recording.id;
                item.recognitionRunID = runID;
                item.recognitionLanguage = input.recognitionLanguage;
                item.label = input.label;
                item.colorHex = input.colorHex;
                item.recognitionStartedAt = session.createdAt;
                // A negative time becomes 0, so a piece from -40 to 900 is stored as 0 to 900.
                item.startMilliseconds = std::max<qint64>(0, piece.startMilliseconds);
                item.endMilliseconds = std::max<qint64>(0, piece.endMilliseconds);
                item.text = piece.text;
                item.confidence = piece.confidence;
                item.acp = piece.acp;
                item.createdAt = m_services.clock->now();
                items.append(item);
            }
        }
        session.transcripts.append(items);
        // Parts may be added in any order: an item at 2000 arriving after one at 5000 still goes
        // before it. Equal starts are ordered by creation time, and the stable sort keeps the
        // order of items equal in both, such as pieces created in the same millisecond.
        std::stable_sort(session.transcripts.begin(), session.transcripts.end(),
                         [](const TranscriptItem &a, const TranscriptItem &b) {
                             if (a.startMilliseconds != b.startMilliseconds)
                                 return a.startMilliseconds < b.startMilliseconds;
                             return a.createdAt < b.createdAt;
                         });
        session.updatedAt = m_services.clock->now();
        return true;
    });
    // A session that cannot be loaded fails the run as well: its utterances are never dropped quietly.
    if (written.outcome == MediaSessionWriteOutcome::notLoaded || written.outcome == MediaSessionWriteOutcome::notSaved)
        return FileRecognitionFailure::other(QStringLiteral("認識結果を保存できません: ") + written.errorDescription);
    // The change above always returns true, so past the two failures the outcome is saved and the
    // session is present to dereference.
    if (m_activeSession && m_activeSession->id == sessionID) {
        showMediaSessionWrite(*written.session);
    }
    upsertSessionSummary(*written.session);
    reloadSessionSummaries();
    return {};
}

// Both flags may be set, and failed then wins over cancelled in the run's state, the usage and the
// texts. The run is closed in the stored session first; the settlement and the messages depend on
// whether that write succeeded.
void MainViewModel::finishMediaFileRecognition(const QUuid &sessionID, const QUuid &runID, bool cancelled, bool failed)
{
    const bool unsuccessful = cancelled || failed;
    const QDateTime now = m_services.clock->now();
    // These three are filled inside the change and read after the write. They stay 0 when the
    // session cannot be loaded.
    qint64 reserved = 0;
    qint64 consumed = 0;
    qint64 mediaDuration = 0;
    const MediaSessionWrite written = writeMediaSession(sessionID, [&](VoxlaneSession &session) {
        const VoxlaneSession::TrimRange range = session.mediaTrimRange();
        const auto run = std::find_if(session.recognitionRuns.begin(), session.recognitionRuns.end(),
                                      [&](const RecognitionRun &r) { return r.id == runID; });
        // Read before the run's billable length is overwritten with the consumed one below. If the
        // run is not in the document, the trimmed media length stands in for it.
        reserved = run != session.recognitionRuns.end() ? run->billableMilliseconds
                                                        : range.endMilliseconds - range.startMilliseconds;
        if (unsuccessful)
            removeTranscripts(session, runID);
        // A success consumes its speech time, at most the reservation: with 60000 reserved, 42000
        // of speech consumes 42000 and 65000 consumes 60000. A cancelled run consumes the whole
        // reservation, and a failed one leaves this at 0.
        if (!unsuccessful)
            consumed = std::min(speechMilliseconds(session.transcripts, runID), std::max<qint64>(reserved, 0));
        else if (cancelled && !failed)
            consumed = reserved;
        if (run != session.recognitionRuns.end()) {
            run->state = failed ? RecognitionRunState::failed
                                : cancelled ? RecognitionRunState::cancelled : RecognitionRunState::completed;
            run->completedAt = now;
            run->billableMilliseconds = consumed;
            run->providerStatus = failed ? QStringLiteral("error")
                                         : cancelled ? QStringLiteral("cancelled") : QStringLiteral("completed");
        }
        // An unsuccessful run puts the session back to ready rather than into a failed state; the
        // failure itself is kept on the run.
        session.state = unsuccessful ? VoxlaneSessionState::ready : VoxlaneSessionState::completed;
        session.updatedAt = now;
        mediaDuration = session.durationMilliseconds;
        return true;
    });
    const bool saved = written.outcome == MediaSessionWriteOutcome::saved;
    if (written.outcome == MediaSessionWriteOutcome::notLoaded)
        setErrorBanner(QStringLiteral("認識結果の保存先セッションを読み込めませんでした。"), sessionID);
    else if (written.outcome == MediaSessionWriteOutcome::notSaved)
        setErrorBanner(QStringLiteral("セッションを保存できません: ") + written.errorDescription, sessionID);

    std::optional<QString> notice;
    // The completion is announced only once the results are on disk. When the write failed, the
    // reservation is still settled, but as unsuccessful with nothing consumed, even if the
    // recognition itself succeeded.
    if (saved) {
        if (m_activeSession && m_activeSession->id == sessionID)
            showMediaSessionWrite(*written.session);
        if (!unsuccessful) {
            notice = fileRecognitionCompletionMessage(mediaDuration, reserved, consumed);
            m_services.notificationService->notifyMediaRecognitionCompleted(runID);
            publishMediaRecognitionCompletion(sessionID);
        }
        upsertSessionSummary(*written.session);
        reloadSessionSummaries();
        completeMediaCreditReservation(sessionID, unsuccessful, consumed, notice);
    } else {
        completeMediaCreditReservation(sessionID, true, 0, std::nullopt);
    }

    // Done whether or not the write succeeded, or the session would count as recognizing for good.
    // The ID has to be gone before the activity is refreshed and before the check for other runs
    // below, which would otherwise count this one.
    m_mediaRecognitionTasks.remove(sessionID);
    m_recognizingSessionIDs.remove(sessionID);
    updateRecognitionActivity();
    refreshRecognizingState();

    const bool others = !m_recognizingSessionIDs.isEmpty();
    // A recognition whose result could not be saved is shown to the user as a failure.
    const bool problem = failed || !saved;
    if (m_activeSession && m_activeSession->id == sessionID) {
        setRecognitionStatusText(problem ? QStringLiteral("接続を確認して再度認識してください")
                                 : cancelled ? QStringLiteral("再度「文字起こしを開始」を押せます")
                                             : QStringLiteral("認識結果を確認・編集できます"));
        // While other files are still being recognized, the general status stays on processing;
        // this session's own outcome is then told by the recognition status text above.
        if (others) {
            setStatus(QStringLiteral("他のファイル認識を継続しています"), ApplicationStatusKind::processing);
        } else {
            setStatus(problem ? QStringLiteral("ファイル認識に失敗しました")
                      : cancelled ? QStringLiteral("ファイル認識を停止しました")
                                  : QStringLiteral("ファイル認識が完了しました"),
                      problem || cancelled ? ApplicationStatusKind::action : ApplicationStatusKind::result);
        }
    } else if (m_liveRecognitionContexts.isEmpty()) {
        // Reached for a session that is not shown, and only without live recognition, so the end
        // of a background file does not replace the status of a live one.
        if (others)
            setStatus(QStringLiteral("他のファイル認識を継続しています"), ApplicationStatusKind::processing);
        else if (problem)
            setStatus(QStringLiteral("ファイル認識に失敗しました"), ApplicationStatusKind::action);
        else
            setStatus(QStringLiteral("ファイル認識が完了しました"), ApplicationStatusKind::result);
    }
}

} // namespace voxlane
