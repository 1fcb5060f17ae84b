// The body of a live start: the run recorded in the session, the context registered, the run's
// recording folder made, and each usable input set up in start order (echo canceller, recording
// files, a client and a sender not yet started, the capture with its recorder); every configured
// input that did not start gets a recorder fed with silence. The folder and the silent recorders
// are made on the store's owner and the capture starts run on the captures' control queues, while
// the main thread goes on; each turn resumes there.

#include "LiveRecognition.h"
#include "LiveWorkspace.h"

#include "LiveCapture.h"
#include "StoreOwner.h"
#include "UsageAccount.h"

#include "audio/EchoCancellationProcessor.h"
#include "audio/LiveWaveform.h"
#include "audio/OutputLatency.h"
#include "audio/SerialQueue.h"
#include "model/Clock.h"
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

// Takes a live start from the request to a run whose inputs record and are ready for recognition,
// as a chain of asynchronous steps. The steps share one SetUp object and the run's context, both
// changed on the main thread; slow work is posted elsewhere and its result posted back. The order
// is fixed: the run is registered and saved, its folder made, the usable inputs started one after
// another, and then silent recorders made for the rest. A failing input is skipped as long as
// another one starts. Success, failure and cancellation of a registered run end in endSetUp, which
// reports to the caller once.
QString connectingStatusText() { return QStringLiteral("録音中・ACPへ接続準備中…"); }

// Main-thread objects that audio and control threads may hold last: deleted on their own thread.
template<class T> std::shared_ptr<T> sharedQObject(T *object)
{
    // The chunk handler and the finish callbacks also hold these objects, so the last reference
    // can go on any thread. deleteLater leaves the destructor to the event loop of the object's
    // own thread.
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
    // Paths, codec and rates are asked of the recorder and not taken from the planned locations,
    // because it is given both a compressed and a fallback base. Segments and durations are filled
    // in later by recordFinalizedSegment.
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
    // Rebuilt from the session's recordings on each call, so it can be repeated after every change
    // without leaving duplicates.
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

// The state one start carries from step to step. Each posted step holds it by shared pointer, so
// it lives until the last of them has run.
struct LiveRecognition::SetUp {
    std::shared_ptr<LiveRecognitionContext> context;
    TaskHandle task;
    LiveRunSetUpDone done;
    QList<InputConfiguration> inputs; // all configured inputs
    std::optional<InputConfiguration> referenceInput;
    // Keyed by the microphone input that each canceller cleans; inputs without one are simply
    // absent.
    QHash<QUuid, AudioCaptureSession::EchoCanceller> echoCancellers;
    QList<InputConfiguration> startOrder;
    // Index into startOrder of the input to try next. It moves on before the attempt, so a failed
    // input is not tried again.
    qsizetype nextInput = 0;
    QSet<QUuid> startedInputIDs;
    // The bare errors in start order. The first is reported when no input starts; failureLines
    // holds the same errors with the input's label for the banner.
    QStringList startErrors;
    QStringList failureLines;
    // 16,000 samples per second for 0.1 s are 1,600 samples, at 2 bytes each 3,200 bytes.
    QByteArray silentChunk = QByteArray(3200, '\0'); // 100 ms of 16 kHz mono PCM16, shared by the run
    bool ended = false;

    // Either the start's task was cancelled or the run itself is being stopped. Each asynchronous
    // step asks again on its return, since both can happen during the wait. A start without a task
    // can only be ended by the stop.
    bool isCancelled() const { return (task && task->isCancelled()) || context->isStopping; }
};

// Does the part of the start that needs no waiting: builds the session and context, registers the
// run and prepares the echo cancellers. The rest follows from the callback of the save at the end,
// so the caller learns the outcome through done and not by the return.
void LiveRecognition::setUpRun(const LiveStartRequest &request, const QUuid &runID, TaskHandle task,
                               LiveRunSetUpDone done)
{
    const QList<InputConfiguration> &inputs = request.inputs;
    const QList<InputConfiguration> &usableInputs = request.usableInputs;
    if (usableInputs.isEmpty()) {
        done(LiveRunSetUpError{false, ViewModelError::noActiveChannel().errorDescription()});
        return;
    }
    const QUuid sessionID = request.session.id;
    // The session already has a run. The start counts as successful and leaves that run as it is;
    // a second context would replace the first, with its captures and recorders.
    if (m_runs.contains(sessionID)) {
        done(std::nullopt);
        return;
    }
    // The run is built on the newest document of the session: the one shown (every edit is in it,
    // saved or still waiting in the edit writer), else the one waiting there, else the one the
    // start was asked with. Never the file, which a waiting edit has not reached yet.
    const std::optional<VoxlaneSession> &shown = m_workspace.shownSession();
    VoxlaneSession session = request.session;
    if (shown && shown->id == sessionID)
        session = *shown;
    else if (std::optional<VoxlaneSession> waiting = m_workspace.storeOwner().waitingDocument(sessionID))
        session = std::move(*waiting);

    // One time for the session, the run and the context: recordings, transcript items and source
    // offsets are all measured from it.
    const QDateTime startedAt = m_clock.now();
    session.inputs = inputs;
    session.state = VoxlaneSessionState::recognizing;
    session.updatedAt = startedAt;
    RecognitionRun run;
    run.id = runID;
    run.mode = RecognitionRunMode::realtime;
    run.state = RecognitionRunState::running;
    run.startedAt = startedAt;
    run.dictionaryAccountIDs = request.dictionaryAccountIDs;
    QMap<QString, QString> hashes;
    for (auto it = request.dictionaryHashes.cbegin(); it != request.dictionaryHashes.cend(); ++it)
        hashes.insert(it.key(), it.value());
    run.dictionaryCacheHashes = hashes;
    session.recognitionRuns.append(run);

    auto context = std::make_shared<LiveRecognitionContext>();
    context->sessionID = sessionID;
    context->runID = runID;
    context->startedAt = startedAt;
    // The length from earlier runs, to which the elapsed time is added. A session of 60,000 ms
    // that has run for 5,000 ms more is saved as 65,000, not as 5,000.
    context->durationBeforeRun = session.durationMilliseconds;
    context->session = session;
    context->inputs = inputs;
    context->lingleDictionaryAccountIDs = request.dictionaryAccountIDs;
    context->lingleDictionaryHashes = request.dictionaryHashes;
    QList<QUuid> inputIDs;
    for (const InputConfiguration &input : inputs) {
        inputIDs.append(input.id);
        context->waveforms.insert(input.id, {});
    }
    context->creditAccessToken = m_services.account.heldAccessToken();
    context->waveforms = preservedLiveWaveformSamples(inputIDs, sessionID,
                                                      shown ? std::optional(shown->id) : std::nullopt,
                                                      m_workspace.shownLevels());

    // Registered before the starting mark is removed, so that the session is not for a moment
    // neither starting nor running.
    registerRun(context);
    endStarting(sessionID);

    m_workspace.removeSelectedErrorBanner();
    if (shown && shown->id == sessionID)
        m_workspace.showStartingRun(session, context->waveforms, connectingStatusText());

    auto setUp = std::make_shared<SetUp>();
    setUp->context = context;
    setUp->task = std::move(task);
    setUp->done = std::move(done);
    setUp->inputs = inputs;

    // The first usable application input is the far end of every echo canceller.
    for (const InputConfiguration &input : usableInputs) {
        // With two usable applications the first in the list is the reference; the sound of the
        // second is not taken out of the microphones.
        if (input.kind == InputKind::application) {
            setUp->referenceInput = input;
            break;
        }
    }
    // Without an application input there is nothing to cancel against, so no canceller is made and
    // the microphones are used as they are.
    if (setUp->referenceInput) {
        for (const InputConfiguration &input : usableInputs) {
            if (input.kind != InputKind::device || !input.isEchoCancellationEnabled)
                continue;
            WebRTCEchoCancellationProcessor::Options options;
            options.captureHoldbackMilliseconds = 150;
            // Passed as a function, so the processor asks for the latency itself instead of
            // keeping a value read at the start.
            options.defaultOutputLatencyMilliseconds = [] { return defaultOutputDeviceLatencyMilliseconds(); };
            WebRTCEchoCancellationError error;
            // A canceller that cannot be made does not fail its input: the microphone starts
            // without one, and the message is kept for the banner in showSetUpRun.
            if (auto canceller = WebRTCEchoCancellationProcessor::create(std::move(options), &error))
                setUp->echoCancellers.insert(input.id, AudioCaptureSession::EchoCanceller(std::move(canceller)));
            else
                context->echoCancellationFallbackMessages.append(input.label + u'：' + error.description());
        }
    }
    setUp->startOrder = usableInputs;
    // Stable, so inputs that the start order ranks alike keep their configured order.
    std::stable_sort(setUp->startOrder.begin(), setUp->startOrder.end(),
                     [&](const InputConfiguration &a, const InputConfiguration &b) {
                         return isSetUpBefore(a, b, setUp->referenceInput,
                                                           QSet<QUuid>(setUp->echoCancellers.keyBegin(),
                                                                       setUp->echoCancellers.keyEnd()));
                     });
    // The run is on disk before any file of it: what a crash leaves in the run's folder then
    // belongs to a run the session lists, and is listed at the next start.
    QPointer<LiveRecognition> self(this);
    m_workspace.liveSaves().saveNow(context->session, this, [self, setUp](const Result<void, QString> &saved) {
        if (!self)
            return;
        // Cancellation is tested before the save's result, so a start that was cancelled is
        // reported as such even when its save failed as well.
        if (setUp->isCancelled())
            return self->endSetUp(setUp, LiveRunSetUpError{true, {}});
        if (!saved)
            return self->endSetUp(setUp, LiveRunSetUpError{false, saved.error()});
        self->makeRunFolder(setUp);
    });
}

// Posts the folder's creation to the store's owner and comes back for the first input. Inputs must
// wait for it, because their recorders write into this folder.
void LiveRecognition::makeRunFolder(const std::shared_ptr<SetUp> &setUp)
{
    // On the store's owner, after the run's save; the set-up goes on here once it is made.
    QPointer<LiveRecognition> self(this);
    // Captured by reference in the posted work, so the store has to outlive what is queued on its
    // owner.
    const SessionStore &store = m_services.store;
    runOnStoreOwner(m_workspace.storeOwner(), [self, setUp, &store, sessionID = setUp->context->sessionID,
                                               runID = setUp->context->runID] {
        Result<void, QString> made = makeLiveRunFolder(store, sessionID, runID);
        QMetaObject::invokeMethod(
            self.data(),
            [self, setUp, made = std::move(made)] {
                if (!self)
                    return;
                if (setUp->isCancelled())
                    return self->endSetUp(setUp, LiveRunSetUpError{true, {}});
                if (!made)
                    return self->endSetUp(setUp, LiveRunSetUpError{false, made.error()});
                self->setUpNextInput(setUp);
            },
            Qt::QueuedConnection);
    });
}

// Starts the next input, or finishes when none is left. Inputs go strictly one at a time:
// finishInputStart or failInput calls this again once the current one is settled. All that can
// fail without a device is checked first, so that failInput then finds no client to wind down.
void LiveRecognition::setUpNextInput(const std::shared_ptr<SetUp> &setUp)
{
    const auto &context = setUp->context;
    if (setUp->task && setUp->task->isCancelled()) {
        endSetUp(setUp, LiveRunSetUpError{true, {}});
        return;
    }
    if (setUp->nextInput >= setUp->startOrder.size()) {
        finishSetUp(setUp);
        return;
    }
    const InputConfiguration input = setUp->startOrder.at(setUp->nextInput++);
    const QUuid recordingID = QUuid::createUuid();

    auto locations = liveRecordingLocations(m_services.store, context->session, context->runID, input.id);
    if (!locations) {
        failInput(setUp, input, locations.error());
        return;
    }
    auto source = captureSource(input);
    if (!source) {
        failInput(setUp, input, source.error().errorDescription());
        return;
    }
    const auto monitor = liveMonitorOutputDeviceID(input, m_workspace.outputDevices());
    if (!monitor) {
        failInput(setUp, input, monitor.error().errorDescription());
        return;
    }
    // How far into the run this input begins: set up 1,200 ms after the run's start, it gets 1200.
    // Never negative, even if the clock was set back meanwhile.
    const qint64 sourceOffset = std::max<qint64>(0, context->startedAt.msecsTo(m_clock.now()));

    ACPRecognitionHandlers handlers = makeRecognitionHandlers(context->sessionID, context->runID, input);
    auto client = sharedQObject(new ACPRecognitionClient(std::move(handlers), m_clock));
    context->clients.insert(input.id, client);
    // The sender is given a plain pointer to its client, so whoever holds the sender must keep the
    // client as well; the context does, and failInput does while winding down.
    auto sender = sharedQObject(new BoundedACPAudioSender(
        client.get(), makeSendBacklogHandler(context->sessionID, context->runID), m_clock));
    context->audioSenders.insert(input.id, sender);
    context->sourceOffsets.insert(input.id, sourceOffset);

    // The chunk handler is needed to make the capture, before there is a recorder. Both therefore
    // share this sink, which the start also receives, and the handler records nothing while it
    // holds no recorder.
    auto sink = std::make_shared<NativeRecordingSink>();
    LiveCaptureStart start;
    start.capture = std::make_shared<AudioCaptureSession>(
        makeCaptureChunkHandler(sink, sender, context->sessionID, context->runID, input));
    start.capture->setInputMuted(input.isInputMuted);
    // Keeps a stored gain within 0 and the maximum: -3 dB becomes 0.
    start.capture->setRecognitionGainDecibels(std::clamp(input.recognitionGainDecibels, 0.0, maximumRecognitionGainDecibels));
    start.capture->setOutputMuted(input.isOutputMuted);
    start.source = std::move(source).value();
    start.monitorOutputDeviceID = *monitor;
    start.echoCanceller = setUp->echoCancellers.value(input.id);
    // The reference input feeds every canceller. With two microphones being cleaned, the
    // application's capture gets both of theirs as references, and each microphone gets just its
    // own canceller above.
    if (setUp->referenceInput && setUp->referenceInput->id == input.id) {
        for (const auto &canceller : std::as_const(setUp->echoCancellers))
            start.echoReferences.push_back(canceller);
    }
    start.recordingID = recordingID;
    start.locations = std::move(locations).value();
    start.segmentFinalizedHandler = makeSegmentFinalizedHandler(context->sessionID, recordingID);
    start.sink = sink;

    // The capture starts on its control queue; the main thread goes on meanwhile.
    QPointer<LiveRecognition> self(this);
    // A reference of its own, because the next statement moves start into the posted work while
    // still needing the capture to reach its queue.
    const auto capture = start.capture;
    capture->controlQueue().post([self, setUp, input, recordingID, start = std::move(start)] {
        auto started = startLiveCapture(start);
        QMetaObject::invokeMethod(
            self.data(),
            [self, setUp, input, recordingID, capture = start.capture, started = std::move(started)] {
                if (self)
                    self->finishInputStart(setUp, input, recordingID, capture, started);
            },
            Qt::QueuedConnection);
    });
}

// Enters a started input into the run, back on the main thread, or passes its error to failInput.
// Either way the chain goes on to the next input or ends.
void LiveRecognition::finishInputStart(const std::shared_ptr<SetUp> &setUp, const InputConfiguration &input,
                                       const QUuid &recordingID, const std::shared_ptr<AudioCaptureSession> &capture,
                                       const Result<std::shared_ptr<AudioTrackRecorder>, QString> &started)
{
    if (!started) {
        failInput(setUp, input, started.error());
        return;
    }
    const std::shared_ptr<AudioTrackRecorder> &recorder = *started;
    const auto &context = setUp->context;
    // Results may have changed the session during the wait: take it afresh.
    VoxlaneSession session = context->session;
    // Recorder, recording ID and capture are entered before the cancellation check below, so that
    // a stop finds everything this input has opened.
    context->recorders.insert(input.id, recorder);
    context->recordingIDsByInput.insert(input.id, recordingID);
    session.recordings.append(liveRecording(*context, input, recordingID, *recorder));
    context->captures.insert(input.id, capture);
    // The capture has delivered nothing to the main thread yet. Starting from now gives the check
    // for missing chunks a time to count from.
    context->lastCaptureChunkAt.insert(input.id, m_clock.now());
    setUp->startedInputIDs.insert(input.id);
    rewriteRunRecordingIDs(session, context->runID);
    context->session = session;
    if (setUp->isCancelled()) {
        // The capture and the recorder stay in the context for the stop.
        failInput(setUp, input, {});
        return;
    }
    setUpNextInput(setUp);
}

// Removes what an input left in the run and goes on without it. Inputs that failed before their
// client was made pass through unharmed, because there is nothing to take. finishInputStart also
// comes here for a cancelled start, with an empty error that is not used, as the cancellation ends
// the set-up first.
void LiveRecognition::failInput(const std::shared_ptr<SetUp> &setUp, const InputConfiguration &input,
                                const QString &error)
{
    const auto &context = setUp->context;
    if (const auto client = context->clients.take(input.id)) {
        // Wound down in the background; the sender ends its client itself.
        if (const auto sender = context->audioSenders.take(input.id))
            sender->finish([sender, client] {});
        else
            client->finish([client] {});
    }
    context->sourceOffsets.remove(input.id);
    // Tested after the client is wound down, so that a cancelled start does not leave it behind.
    if (setUp->isCancelled()) {
        endSetUp(setUp, LiveRunSetUpError{true, {}});
        return;
    }
    setUp->startErrors.append(error);
    setUp->failureLines.append(input.label + u'：' + error);
    setUpNextInput(setUp);
}

// Decides whether the run can go on after the last usable input was tried. One started input is
// enough; the others get a recorder of silence, so that each configured input has a recording in
// the run.
void LiveRecognition::finishSetUp(const std::shared_ptr<SetUp> &setUp)
{
    const auto &context = setUp->context;
    // The cancellers were made but their far end never started, so they have nothing to remove.
    // The user is told in the same banner as for a canceller that could not be made.
    if (setUp->referenceInput && !setUp->echoCancellers.isEmpty()
        && !setUp->startedInputIDs.contains(setUp->referenceInput->id))
        context->echoCancellationFallbackMessages.append(
            QStringLiteral("参照するアプリ音声を取得できなかったため、マイク音声をそのまま使用します。"));
    if (setUp->startedInputIDs.isEmpty()) {
        // The first failure in start order speaks for all of them; the general message is used
        // when no input left an error.
        endSetUp(setUp, LiveRunSetUpError{false, setUp->startErrors.isEmpty()
                                                     ? ViewModelError::noActiveChannel().errorDescription()
                                                     : setUp->startErrors.first()});
        return;
    }
    // Every configured input that did not start records silence in step with the run. Making a
    // recorder opens its folder and files: on the store's owner.
    QList<InputConfiguration> silentInputs;
    QList<QUuid> recordingIDs;
    QList<AudioTrackRecorder::Options> options;
    // Goes through all configured inputs, not just the usable ones: with three configured, two
    // usable and one started, two get silence.
    for (const InputConfiguration &input : std::as_const(setUp->inputs)) {
        if (setUp->startedInputIDs.contains(input.id))
            continue;
        auto locations = liveRecordingLocations(m_services.store, context->session, context->runID, input.id);
        if (!locations) {
            // Unlike a failing capture, a missing place for a silent recording ends the whole
            // start.
            endSetUp(setUp, LiveRunSetUpError{false, locations.error()});
            return;
        }
        const QUuid recordingID = QUuid::createUuid();
        AudioTrackRecorder::Options each;
        each.recordingID = recordingID;
        each.compressedBase = locations->compressed;
        each.fallbackBase = locations->fallback;
        each.waveformBase = locations->waveform;
        each.segmentationPolicy = liveSegmentationPolicy();
        each.waveformBlockMilliseconds = 100;
        each.segmentFinalizedHandler = makeSegmentFinalizedHandler(context->sessionID, recordingID);
        // Three lists in step: entry i of each belongs to the same input, and the recorders made
        // below keep that order.
        silentInputs.append(input);
        recordingIDs.append(recordingID);
        options.append(std::move(each));
    }
    if (silentInputs.isEmpty())
        return showSetUpRun(setUp);
    QPointer<LiveRecognition> self(this);
    runOnStoreOwner(m_workspace.storeOwner(), [self, setUp, silentInputs, recordingIDs, options = std::move(options)] {
        QList<Result<std::shared_ptr<AudioTrackRecorder>, QString>> made;
        // Taken by value because the captured list is const here, and create needs options it can
        // move from.
        for (AudioTrackRecorder::Options each : options) {
            auto created = AudioTrackRecorder::create(std::move(each));
            if (created)
                made.append(sharedRecorder(std::move(*created)));
            else
                made.append(created.error().description());
        }
        QMetaObject::invokeMethod(
            self.data(),
            [self, setUp, silentInputs, recordingIDs, made = std::move(made)] {
                if (self)
                    self->startSilentInputs(setUp, silentInputs, recordingIDs, made);
            },
            Qt::QueuedConnection);
    });
}

// Enters the silent recorders into the run and starts their fillers, in two passes: no filler runs
// until all recorders are there and the start is known to go on.
void LiveRecognition::startSilentInputs(const std::shared_ptr<SetUp> &setUp, const QList<InputConfiguration> &silentInputs,
                                        const QList<QUuid> &recordingIDs,
                                        const QList<Result<std::shared_ptr<AudioTrackRecorder>, QString>> &made)
{
    const auto &context = setUp->context;
    // Every recorder made is the run's (the stop finishes it, a roll-back discards it).
    std::optional<QString> failure;
    for (qsizetype i = 0; i < silentInputs.size(); ++i) {
        if (!made.at(i)) {
            // value_or keeps the first error when several recorders fail. The loop goes on after a
            // failure, so that the recorders made after it are entered too.
            failure = failure.value_or(made.at(i).error());
            continue;
        }
        const InputConfiguration &input = silentInputs.at(i);
        const std::shared_ptr<AudioTrackRecorder> &recorder = *made.at(i);
        context->recorders.insert(input.id, recorder);
        context->recordingIDsByInput.insert(input.id, recordingIDs.at(i));
        context->session.recordings.append(liveRecording(*context, input, recordingIDs.at(i), *recorder));
    }
    if (failure)
        return endSetUp(setUp, LiveRunSetUpError{false, *failure});
    if (setUp->isCancelled())
        return endSetUp(setUp, LiveRunSetUpError{true, {}});
    for (const InputConfiguration &input : silentInputs) {
        // The task is kept in the context because cancelling it is what stops the filler, and that
        // has to happen before the recorder is finished.
        context->silentRecordingTasks.insert(input.id,
                                             startSilentRecording(context->recorders.value(input.id), setUp->silentChunk,
                                                                  context->sessionID, context->runID, input));
    }
    showSetUpRun(setUp);
}

// Last step of a successful start: completes the run's list of recordings, shows the run if its
// session is on screen, and tells the user what did not start.
void LiveRecognition::showSetUpRun(const std::shared_ptr<SetUp> &setUp)
{
    const auto &context = setUp->context;
    const QUuid sessionID = context->sessionID;
    // Silent recordings were added to the session without updating the run's list; this call
    // brings it up to date.
    rewriteRunRecordingIDs(context->session, context->runID);

    if (const std::optional<VoxlaneSession> &shown = m_workspace.shownSession(); shown && shown->id == sessionID)
        m_workspace.showRun(context->session, connectingStatusText());
    m_workspace.showStatus(QStringLiteral("音声認識へ接続しています"), ApplicationStatusKind::processing);
    // One banner for both kinds of trouble: when echo cancellation fell back, the inputs that
    // failed are listed below it, and otherwise they get a banner of their own.
    if (!context->echoCancellationFallbackMessages.isEmpty()) {
        m_workspace.showErrorBanner(QStringLiteral("エコーキャンセルを開始できなかったため、通常のマイク入力で認識を続けます。\n")
                                        + (context->echoCancellationFallbackMessages + setUp->failureLines).join(u'\n'),
                                    sessionID);
    } else if (!setUp->failureLines.isEmpty()) {
        m_workspace.showErrorBanner(QStringLiteral("一部の音声入力を開始できませんでした。利用できる入力で認識を続けます。\n")
                                        + setUp->failureLines.join(u'\n'),
                                    sessionID);
    }
    endSetUp(setUp, std::nullopt);
}

// Single exit of the set-up once the run is registered. No error means success; the error's flag
// tells a cancellation, which has no text, from a failure.
void LiveRecognition::endSetUp(const std::shared_ptr<SetUp> &setUp, const std::optional<LiveRunSetUpError> &error)
{
    // The first call decides the outcome; a step that returns later cannot report a second one.
    if (std::exchange(setUp->ended, true))
        return;
    // Moved out before the call, so that the set-up no longer holds the callback, or anything it
    // captured, while it runs and afterwards.
    if (auto done = std::exchange(setUp->done, {}))
        done(error);
}

} // namespace voxlane
