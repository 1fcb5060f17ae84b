// The body of a live start: the run recorded in the session, the context registered, and each
// usable input set up in start order (echo canceller, recording files, a client and a sender not
// yet started, the capture with its recorder); every configured input that did not start gets a
// recorder fed with silence. The capture starts run on the captures' control queues while the
// main thread goes on; each turn resumes there.

#include "MainViewModel.h"

#include "LiveCapture.h"

#include "audio/EchoCancellationProcessor.h"
#include "audio/LiveWaveform.h"
#include "audio/OutputLatency.h"
#include "audio/SerialQueue.h"
#include "model/LiveSessionSaveCoordinator.h"
#include "model/SessionStore.h"
#include "model/SortOrders.h"
#include "model/TranscriptPersistenceWriter.h"
#include "recognition/ACPRecognitionClient.h"
#include "recognition/BoundedACPAudioSender.h"

#include <QMetaObject>
#include <QPointer>

namespace voxlane {

namespace {

// Turns a start request into a registered, saved run and then sets its usable inputs up one at a
// time. runLiveRecognition builds the session and context and saves; the save's callback enters
// setUpNextLiveInput, which posts a capture start to a control queue and gets the outcome back in
// finishLiveInputStart. Success and failure both lead back to setUpNextLiveInput until startOrder
// is used up, when finishLiveRunSetUp adds the silent recorders. A shared LiveRunSetUp carries the
// state from turn to turn, and endLiveRunSetUp reports the outcome once. Session changes go into
// the context's session, which recognition results also extend between turns.
QString connectingStatusText() { return QStringLiteral("録音中・ACPへ接続準備中…"); }

// Main-thread objects that audio and control threads may hold last: deleted on their own thread.
template<class T> std::shared_ptr<T> sharedQObject(T *object)
{
    // deleteLater may be called from any thread; a plain delete would run the destructor on
    // whichever thread drops the last reference.
    return std::shared_ptr<T>(object, [](T *doomed) { doomed->deleteLater(); });
}

// The recording of an input in the run, as its recorder writes it.
AudioRecording liveRecording(const LiveRecognitionContext &context, const InputConfiguration &input,
                             const QUuid &recordingID, const AudioTrackRecorder &recorder)
{
    AudioRecording recording;
    recording.id = recordingID;
    recording.recognitionRunID = context.runID;
    recording.inputID = input.id;
    recording.recognitionStartedAt = context.startedAt;
    // Paths, codec and rates are read from the recorder itself, so the recorder must exist before
    // its entry is made.
    recording.relativePath = recorder.relativePath();
    recording.waveformRelativePath = recorder.waveformRelativePath();
    recording.codec = recorder.codec();
    recording.sampleRate = recorder.recordingSampleRate();
    recording.bitRate = recorder.bitRate();
    recording.role = liveChannelRecordingRole;
    recording.label = input.label;
    recording.colorHex = input.colorHex;
    return recording;
}

// The run's recordings, in the order of the session's recordings.
void rewriteRunRecordingIDs(VoxlaneSession &session, const QUuid &runID)
{
    // Rebuilt from the recordings instead of appended to, so a repeated call adds no duplicates.
    // With recording A of run 1 and B and C of run 2, run 2 gets B and C.
    QList<QUuid> ids;
    for (const AudioRecording &recording : std::as_const(session.recordings)) {
        if (recording.recognitionRunID == runID)
            ids.append(recording.id);
    }
    for (RecognitionRun &run : session.recognitionRuns) {
        if (run.id == runID)
            run.audioRecordingIDs = ids;
    }
}

} // namespace

// The state of one start. Each pending callback holds it by shared_ptr, so it lives until the last
// turn is over; the control queue only passes it along, and its fields are read and changed on the
// main thread.
struct MainViewModel::LiveRunSetUp {
    std::shared_ptr<LiveRecognitionContext> context;
    TaskHandle task;
    LiveRunSetUpDone done;
    QList<InputConfiguration> inputs; // all configured inputs
    // Empty when no usable input is an application; echoCancellers then stays empty too.
    std::optional<InputConfiguration> referenceInput;
    // Keyed by microphone input, with an entry only where a canceller could be made. Looking up
    // another input gives an empty canceller.
    QHash<QUuid, AudioCaptureSession::EchoCanceller> echoCancellers;
    // The usable inputs only, sorted; inputs above also holds those that cannot be captured.
    QList<InputConfiguration> startOrder;
    // Moves on before an input is tried, so a failed input is not tried again.
    qsizetype nextInput = 0;
    // An input missing here at the end of the set-up is given a silent recorder.
    QSet<QUuid> startedInputIDs;
    // The bare messages, the first of which becomes the start's error when no input started.
    // failureLines holds the same messages with the input's label in front, for the banner.
    QStringList startErrors;
    QStringList failureLines;
    // 16,000 samples a second for 0.1 s is 1,600 samples, at 2 bytes each 3,200 bytes.
    QByteArray silentChunk = QByteArray(3200, '\0'); // 100 ms of 16 kHz mono PCM16, shared by the run
    bool ended = false;

    // A start ends early either through its own task or because a stop has marked the run. A
    // missing task counts as not cancelled; context must be set before this is called.
    bool isCancelled() const { return (task && task->isCancelled()) || context->isStopping; }
};

// Works without a break up to the save and goes on in its callback. done gets an error, or nullopt
// when the set-up succeeded or the session already had a run.
void MainViewModel::runLiveRecognition(const VoxlaneSession &sessionArgument, const QList<InputConfiguration> &inputs,
                                       const QList<InputConfiguration> &usableInputs, const QUuid &runID,
                                       const QStringList &dictionaryAccountIDs,
                                       const QHash<QString, QString> &dictionaryHashes, TaskHandle task,
                                       LiveRunSetUpDone done)
{
    // Tested before anything is registered, so there is nothing to undo.
    if (usableInputs.isEmpty()) {
        done(LiveRunSetUpError{false, ViewModelError::noActiveChannel().errorDescription()});
        return;
    }
    const QUuid sessionID = sessionArgument.id;
    // One run per session: a second start leaves the running one alone, drops its own runID and
    // ends without an error.
    if (m_liveRecognition->runs().contains(sessionID)) {
        done(std::nullopt);
        return;
    }
    // The run is built on the newest document of the session: the one shown (every edit is in it,
    // saved or still waiting in the edit writer), else the one waiting there, else the one the
    // start was asked with. Never the file, which a waiting edit has not reached yet.
    VoxlaneSession session = sessionArgument;
    if (m_activeSession && m_activeSession->id == sessionID)
        session = *m_activeSession;
    else if (std::optional<VoxlaneSession> waiting = transcriptPersistenceWriter().waitingDocument(sessionID))
        session = std::move(*waiting);

    const QDateTime startedAt = m_services.clock->now();
    // All configured inputs are stored, not just the usable ones, because the others also get a
    // recording.
    session.inputs = inputs;
    session.state = VoxlaneSessionState::recognizing;
    session.updatedAt = startedAt;
    RecognitionRun run;
    run.id = runID;
    run.mode = RecognitionRunMode::realtime;
    run.state = RecognitionRunState::running;
    run.startedAt = startedAt;
    run.dictionaryAccountIDs = dictionaryAccountIDs;
    QMap<QString, QString> hashes;
    for (auto it = dictionaryHashes.cbegin(); it != dictionaryHashes.cend(); ++it)
        hashes.insert(it.key(), it.value());
    run.dictionaryCacheHashes = hashes;
    session.recognitionRuns.append(run);

    auto context = std::make_shared<LiveRecognitionContext>();
    context->sessionID = sessionID;
    context->runID = runID;
    context->startedAt = startedAt;
    // The length before this run, to which finishLiveRecognition adds the run's own time.
    context->durationBeforeRun = session.durationMilliseconds;
    context->session = session;
    context->inputs = inputs;
    context->lingleDictionaryAccountIDs = dictionaryAccountIDs;
    context->lingleDictionaryHashes = dictionaryHashes;
    QList<QUuid> inputIDs;
    for (const InputConfiguration &input : inputs) {
        inputIDs.append(input.id);
        context->waveforms.insert(input.id, {});
    }
    context->creditAccessToken = m_account->heldAccessToken();
    context->waveforms = preservedLiveWaveformSamples(
        inputIDs, sessionID, m_activeSession ? std::optional(m_activeSession->id) : std::nullopt, m_waveforms);

    // Registered before endStarting, so that at no moment the session counts as neither starting
    // nor running.
    m_liveRecognition->registerRun(context);
    updateRecognitionActivity();
    m_liveRecognition->endStarting(sessionID);
    updateRecognitionActivity();
    refreshRecognizingState();

    // Only a banner of the error kind is cleared; another kind stays.
    if (const auto banner = currentSessionBanner(); banner && banner->kind == SessionBanner::Kind::error)
        setCurrentSessionBanner(std::nullopt);
    if (m_activeSession && m_activeSession->id == sessionID) {
        setActiveSession(session);
        m_inputs = inputs;
        emit inputsChanged();
        m_interimText.clear();
        emit interimTextChanged();
        setWaveforms(context->waveforms);
        setRecognitionStatusText(connectingStatusText());
    }

    // From here on task and done belong to setUp; the arguments have been moved from and must not
    // be used again.
    auto setUp = std::make_shared<LiveRunSetUp>();
    setUp->context = context;
    setUp->task = std::move(task);
    setUp->done = std::move(done);
    setUp->inputs = inputs;

    // The first usable application input is the far end of every echo canceller.
    for (const InputConfiguration &input : usableInputs) {
        if (input.kind == InputKind::application) {
            setUp->referenceInput = input;
            break;
        }
    }
    // Without an application input there is no far-end signal to cancel against, so no canceller
    // is made and no message is added.
    if (setUp->referenceInput) {
        for (const InputConfiguration &input : usableInputs) {
            if (input.kind != InputKind::device || !input.isEchoCancellationEnabled)
                continue;
            WebRTCEchoCancellationProcessor::Options options;
            options.captureHoldbackMilliseconds = 150;
            // Passed as a function, so the latency can be read when the processor asks for it
            // instead of being fixed here.
            options.defaultOutputLatencyMilliseconds = [] { return defaultOutputDeviceLatencyMilliseconds(); };
            WebRTCEchoCancellationError error;
            // A canceller that cannot be made does not stop the input: it stays in the start order
            // without one, and the message is kept for the banner.
            if (auto canceller = WebRTCEchoCancellationProcessor::create(std::move(options), &error))
                setUp->echoCancellers.insert(input.id, AudioCaptureSession::EchoCanceller(std::move(canceller)));
            else
                context->echoCancellationFallbackMessages.append(input.label + u'：' + error.description());
        }
    }
    setUp->startOrder = usableInputs;
    // Sorted after the cancellers are made, because the comparison takes the inputs that have one.
    // The stable sort leaves inputs that compare equal in their configured order.
    std::stable_sort(setUp->startOrder.begin(), setUp->startOrder.end(),
                     [&](const InputConfiguration &a, const InputConfiguration &b) {
                         return compareInputsForStartOrder(a, b, setUp->referenceInput,
                                                           QSet<QUuid>(setUp->echoCancellers.keyBegin(),
                                                                       setUp->echoCancellers.keyEnd()));
                     });
    // The run is on disk before any file of it: what a crash leaves in the run's folder then
    // belongs to a run the session lists, and is listed at the next start.
    QPointer<MainViewModel> self(this);
    liveSessionSaveCoordinator().saveNow(context->session, this, [self, setUp](const Result<void, QString> &saved) {
        if (!self)
            return;
        // Asked before the save's result, so a start cancelled during the save ends as cancelled
        // even when the save failed as well.
        if (setUp->isCancelled())
            return self->endLiveRunSetUp(setUp, LiveRunSetUpError{true, {}});
        if (!saved)
            return self->endLiveRunSetUp(setUp, LiveRunSetUpError{false, saved.error()});
        self->setUpNextLiveInput(setUp);
    });
}

// Handles one input per call. The lookups that can fail come before the client and sender are
// made, so a failure there leaves nothing to wind down. Each outcome calls this again, which keeps
// the inputs strictly one after another.
void MainViewModel::setUpNextLiveInput(const std::shared_ptr<LiveRunSetUp> &setUp)
{
    const auto &context = setUp->context;
    if (setUp->task && setUp->task->isCancelled()) {
        endLiveRunSetUp(setUp, LiveRunSetUpError{true, {}});
        return;
    }
    if (setUp->nextInput >= setUp->startOrder.size()) {
        finishLiveRunSetUp(setUp);
        return;
    }
    const InputConfiguration input = setUp->startOrder.at(setUp->nextInput++);
    const QUuid recordingID = QUuid::createUuid();

    auto locations = makeLiveRecordingLocations(*m_services.store, context->session, context->runID, input.id);
    if (!locations) {
        failLiveInput(setUp, input, locations.error());
        return;
    }
    auto source = captureSource(input);
    if (!source) {
        failLiveInput(setUp, input, source.error().errorDescription());
        return;
    }
    const auto monitor = monitorOutputDeviceID(input);
    if (!monitor) {
        failLiveInput(setUp, input, monitor.error().errorDescription());
        return;
    }
    // How far into the run this input begins: with the run started at 10:00:00.000 and this line
    // reached at 10:00:00.250 it is 250. A clock set back in between gives 0, not a negative
    // offset.
    const qint64 sourceOffset = std::max<qint64>(0, context->startedAt.msecsTo(m_services.clock->now()));

    ACPRecognitionHandlers handlers = makeLiveRecognitionHandlers(context->sessionID, context->runID, input);
    auto client = sharedQObject(new ACPRecognitionClient(std::move(handlers), *m_services.clock));
    // Client and sender are entered before the capture is started, so that failLiveInput can find
    // them and end them if the start fails.
    context->clients.insert(input.id, client);
    auto sender = sharedQObject(new BoundedACPAudioSender(
        client.get(), makeSendBacklogHandler(context->sessionID, context->runID), *m_services.clock));
    context->audioSenders.insert(input.id, sender);
    context->sourceOffsets.insert(input.id, sourceOffset);

    // Shared by the chunk handler and the start, since the handler has to be made before there is
    // a recorder.
    auto sink = std::make_shared<NativeRecordingSink>();
    LiveCaptureStart start;
    start.capture = std::make_shared<AudioCaptureSession>(
        makeCaptureChunkHandler(sink, sender, context->sessionID, context->runID, input));
    // Mutes and gain are set before the start is posted, so they already hold for the first chunk.
    // The gain is limited to 0 dB up to the maximum: a stored -3 becomes 0.
    start.capture->setInputMuted(input.isInputMuted);
    start.capture->setRecognitionGainDecibels(std::clamp(input.recognitionGainDecibels, 0.0, maximumRecognitionGainDecibels));
    start.capture->setOutputMuted(input.isOutputMuted);
    start.source = std::move(source).value();
    start.monitorOutputDeviceID = *monitor;
    start.echoCanceller = setUp->echoCancellers.value(input.id);
    // The reference input is handed every canceller, since its sound is the echo each of them has
    // to remove. A microphone gets just its own, through echoCanceller above.
    if (setUp->referenceInput && setUp->referenceInput->id == input.id) {
        for (const auto &canceller : std::as_const(setUp->echoCancellers))
            start.echoReferences.push_back(canceller);
    }
    start.recordingID = recordingID;
    start.locations = std::move(locations).value();
    start.segmentFinalizedHandler = makeSegmentFinalizedHandler(context->sessionID, recordingID);
    start.sink = sink;

    // The capture starts on its control queue; the main thread goes on meanwhile.
    QPointer<MainViewModel> self(this);
    // Kept apart because start is moved into the posted work.
    const auto capture = start.capture;
    capture->controlQueue().post([self, setUp, input, recordingID, start = std::move(start)] {
        auto started = startLiveCapture(start);
        // Back to the view model's thread: the context's maps and the set-up state are changed
        // there, without a lock.
        QMetaObject::invokeMethod(
            self.data(),
            [self, setUp, input, recordingID, capture = start.capture, started = std::move(started)] {
                if (self)
                    self->finishLiveInputStart(setUp, input, recordingID, capture, started);
            },
            Qt::QueuedConnection);
    });
}

// Enters a started input in the context and the session. This happens even when the start was
// cancelled meanwhile, so that the stop finds the capture and recorder and the recording is listed
// in its run.
void MainViewModel::finishLiveInputStart(const std::shared_ptr<LiveRunSetUp> &setUp, const InputConfiguration &input,
                                         const QUuid &recordingID, const std::shared_ptr<AudioCaptureSession> &capture,
                                         const Result<std::shared_ptr<AudioTrackRecorder>, QString> &started)
{
    if (!started) {
        failLiveInput(setUp, input, started.error());
        return;
    }
    const std::shared_ptr<AudioTrackRecorder> &recorder = *started;
    const auto &context = setUp->context;
    // Results may have changed the session during the wait: take it afresh.
    VoxlaneSession session = context->session;
    context->recorders.insert(input.id, recorder);
    context->recordingIDsByInput.insert(input.id, recordingID);
    session.recordings.append(liveRecording(*context, input, recordingID, *recorder));
    context->captures.insert(input.id, capture);
    // Counts the start as the first arrival, so there is a time to measure from before a chunk has
    // come in.
    context->lastCaptureChunkAt.insert(input.id, m_services.clock->now());
    setUp->startedInputIDs.insert(input.id);
    rewriteRunRecordingIDs(session, context->runID);
    // Written back in the same main-thread turn in which the copy was taken, so no queued result
    // can fall between and be lost.
    context->session = session;
    // The empty message is not listed as an error: failLiveInput sees the same cancellation and
    // ends the set-up before it adds one.
    if (setUp->isCancelled()) {
        // The capture and the recorder stay in the context for the stop.
        failLiveInput(setUp, input, {});
        return;
    }
    setUpNextLiveInput(setUp);
}

// Takes the input's client, sender and offset out of the context again, then goes on with the next
// input or ends a cancelled start. It also serves failures from before the client was made: take
// then returns null and the winding down is skipped.
void MainViewModel::failLiveInput(const std::shared_ptr<LiveRunSetUp> &setUp, const InputConfiguration &input,
                                  const QString &error)
{
    const auto &context = setUp->context;
    // Taken out first, so nothing else finds them in the context while they finish. The callbacks
    // capture both objects to keep them alive until finish is done.
    if (const auto client = context->clients.take(input.id)) {
        // Wound down in the background; the sender ends its client itself.
        if (const auto sender = context->audioSenders.take(input.id))
            sender->finish([sender, client] {});
        else
            client->finish([client] {});
    }
    context->sourceOffsets.remove(input.id);
    if (setUp->isCancelled()) {
        endLiveRunSetUp(setUp, LiveRunSetUpError{true, {}});
        return;
    }
    setUp->startErrors.append(error);
    setUp->failureLines.append(input.label + u'：' + error);
    setUpNextLiveInput(setUp);
}

// Reached once every usable input has been tried. One started input is enough for the run to go
// on; the others become silent recordings and lines in the banner.
void MainViewModel::finishLiveRunSetUp(const std::shared_ptr<LiveRunSetUp> &setUp)
{
    const auto &context = setUp->context;
    const QUuid sessionID = context->sessionID;
    // The cancellers exist but their far end never started, so the user is told that the
    // microphones are used as they are.
    if (setUp->referenceInput && !setUp->echoCancellers.isEmpty()
        && !setUp->startedInputIDs.contains(setUp->referenceInput->id))
        context->echoCancellationFallbackMessages.append(
            QStringLiteral("参照するアプリ音声を取得できなかったため、マイク音声をそのまま使用します。"));
    // The first error in start order, which may differ from the configured order.
    if (setUp->startedInputIDs.isEmpty()) {
        endLiveRunSetUp(setUp, LiveRunSetUpError{false, setUp->startErrors.isEmpty()
                                                            ? ViewModelError::noActiveChannel().errorDescription()
                                                            : setUp->startErrors.first()});
        return;
    }
    // Every configured input that did not start records silence in step with the run.
    for (const InputConfiguration &input : std::as_const(setUp->inputs)) {
        // Covers inputs that failed and inputs that were never usable: with three configured, two
        // usable and one started, two record silence.
        if (setUp->startedInputIDs.contains(input.id))
            continue;
        // Unlike a capture that fails, a silent recorder that cannot be made ends the whole start
        // with an error.
        const auto recorder = makeSilentLiveRecorder(setUp, input);
        if (!recorder) {
            endLiveRunSetUp(setUp, LiveRunSetUpError{false, recorder.error()});
            return;
        }
        context->silentRecordingTasks.insert(
            input.id, startSilentRecording(*recorder, setUp->silentChunk, sessionID, context->runID, input));
    }
    // makeSilentLiveRecorder adds its recordings to the session but not to the run's list, which
    // is brought up to date here for all of them together.
    rewriteRunRecordingIDs(context->session, context->runID);

    if (m_activeSession && m_activeSession->id == sessionID) {
        setActiveSession(context->session);
        setTranscripts(context->session.transcripts);
        setRecognitionStatusText(connectingStatusText());
        refreshRecognizingState();
    }
    setStatus(QStringLiteral("音声認識へ接続しています"), ApplicationStatusKind::processing);
    // The echo message takes the failure lines along, so that one banner tells both.
    if (!context->echoCancellationFallbackMessages.isEmpty()) {
        setErrorBanner(QStringLiteral("エコーキャンセルを開始できなかったため、通常のマイク入力で認識を続けます。\n")
                           + (context->echoCancellationFallbackMessages + setUp->failureLines).join(u'\n'),
                       sessionID);
    } else if (!setUp->failureLines.isEmpty()) {
        setErrorBanner(QStringLiteral("一部の音声入力を開始できませんでした。利用できる入力で認識を続けます。\n")
                           + setUp->failureLines.join(u'\n'),
                       sessionID);
    }
    endLiveRunSetUp(setUp, std::nullopt);
}

// Gives an input without a capture the same recorder, recording ID and session entry as a captured
// one. The context is touched only after the recorder was made, so a failure leaves it as it was.
Result<std::shared_ptr<AudioTrackRecorder>, QString>
MainViewModel::makeSilentLiveRecorder(const std::shared_ptr<LiveRunSetUp> &setUp, const InputConfiguration &input)
{
    const auto &context = setUp->context;
    const QUuid recordingID = QUuid::createUuid();
    auto locations = makeLiveRecordingLocations(*m_services.store, context->session, context->runID, input.id);
    if (!locations)
        return locations.error();
    const LiveRecordingLocations &where = *locations;
    AudioTrackRecorder::Options options;
    options.recordingID = recordingID;
    options.compressedBase = where.compressed;
    options.fallbackBase = where.fallback;
    options.waveformBase = where.waveform;
    options.segmentationPolicy = liveSegmentationPolicy();
    options.waveformBlockMilliseconds = 100;
    options.segmentFinalizedHandler = makeSegmentFinalizedHandler(context->sessionID, recordingID);
    auto created = AudioTrackRecorder::create(std::move(options));
    if (!created)
        return created.error().description();
    auto recorder = sharedRecorder(std::move(*created));
    context->recorders.insert(input.id, recorder);
    context->recordingIDsByInput.insert(input.id, recordingID);
    context->session.recordings.append(liveRecording(*context, input, recordingID, *recorder));
    return recorder;
}

// Later calls return at the flag, so done runs at most once however many paths end the set-up.
void MainViewModel::endLiveRunSetUp(const std::shared_ptr<LiveRunSetUp> &setUp,
                                    const std::optional<LiveRunSetUpError> &error)
{
    if (std::exchange(setUp->ended, true))
        return;
    // Moved out before the call, so what done captured is released when it returns and not kept
    // for as long as setUp lives.
    if (auto done = std::exchange(setUp->done, {}))
        done(error);
}

} // namespace voxlane
