// The other events of a live run's inputs: client errors, interrupted connections, vocabulary
// states, a send backlog over 60 s, and every captured chunk (recorder and sender on the capture's
// thread; the run's waveform and the watchdog's bookkeeping on the main thread, +CaptureHealth).

#include "LiveRecognition.h"
#include "LiveWorkspace.h"
#include "model/RecognitionStoppedStatus.h"
#include "WordDictionaries.h"

#include "audio/AudioTrackRecorder.h"
#include "audio/EchoCancellationProcessor.h"
#include "recognition/BoundedACPAudioSender.h"

#include <QMetaObject>
#include <QPointer>

namespace voxlane {

// Carries what a live input's client, sender and capture report on their own threads over to the
// main thread, and acts on it there. Each handler captures the session, the run and, where needed,
// the input by value, and posts a queued call. That call looks the run up again, so a report that
// outlives its run is dropped on arrival. Captured audio is the exception: it goes to the recorder
// and the sender directly on the delivery thread, and just the bookkeeping is posted. The handle
// methods change the run's context first and then tell the workspace, whose banners are keyed by
// session so that a run off screen can report too.
void LiveRecognition::installClientEventHandlers(ACPRecognitionHandlers &handlers, const QUuid &sessionID,
                                                 const QUuid &runID, const InputConfiguration &input)
{
    QPointer<LiveRecognition> self(this);
    // A client error and a vocabulary state count only for a current, running, healthy input.
    const auto current = [sessionID, runID, inputID = input.id](LiveRecognition *room) {
        // Evaluated when the posted call runs, not when the client reports: a stop or a connection
        // failure that came in between already counts.
        const auto context = room->run(sessionID);
        return context && context->runID == runID && !context->isStopping
            && !context->failedRecognitionInputs.contains(inputID);
    };
    handlers.error = [self, sessionID, current](const QString &message) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, sessionID, current, message] {
                if (self && current(self.data()))
                    self->handleClientError(message, sessionID);
            },
            Qt::QueuedConnection);
    };
    // Posted without the shared check because handleConnectionInterrupted makes the same four
    // tests itself before it changes the run.
    handlers.connectionFailed = [self, sessionID, runID, input](const QString &message) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, sessionID, runID, input, message] {
                if (self)
                    self->handleConnectionInterrupted(message, input, sessionID, runID);
            },
            Qt::QueuedConnection);
    };
    handlers.vocabularyState = [self, sessionID, input, current](const ACPVocabularyApplicationState &state) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, sessionID, input, current, state] {
                if (self && current(self.data()))
                    self->handleVocabularyState(state, input, sessionID);
            },
            Qt::QueuedConnection);
    };
}

// Builds the callback a sender calls when its backlog passes the limit. Unlike the client's error
// handler it tests just the run's ID, so the message can still be shown while the run is stopping.
AudioOverflowHandler LiveRecognition::makeSendBacklogHandler(const QUuid &sessionID, const QUuid &runID)
{
    QPointer<LiveRecognition> self(this);
    return [self, sessionID, runID] {
        // On the thread that was enqueuing audio: only posts.
        QMetaObject::invokeMethod(
            self.data(),
            [self, sessionID, runID] {
                if (!self)
                    return;
                const auto context = self->run(sessionID);
                if (context && context->runID == runID)
                    self->handleClientError(
                        QStringLiteral("ACP送信待ちの音声が60秒を超えました。ネットワークを確認してください。"), sessionID);
            },
            Qt::QueuedConnection);
    };
}

// Builds the callback that receives every chunk of one input's capture. The native PCM goes to the
// recorder and the 16 kHz mono PCM to the sender. The posted part compares run IDs, because a
// later run of the same session would otherwise take over chunks still queued from this one.
AudioCaptureSession::Callback LiveRecognition::makeCaptureChunkHandler(std::shared_ptr<NativeRecordingSink> sink,
                                                                      std::shared_ptr<BoundedACPAudioSender> sender,
                                                                      const QUuid &sessionID, const QUuid &runID,
                                                                      const InputConfiguration &input)
{
    QPointer<LiveRecognition> self(this);
    // The shared pointers keep the sink and the sender alive for as long as the capture holds this
    // callback, even after the run's context has let go of them.
    return [self, sink, sender, sessionID, runID, input](CapturedAudioChunk &&chunk) {
        // On the audio delivery thread: the sink's lock only for reading the reference.
        if (const std::shared_ptr<AudioTrackRecorder> recorder = sink->currentRecorder())
            recorder->append(chunk.nativePCM, chunk.level, chunk.captureMark);
        // Taken out of the chunk as a QByteArray because the posted call runs after the chunk is
        // gone. The captures below share its buffer instead of copying the samples.
        const QByteArray pcm = chunk.pcm16kMono.bytes().toByteArray();
        // Recording comes before this and does not depend on it: an input without a sender is
        // still recorded and still moves its waveform.
        if (sender)
            sender->enqueue(pcm);
        const bool synthetic = chunk.isSyntheticSilence;
        QMetaObject::invokeMethod(
            self.data(),
            [self, sessionID, runID, input, pcm, synthetic] {
                if (!self)
                    return;
                const auto context = self->run(sessionID);
                if (context && context->runID == runID)
                    self->handleCaptureChunk(pcm, input, sessionID, synthetic);
            },
            Qt::QueuedConnection);
    };
}

// Shows an error of the run under its session's title, so that it can be told apart when several
// sessions run. Nothing is shown once the session has no run.
void LiveRecognition::handleClientError(const QString &message, const QUuid &sessionID)
{
    const auto context = run(sessionID);
    if (!context)
        return;
    const auto [capturing, failed] = inputStatus(sessionID);
    // Once the inputs' state yields a text saying that recognition has stopped, that text stands
    // for the cause and further client errors are not put on top of it.
    if (recognitionStoppedStatusText(capturing, failed))
        return;
    m_workspace.showErrorBanner(QStringLiteral("「") + context->session.title + QStringLiteral("」: ") + message, sessionID);
}

// Marks one input's recognition as failed while its recording goes on. Captures, recorders and the
// other inputs are not touched, and final results that still arrive for this input are accepted by
// the result handler.
void LiveRecognition::handleConnectionInterrupted(const QString &message, const InputConfiguration &input,
                                                  const QUuid &sessionID, const QUuid &runID)
{
    const auto context = run(sessionID);
    if (!context || context->runID != runID || context->isStopping || context->failedRecognitionInputs.contains(input.id))
        return;
    // Entered before anything is shown, since inputStatus and the handlers' checks depend on it.
    // It also makes a second interruption of the same input return above, so each input gives one
    // banner per run.
    context->failedRecognitionInputs.insert(input.id);
    // No later interim text can replace this one, because the interim handler refuses failed
    // inputs. Left in, it would stay on screen as unfinished speech.
    context->interimText.remove(input.id);
    // The per-input state of the strip (capturing, failed) changed.
    m_workspace.runInputsChanged();
    if (const std::optional<VoxlaneSession> &shown = m_workspace.shownSession(); shown && shown->id == sessionID) {
        m_workspace.showInterimText(sessionID, context->interimText);
        const auto [capturing, failed] = inputStatus(sessionID);
        if (const auto text = recognitionStoppedStatusText(capturing, failed))
            m_workspace.showRecognitionStatusText(*text);
        // Reads back the recognition status, so it has to follow the update above. When no stopped
        // text applies, the status already there is shown again.
        m_workspace.showStatus(m_workspace.recognitionStatusText(), ApplicationStatusKind::action);
    }
    m_workspace.showErrorBanner(QStringLiteral("音声認識の接続が中断しました（") + message
                       + QStringLiteral("）。録音は継続しています。停止して保存した後、認識を再開してください。"),
                   sessionID);
}

// Brings one input's vocabulary report into the single application status of the user dictionary.
// Reports other than Applied count just when they speak of the dictionary's current revision;
// Applied is also noted per input, and the status changes when all clients of the running runs
// have caught up.
void LiveRecognition::handleVocabularyState(const ACPVocabularyApplicationState &state, const InputConfiguration &input,
                                            const QUuid &sessionID)
{
    WordDictionaries &dictionaries = m_services.dictionaries;
    const auto context = run(sessionID);
    if (!context)
        return;
    const bool isCurrent = state.revision == dictionaries.recognitionDictionaryRevision();
    using Kind = ACPVocabularyApplicationState::Kind;
    switch (state.kind) {
    case Kind::Saved: {
        // Looks at the runs of all sessions, not just this one: while any of them goes on, the
        // words still have to reach its clients, and being saved is not the end state.
        const bool anyRunning = std::any_of(m_runs.cbegin(), m_runs.cend(),
                                            [](const auto &running) { return !running->isStopping; });
        if (isCurrent && !anyRunning)
            dictionaries.setUserDictionaryApplicationStatus(UserDictionaryApplicationStatus::saved);
        return;
    }
    case Kind::Pending:
        if (isCurrent)
            dictionaries.setUserDictionaryApplicationStatus(UserDictionaryApplicationStatus::pending);
        return;
    case Kind::Applying:
        if (isCurrent)
            dictionaries.setUserDictionaryApplicationStatus(UserDictionaryApplicationStatus::applying);
        return;
    case Kind::Failed:
        if (isCurrent) {
            dictionaries.setUserDictionaryApplicationStatus(UserDictionaryApplicationStatus::failed);
            m_workspace.showErrorBannerOnSelectedSession(QStringLiteral("登録単語を認識へ反映できませんでした: ")
                                                         + state.message);
        }
        return;
    case Kind::Applied:
        break;
    }
    // Revisions go forward only. With 5 noted for the input, a late report of 4 is dropped, while
    // a repeated 5 goes on to the checks below. The default of -1 lets a first report of revision
    // 0 through.
    if (state.revision < context->vocabularyRevisionsByInput.value(input.id, -1))
        return;
    context->vocabularyRevisionsByInput.insert(input.id, state.revision);
    // Just a pending or applying status may become applied. A failed status therefore stays until
    // something sets it anew, and a repeated report does not announce the same success twice.
    if (dictionaries.userDictionaryApplicationStatus() != UserDictionaryApplicationStatus::pending
        && dictionaries.userDictionaryApplicationStatus() != UserDictionaryApplicationStatus::applying)
        return;
    const qint64 revision = dictionaries.recognitionDictionaryRevision();
    // Every client of every run that is not stopping must have reached the dictionary's revision.
    // With the dictionary at 5 and two inputs at 5 and 4, the loop returns at the second; its own
    // report of 5 later completes the set. An input that has reported nothing yet holds the status
    // back as well.
    for (const auto &running : std::as_const(m_runs)) {
        if (running->isStopping)
            continue;
        for (auto client = running->clients.cbegin(); client != running->clients.cend(); ++client) {
            const auto reached = running->vocabularyRevisionsByInput.constFind(client.key());
            if (reached == running->vocabularyRevisionsByInput.cend() || *reached != revision)
                return;
        }
    }
    dictionaries.setUserDictionaryApplicationStatus(UserDictionaryApplicationStatus::applied);
    m_workspace.showStatus(QStringLiteral("登録単語を認識へ反映しました"), ApplicationStatusKind::result);
}


} // namespace voxlane
