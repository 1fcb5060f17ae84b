/*
 * Runs one input from its source to the callback. start makes the input, and startCapture builds
 * the pipeline around it, starts the input and, last, the silence heartbeat. Each buffer goes
 * through processBuffer into the pipeline, which reports to PipelineReceiver, which calls the
 * callback; the heartbeat thread calls the same callback with silence. stop and restartDeviceInput
 * take this down in a fixed order: heartbeat, input, echo canceller flush, monitor, pipeline.
 * Three mutexes guard input settings, monitor and health, and no method here holds two at once.
 */
#include "audio/AudioCaptureSession.h"

#include "audio/EchoCancellationProcessor.h"
#include "audio/MonitorOutput.h"
#include "audio/PcmConversion.h"
#include "audio/ProcessTapCapture.h"
#include "audio/SerialQueue.h"
#include "audio/SilenceHeartbeat.h"
#include "model/InputConfiguration.h"

#include <algorithm>
#include <cmath>

namespace voxlane {

namespace {
AudioCaptureStartError captureFailure(AudioCaptureError error)
{
    return {std::move(error), {}};
}
} // namespace

// Where the pipeline's results go: the health state, the heartbeat, the monitor and the callback.
class AudioCaptureSession::PipelineReceiver final : public CapturePipeline::Receiver
{
public:
    explicit PipelineReceiver(AudioCaptureSession &session) : m_session(session) {}

    void captured(const PcmBuffer &buffer) override
    {
        {
            // This report ends the run of failures, so the count is of failures in a row. The lock
            // is released before the monitor lock is taken.
            std::lock_guard lock(m_session.m_healthStateLock);
            m_session.m_consecutiveConversionFailures = 0;
        }
        m_session.m_silenceHeartbeat->noteRealAudio(systemUptimeSeconds());
        // The monitor hears the input before mute and gain.
        std::lock_guard lock(m_session.m_monitorStateLock);
        // The schedule call stays under the lock, so configureMonitorOutput or stop cannot destroy
        // the output while this thread uses it.
        if (!m_session.m_outputMuted && m_session.m_monitorOutput)
            m_session.m_monitorOutput->schedule(buffer);
    }
    void deliver(CapturedAudioChunk &&chunk) override
    {
        chunk.captureMark = m_captureMark;
        // No session lock is held here, so the callback may call the setters or healthState
        // without deadlock.
        m_session.m_callback(std::move(chunk));
    }
    void conversionFailed() override { m_session.countConversionFailure(); }
    // The mark of the input buffer being processed (0 outside one: the echo canceller's flush).
    void setCaptureMark(std::uint64_t mark) { m_captureMark = mark; }

private:
    AudioCaptureSession &m_session;
    std::uint64_t m_captureMark = 0;
};

AudioCaptureSession::AudioCaptureSession(Callback callback)
    : m_callback(std::move(callback)), m_controlQueue(std::make_unique<SerialQueue>("capture-control")),
      m_pipelineReceiver(std::make_unique<PipelineReceiver>(*this)),
      m_silenceHeartbeat(std::make_unique<SilenceHeartbeat>(systemUptimeSeconds()))
{
}

AudioCaptureSession::~AudioCaptureSession()
{
    // Has to finish before the members go, because the worker and heartbeat threads use them
    // through this object.
    stop();
}

SerialQueue &AudioCaptureSession::controlQueue()
{
    return *m_controlQueue;
}

Result<void, AudioCaptureStartError> AudioCaptureSession::start(const CaptureSource &source,
                                                                std::optional<std::uint32_t> monitorOutputDeviceID,
                                                                EchoCanceller echoCancellationProcessor,
                                                                std::vector<EchoCanceller> echoCancellationReferences,
                                                                Prepare prepare)
{
    // Failures below go through stop, which also takes down whatever was already built, so a later
    // start begins from the initial state.
    auto fail = [this](AudioCaptureStartError error) {
        stop();
        return Result<void, AudioCaptureStartError>(std::move(error));
    };
    m_captureSource = source;
    const bool fromApplication = source.kind == CaptureSource::Kind::Application;
    if (fromApplication) {
        if (source.processObjectIDs.empty())
            return fail(captureFailure(AudioCaptureError::of(AudioCaptureError::Kind::ApplicationUnavailable)));
        auto tap = ProcessTapCapture::create(source.processObjectIDs, source.name);
        if (!tap)
            return fail(captureFailure(tap.error()));
        m_processTap = std::move(tap).value();
        {
            std::lock_guard lock(m_monitorStateLock);
            m_monitorOutputAllowed = false;
        }
    } else {
        std::lock_guard lock(m_monitorStateLock);
        m_monitorOutputAllowed = true;
    }
    auto input = fromApplication ? NativeDeviceInput::create(*m_processTap) : NativeDeviceInput::create(source.deviceID);
    if (!input)
        return fail(captureFailure(input.error()));
    m_deviceInput = std::move(input).value();
    m_echoCancellationProcessor = std::move(echoCancellationProcessor);
    m_echoCancellationReferences = std::move(echoCancellationReferences);
    if (auto started = startCapture(monitorOutputDeviceID, &prepare); !started)
        return fail(std::move(started).error());
    return {};
}

// Shared by start and restartDeviceInput, which set m_deviceInput first. The pipeline and monitor
// are ready before the input starts, since the worker may deliver a buffer as soon as it runs. It
// cleans up nothing on failure; the callers' fail lambdas do that.
Result<void, AudioCaptureStartError> AudioCaptureSession::startCapture(std::optional<std::uint32_t> monitorOutputDeviceID,
                                                                       const Prepare *prepare)
{
    m_selectedMonitorOutputDeviceID = monitorOutputDeviceID;
    if (!m_deviceInput)
        return captureFailure(AudioCaptureError::of(AudioCaptureError::Kind::InputDeviceMismatch));
    const AudioFormat inputFormat = m_deviceInput->format();
    if (inputFormat.channelCount <= 0 || inputFormat.sampleRate <= 0)
        return captureFailure(AudioCaptureError::of(AudioCaptureError::Kind::InvalidFormat));

    const AudioFormat captureFormat =
        m_echoCancellationProcessor ? WebRTCEchoCancellationProcessor::outputFormat() : inputFormat;
    {
        std::lock_guard lock(m_monitorStateLock);
        // After stop the stored format is empty and any format passes. On a restart it holds the
        // format from start, so an input that went from 48000 Hz to 44100 Hz fails here, unless an
        // echo canceller fixes the output format.
        if (m_captureFormat && *m_captureFormat != captureFormat)
            return captureFailure(AudioCaptureError::of(AudioCaptureError::Kind::FormatChanged));
    }
    CapturePipeline::Options options;
    options.inputFormat = inputFormat;
    options.echoCanceller = m_echoCancellationProcessor;
    options.echoReferences = m_echoCancellationReferences;
    auto pipeline = CapturePipeline::create(std::move(options));
    if (!pipeline)
        return captureFailure(pipeline.error());
    // Runs only once the pipeline could be built, so the caller does not make a recorder for a
    // format that has already failed.
    if (prepare && *prepare) {
        if (auto prepared = (*prepare)(captureFormat); !prepared)
            return AudioCaptureStartError{std::nullopt, prepared.error()};
    }
    m_pipeline = std::move(pipeline).value();
    {
        std::lock_guard lock(m_monitorStateLock);
        m_captureFormat = captureFormat;
    }
    // The format must be stored by now, since configureMonitorOutput opens nothing without one,
    // and the lock must be free, since that method takes it. A monitor that cannot open makes the
    // whole start or restart fail.
    if (auto monitor = configureMonitorOutput(m_selectedMonitorOutputDeviceID); !monitor)
        return captureFailure(monitor.error());

    NativeDeviceInput::Keeping keeping;
    // Read after prepare, which may have called keepWaitingAudioFor. The input gets the addresses
    // of the atomics, so later mute and gain changes reach it without a lock.
    if (!m_echoCancellationProcessor && !m_keptFor.isEmpty())
        keeping = {m_keptFor, &m_keptMuted, &m_keptGainDecibels};
    auto inputStarted = m_deviceInput->start(
        [this] {
            std::lock_guard lock(m_healthStateLock);
            m_configurationChangedAfterAudioStarted = true;
        },
        [this](const PcmBuffer &buffer, double captureTimeSeconds, std::uint64_t captureMark) {
            processBuffer(buffer, captureTimeSeconds, captureMark);
        },
        std::move(keeping));
    if (!inputStarted)
        return captureFailure(inputStarted.error());
    {
        std::lock_guard lock(m_healthStateLock);
        m_expectedToBeRunning = true;
    }
    m_silenceHeartbeat->reset(systemUptimeSeconds());
    // The raw input pointer stays valid because stop and restartDeviceInput stop the heartbeat
    // before they reset m_deviceInput.
    m_silenceHeartbeat->start([this, captureFormat, input = m_deviceInput.get()](double deadline) {
        // Audio the input took and its worker has yet to hand on is not missing: no silence for it.
        m_silenceHeartbeat->noteAudioTaken(input->lastAudioTakenAt());
        silenceHeartbeatTick(captureFormat, deadline);
    });
    return {};
}

void AudioCaptureSession::processBuffer(const PcmBuffer &buffer, double captureTimeSeconds, std::uint64_t captureMark)
{
    // deliver stamps this mark on the chunks made during the call; back at 0, it leaves later
    // flushed chunks unmarked. The settings are read once per buffer, so a mute during processing
    // takes effect with the next buffer.
    m_pipelineReceiver->setCaptureMark(captureMark);
    m_pipeline->process(buffer, captureTimeSeconds, pipelineSettings(), *m_pipelineReceiver);
    m_pipelineReceiver->setCaptureMark(0);
}

CapturePipeline::Settings AudioCaptureSession::pipelineSettings() const
{
    std::lock_guard lock(m_inputStateLock);
    return {m_inputMuted, m_recognitionGainDecibels};
}

void AudioCaptureSession::countConversionFailure()
{
    std::lock_guard lock(m_healthStateLock);
    ++m_consecutiveConversionFailures;
}

// Bypasses the pipeline: the chunks go straight to the callback, without touching the monitor, the
// failure count or the capture mark. The values from tick are lengths in seconds.
void AudioCaptureSession::silenceHeartbeatTick(const AudioFormat &format, double now)
{
    for (double piece : m_silenceHeartbeat->tick(now)) {
        PcmBuffer native = makeSilentPCMBuffer(format, piece);
        if (native.isNull())
            return;
        // A piece of 0.1 s gives 1600 frames at 16 kHz. The lower bound of 1 keeps a very short
        // piece, which would round to 0, from asking for an empty buffer.
        const auto frames = std::uint32_t(std::max<long long>(1, std::llround(piece * 16000)));
        PcmBuffer pcm = PcmBuffer::make(AudioFormat::pcm16kMono(), frames); // zeroed
        if (pcm.isNull() || !pcm.setFrameLength(frames))
            return;
        CapturedAudioChunk chunk;
        chunk.pcm16kMono = std::move(pcm);
        chunk.nativePCM = std::move(native);
        chunk.level = 0;
        chunk.isSyntheticSilence = true;
        m_callback(std::move(chunk));
    }
}

// Call it only after the input has stopped, because the worker uses the same pipeline and receiver
// without a lock. Without a pipeline, as after an early failure in start, it does nothing.
void AudioCaptureSession::flushEchoCanceller()
{
    if (m_pipeline)
        m_pipeline->flush(pipelineSettings(), *m_pipelineReceiver);
}

// The caller holds m_monitorStateLock; taking it here again would deadlock, as std::mutex is not
// recursive.
void AudioCaptureSession::stopMonitorLocked()
{
    if (m_monitorOutput) {
        m_monitorOutput->stop();
        m_monitorOutput.reset();
    }
}

void AudioCaptureSession::stop()
{
    {
        std::lock_guard lock(m_healthStateLock);
        m_expectedToBeRunning = false;
    }
    m_silenceHeartbeat->stop();
    if (m_deviceInput) {
        m_deviceInput->stop();
        m_deviceInput.reset();
    }
    flushEchoCanceller();
    {
        std::lock_guard lock(m_monitorStateLock);
        stopMonitorLocked();
        m_captureFormat.reset();
        m_monitorOutputAllowed = false;
    }
    if (m_processTap) {
        m_processTap->destroy();
        m_processTap.reset();
    }
    m_captureSource.reset();
    m_keptFor.clear();
    m_pipeline.reset();
    m_echoCancellationProcessor.reset();
    m_echoCancellationReferences.clear();
    m_selectedMonitorOutputDeviceID.reset();
    {
        std::lock_guard lock(m_healthStateLock);
        m_configurationChangedAfterAudioStarted = false;
        m_consecutiveConversionFailures = 0;
    }
}

// Works like stop followed by startCapture, but keeps the source, cancellers, kept recording path
// and capture format that stop would clear.
Result<void, AudioCaptureError> AudioCaptureSession::restartDeviceInput()
{
    // As stop, up to the echo canceller's last frames.
    {
        std::lock_guard lock(m_healthStateLock);
        m_expectedToBeRunning = false;
    }
    m_silenceHeartbeat->stop();
    if (m_deviceInput) {
        m_deviceInput->stop();
        m_deviceInput.reset();
    }
    flushEchoCanceller();
    {
        std::lock_guard lock(m_monitorStateLock);
        stopMonitorLocked(); // the format, permission and selection stay
    }
    m_pipeline.reset();
    {
        std::lock_guard lock(m_healthStateLock);
        m_configurationChangedAfterAudioStarted = false;
        m_consecutiveConversionFailures = 0;
    }

    // Unlike the one in start, this does not call stop: the source and format stay, so the restart
    // can be tried again. The heartbeat needs no stop here, as startCapture starts it last.
    auto fail = [this](AudioCaptureError error) {
        if (m_deviceInput) {
            m_deviceInput->stop();
            m_deviceInput.reset();
        }
        std::lock_guard lock(m_healthStateLock);
        m_expectedToBeRunning = false;
        return Result<void, AudioCaptureError>(std::move(error));
    };
    if (!m_captureSource)
        return fail(AudioCaptureError::of(AudioCaptureError::Kind::InputDeviceMismatch));
    const bool fromApplication = m_captureSource->kind == CaptureSource::Kind::Application;
    if (fromApplication) {
        if (m_processTap && !m_processTap->isDestroyed())
            m_processTap->destroy();
        m_processTap.reset();
        auto tap = ProcessTapCapture::create(m_captureSource->processObjectIDs, m_captureSource->name);
        if (!tap)
            return fail(tap.error());
        m_processTap = std::move(tap).value();
    }
    auto input = fromApplication ? NativeDeviceInput::create(*m_processTap)
                                 : NativeDeviceInput::create(m_captureSource->deviceID);
    if (!input)
        return fail(input.error());
    m_deviceInput = std::move(input).value();
    // Calls reset on the canceller object, which stays in use; the reset in stop drops the pointer
    // instead.
    if (m_echoCancellationProcessor)
        m_echoCancellationProcessor->reset();
    // With no prepare, startCapture fails only with a captureError set, so the fallback value is
    // never used.
    if (auto started = startCapture(m_selectedMonitorOutputDeviceID, nullptr); !started)
        return fail(started.error().captureError.value_or(AudioCaptureError::of(AudioCaptureError::Kind::InvalidFormat)));
    return {};
}

// The old monitor stops before the new one opens, so a failure leaves none. The lock is held while
// the device opens, and captured waits for it meanwhile.
Result<void, AudioCaptureError> AudioCaptureSession::configureMonitorOutput(std::optional<std::uint32_t> deviceID)
{
    std::lock_guard lock(m_monitorStateLock);
    stopMonitorLocked();
    if (!deviceID || !m_monitorOutputAllowed || !m_captureFormat)
        return {};
    auto output = MonitorOutput::start(*deviceID, *m_captureFormat);
    if (!output)
        return output.error();
    m_monitorOutput = std::move(output).value();
    return {};
}

// Only stores the path; startCapture hands it to the input, so a call takes effect at the next
// input start. A restart keeps it.
void AudioCaptureSession::keepWaitingAudioFor(const QString &recordingPath)
{
    m_keptFor = recordingPath;
}

void AudioCaptureSession::setInputMuted(bool muted)
{
    std::lock_guard lock(m_inputStateLock);
    m_inputMuted = muted;
    // Both copies change under the lock, so two racing callers leave them equal; the real-time
    // callback reads the atomic and does not need the lock.
    m_keptMuted = muted;
}

void AudioCaptureSession::setRecognitionGainDecibels(double decibels)
{
    std::lock_guard lock(m_inputStateLock);
    // With the bound as first argument, NaN also becomes 0, because std::max returns its first
    // argument when the comparison is false.
    m_recognitionGainDecibels = std::max(0.0, decibels);
    m_keptGainDecibels = float(m_recognitionGainDecibels);
}

void AudioCaptureSession::setOutputMuted(bool muted)
{
    std::lock_guard lock(m_monitorStateLock);
    m_outputMuted = muted;
}

CaptureHealthState AudioCaptureSession::healthState() const
{
    std::lock_guard lock(m_healthStateLock);
    return {m_expectedToBeRunning, m_configurationChangedAfterAudioStarted, m_consecutiveConversionFailures};
}

NativeDeviceInput::Stats AudioCaptureSession::inputStats() const
{
    return m_deviceInput ? m_deviceInput->stats() : NativeDeviceInput::Stats{};
}

std::optional<AudioFormat> AudioCaptureSession::captureFormat() const
{
    std::lock_guard lock(m_monitorStateLock);
    return m_captureFormat;
}

// Turns the identifiers a configuration stores into ids valid now, since a node id lasts only as
// long as its node. If several entries match, the first wins.
std::optional<CaptureInputTarget> captureInputTarget(const InputConfiguration &input,
                                                     const std::vector<AudioDevice> &inputDevices,
                                                     const std::vector<AudioDevice> &outputDevices,
                                                     const std::vector<AudioApplication> &applications)
{
    if (!input.sourceID)
        return std::nullopt;
    CaptureInputTarget target;
    if (input.kind == InputKind::application) {
        const auto app = std::find_if(applications.begin(), applications.end(),
                                      [&](const AudioApplication &a) { return a.bundleID == *input.sourceID; });
        if (app == applications.end())
            return std::nullopt;
        target.source = CaptureSource::application(app->processObjectIDs, app->name);
    } else {
        const auto device = std::find_if(inputDevices.begin(), inputDevices.end(),
                                         [&](const AudioDevice &d) { return d.uid == *input.sourceID; });
        if (device == inputDevices.end())
            return std::nullopt;
        target.source = CaptureSource::device(device->id);
    }
    if (input.outputDeviceUID) {
        const auto output = std::find_if(outputDevices.begin(), outputDevices.end(),
                                         [&](const AudioDevice &d) { return d.uid == *input.outputDeviceUID; });
        if (output != outputDevices.end())
            target.monitorOutputDeviceID = output->id;
    }
    return target;
}

} // namespace voxlane
