// The other events of a live run's inputs: client errors, interrupted connections, vocabulary
// states, a send backlog over 60 s, and every captured chunk (recorder and sender on the capture's
// thread; the run's waveform and the watchdog's bookkeeping in LiveRecognition, the shown
// session's levels here).

#include "MainViewModel.h"

#include "audio/AudioTrackRecorder.h"
#include "audio/EchoCancellationProcessor.h"
#include "recognition/BoundedACPAudioSender.h"

#include <QMetaObject>
#include <QPointer>

namespace voxlane {

// Carries the events of a live run's inputs from the client, sender and capture callbacks to the
// view model. The callbacks capture the session and run IDs by value and post to the model's
// thread, where the run is looked up again, so an event arriving after its run has ended or been
// replaced has no effect. The handlers then update the run's context first and the shown state
// only if that session is the active one, while banners are set for sessions in the background
// too. Recording is separate from recognition: a broken connection marks its input as failed but
// does not stop the run.
void MainViewModel::installLiveClientEventHandlers(ACPRecognitionHandlers &handlers, const QUuid &sessionID,
                                                   const QUuid &runID, const InputConfiguration &input)
{
    QPointer<MainViewModel> self(this);
    // A client error and a vocabulary state count only for a current, running, healthy input.
    const auto current = [sessionID, runID, inputID = input.id](MainViewModel *model) {
        const auto context = model->m_liveRecognition->run(sessionID);
        // The run ID is compared because a session can be run again: an event of the earlier run
        // would otherwise be counted for the new one.
        return context && context->runID == runID && !context->isStopping
            && !context->failedRecognitionInputs.contains(inputID);
    };
    handlers.error = [self, sessionID, input, current](const QString &message) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, sessionID, input, current, message] {
                if (self && current(self.data()))
                    self->handleLiveClientError(message, input, sessionID);
            },
            Qt::QueuedConnection);
    };
    // Posts without the check used by the other two handlers, because
    // handleLiveConnectionInterrupted makes the same checks itself.
    handlers.connectionFailed = [self, sessionID, runID, input](const QString &message) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, sessionID, runID, input, message] {
                if (self)
                    self->handleLiveConnectionInterrupted(message, input, sessionID, runID);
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

AudioOverflowHandler MainViewModel::makeSendBacklogHandler(const QUuid &sessionID, const QUuid &runID)
{
    QPointer<MainViewModel> self(this);
    return [self, sessionID, runID] {
        // On the thread that was enqueuing audio: only posts.
        QMetaObject::invokeMethod(
            self.data(),
            [self, sessionID, runID] {
                if (!self)
                    return;
                const auto context = self->m_liveRecognition->run(sessionID);
                // The run has to be matched here, since handleSendBacklogWarning does not use the
                // run ID it is given.
                if (context && context->runID == runID)
                    self->handleSendBacklogWarning(sessionID, runID);
            },
            Qt::QueuedConnection);
    };
}

AudioCaptureSession::Callback MainViewModel::makeCaptureChunkHandler(std::shared_ptr<NativeRecordingSink> sink,
                                                                      std::shared_ptr<BoundedACPAudioSender> sender,
                                                                      const QUuid &sessionID, const QUuid &runID,
                                                                      const InputConfiguration &input)
{
    QPointer<MainViewModel> self(this);
    // Recording comes first and directly on this thread, so it depends neither on the sender nor
    // on how busy the model's thread is. Only the waveform and the bookkeeping wait for the posted
    // call.
    return [self, sink, sender, sessionID, runID, input](CapturedAudioChunk &&chunk) {
        // On the audio delivery thread: the sink's lock only for reading the reference.
        if (const std::shared_ptr<AudioTrackRecorder> recorder = sink->currentRecorder())
            recorder->append(chunk.nativePCM, chunk.level);
        const QByteArray pcm = chunk.pcm16kMono.bytes().toByteArray();
        // Without a sender the chunk is still recorded and still moves the waveform.
        if (sender)
            sender->enqueue(pcm);
        const bool synthetic = chunk.isSyntheticSilence;
        QMetaObject::invokeMethod(
            self.data(),
            [self, sessionID, runID, input, pcm, synthetic] {
                if (!self)
                    return;
                // A chunk posted before its run ended may arrive afterwards. It is dropped here,
                // though the recorder has already received it.
                const auto context = self->m_liveRecognition->run(sessionID);
                if (context && context->runID == runID)
                    self->m_liveRecognition->handleCaptureChunk(pcm, input, sessionID, synthetic);
            },
            Qt::QueuedConnection);
    };
}

void MainViewModel::handleLiveClientError(const QString &message, const InputConfiguration &, const QUuid &sessionID)
{
    const auto context = m_liveRecognition->run(sessionID);
    if (!context)
        return;
    const auto [capturing, failed] = m_liveRecognition->inputStatus(sessionID);
    // Once there is a text for stopped recognition, the interruption has set its own banner for
    // this session, and a further client error is not shown over it.
    if (recognitionStoppedStatusText(capturing, failed))
        return;
    setErrorBanner(QStringLiteral("「") + context->session.title + QStringLiteral("」: ") + message, sessionID);
}

void MainViewModel::handleLiveConnectionInterrupted(const QString &message, const InputConfiguration &input,
                                                    const QUuid &sessionID, const QUuid &runID)
{
    const auto context = m_liveRecognition->run(sessionID);
    if (!context || context->runID != runID || context->isStopping || context->failedRecognitionInputs.contains(input.id))
        return;
    // From here on the input's client errors and vocabulary states are ignored, and a second
    // report of the interruption returns at the check above. The insertion must also come before
    // inputStatus is asked for the text below.
    context->failedRecognitionInputs.insert(input.id);
    // No final text will follow for the interim text of a broken connection, so it is removed from
    // the run and, further down, from the shown session.
    context->interimText.remove(input.id);
    // The per-input state of the strip (capturing, failed) changed.
    emit recognizingChanged();
    if (m_activeSession && m_activeSession->id == sessionID) {
        if (m_interimText.remove(input.id))
            emit interimTextChanged();
        const auto [capturing, failed] = m_liveRecognition->inputStatus(sessionID);
        if (const auto text = recognitionStoppedStatusText(capturing, failed))
            setRecognitionStatusText(*text);
        setStatus(m_recognitionStatusText, ApplicationStatusKind::action);
    }
    setErrorBanner(QStringLiteral("音声認識の接続が中断しました（") + message
                       + QStringLiteral("）。録音は継続しています。停止して保存した後、認識を再開してください。"),
                   sessionID);
}

void MainViewModel::handleVocabularyState(const ACPVocabularyApplicationState &state, const InputConfiguration &input,
                                          const QUuid &sessionID)
{
    const auto context = m_liveRecognition->run(sessionID);
    if (!context)
        return;
    // Reports can lag behind the dictionary. With the dictionary at revision 7, a failure reported
    // for revision 6 changes no status and sets no banner.
    const bool isCurrent = state.revision == m_wordDictionaries->recognitionDictionaryRevision();
    using Kind = ACPVocabularyApplicationState::Kind;
    switch (state.kind) {
    case Kind::Saved: {
        const bool anyRunning = std::any_of(m_liveRecognition->runs().cbegin(), m_liveRecognition->runs().cend(),
                                            [](const auto &running) { return !running->isStopping; });
        if (isCurrent && !anyRunning)
            m_wordDictionaries->setUserDictionaryApplicationStatus(UserDictionaryApplicationStatus::saved);
        return;
    }
    case Kind::Pending:
        if (isCurrent)
            m_wordDictionaries->setUserDictionaryApplicationStatus(UserDictionaryApplicationStatus::pending);
        return;
    case Kind::Applying:
        if (isCurrent)
            m_wordDictionaries->setUserDictionaryApplicationStatus(UserDictionaryApplicationStatus::applying);
        return;
    case Kind::Failed:
        if (isCurrent) {
            m_wordDictionaries->setUserDictionaryApplicationStatus(UserDictionaryApplicationStatus::failed);
            // The banner goes to the selected session, which need not be the one whose input
            // reported the failure.
            setErrorBanner(QStringLiteral("登録単語を認識へ反映できませんでした: ") + state.message, m_selectedSessionID);
        }
        return;
    case Kind::Applied:
        break;
    }
    // Keeps the recorded revision from going backwards: after 5, a late 4 is dropped, while a
    // repeated 5 passes. The default of -1 lets an input's first report through.
    if (state.revision < context->vocabularyRevisionsByInput.value(input.id, -1))
        return;
    context->vocabularyRevisionsByInput.insert(input.id, state.revision);
    // Only a pending or applying dictionary can become applied. The revision is recorded above
    // even when this returns, so later checks can count it.
    if (m_wordDictionaries->userDictionaryApplicationStatus() != UserDictionaryApplicationStatus::pending
        && m_wordDictionaries->userDictionaryApplicationStatus() != UserDictionaryApplicationStatus::applying)
        return;
    const qint64 revision = m_wordDictionaries->recognitionDictionaryRevision();
    // The dictionary counts as applied only when each client of every run that is not stopping has
    // reached the current revision. At revision 7, clients at 7 and 6 leave the status as it is;
    // the report that brings the second to 7 completes it.
    for (const auto &running : m_liveRecognition->runs()) {
        if (running->isStopping)
            continue;
        for (auto client = running->clients.cbegin(); client != running->clients.cend(); ++client) {
            const auto reached = running->vocabularyRevisionsByInput.constFind(client.key());
            if (reached == running->vocabularyRevisionsByInput.cend() || *reached != revision)
                return;
        }
    }
    m_wordDictionaries->setUserDictionaryApplicationStatus(UserDictionaryApplicationStatus::applied);
    setStatus(QStringLiteral("登録単語を認識へ反映しました"), ApplicationStatusKind::result);
}

void MainViewModel::showInputLevels(const QUuid &sessionID, const QUuid &inputID, const QList<double> &levels)
{
    if (m_activeSession && m_activeSession->id == sessionID) {
        // The stored levels are replaced as a whole, while the display state takes the same levels
        // as further samples.
        m_waveforms.insert(inputID, levels);
        m_liveWaveformDisplayState.appendSamples(levels, inputID);
    }
}

void MainViewModel::showStoppedRun(const VoxlaneSession &session, const QHash<QUuid, QList<double>> &levels)
{
    // The levels are saved even if another session is shown; everything in the block below
    // concerns the shown session alone.
    m_liveWaveformHistoryStore.save(levels, session.id);
    if (m_activeSession && m_activeSession->id == session.id) {
        setActiveSession(session);
        m_inputs = session.inputs;
        emit inputsChanged();
        setTranscripts(session.transcripts);
        m_interimText.clear();
        emit interimTextChanged();
        rebuildLiveWaveformChannels(session);
        setWaveforms(levels);
        m_playback->scheduleLiveTimelineConfiguration(session);
        setRecognitionStatusText(QStringLiteral("入力元を確認して「文字起こしを開始」を押してください"));
    }
    // Runs for a background session as well. The recognising flag of the shown session can fall
    // only if its run has left LiveRecognition by now.
    refreshRecognizingState();
}

void MainViewModel::showRolledBackRun(const VoxlaneSession &session)
{
    if (!m_activeSession || m_activeSession->id != session.id)
        return;
    setActiveSession(session);
    setTranscripts(session.transcripts);
    m_interimText.clear();
    emit interimTextChanged();
    // A run rolled back leaves no levels to show, unlike a stopped one, whose levels are kept.
    setWaveforms({});
}

void MainViewModel::removeErrorBanner(const QUuid &sessionID, const QString &prefix)
{
    // The prefix limits the removal to one kind of message, so a different banner set for the
    // session in the meantime stays.
    if (const auto banner = m_sessionBanners.values.constFind(sessionID);
        banner != m_sessionBanners.values.cend() && banner->message.startsWith(prefix)) {
        m_sessionBanners.values.remove(sessionID);
        emit sessionBannersChanged();
    }
}

void MainViewModel::captionOutputChanged()
{
    // Counted up before the signal, so a receiver reads the new revision.
    ++m_captionOutputRevision;
    emit captionOutputRevisionChanged();
}

void MainViewModel::handleSendBacklogWarning(const QUuid &sessionID, const QUuid &)
{
    // Going through the client error path adds the session's title and holds the warning back once
    // recognition has stopped. The empty input is enough because that method does not use it.
    handleLiveClientError(QStringLiteral("ACP送信待ちの音声が60秒を超えました。ネットワークを確認してください。"), {},
                          sessionID);
}

} // namespace voxlane
