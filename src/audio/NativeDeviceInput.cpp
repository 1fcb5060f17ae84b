#include "audio/NativeDeviceInput.h"

#include "audio/KeptCaptureRing.h"
#include "audio/ProcessTapCapture.h"
#include "model/ThreadName.h"
#include "platform/PipeWireCaptureStream.h"
#include "platform/PipeWireCore.h"
#include "platform/ThreadPriority.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <time.h>

namespace voxlane {

Q_LOGGING_CATEGORY(lcCapture, "jp.fernhill-studios.voxlane.capture")

namespace {

constexpr std::uint32_t kDeviceFallbackRate = 48000;
// The ring between the real-time callback and the worker holds what the worker may fall behind
// by: a worker starved on a loaded machine, or waiting while its recorder's own five seconds of
// queue are full (a slow disk). Eight seconds of audio, in cycles as short as 1.3 ms (64 frames
// at 48 kHz).
constexpr double kDeviceRingSeconds = 8.0;
constexpr std::uint32_t kLargestCycleFrames = 8192; // PipeWire's largest quantum
constexpr std::size_t kRingPackets = 8192;

std::uint64_t monotonicNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::uint64_t(now.tv_sec) * 1'000'000'000u + std::uint64_t(now.tv_nsec);
}

// The worker's log of lost audio: every new loss, at most once a second with the totals, and what
// is still unlogged when the input stops.
struct LossReport
{
    std::string node;
    std::uint32_t rate = 0;
    std::uint64_t loggedDropped = 0;
    std::uint64_t loggedMissed = 0;
    std::uint64_t lastLogNs = 0;

    void logNew(std::uint64_t dropped, std::uint64_t missed, std::uint64_t latestWakeNs, bool final)
    {
        if (dropped == loggedDropped && missed == loggedMissed)
            return;
        const std::uint64_t now = monotonicNanoseconds();
        if (!final && lastLogNs != 0 && now - lastLogNs < 1'000'000'000u)
            return;
        qCWarning(lcCapture).nospace() << "capture " << node.c_str() << ": " << (dropped - loggedDropped)
                                       << " frames dropped (its ring full), " << (missed - loggedMissed)
                                       << " frames of graph cycles it was not run for (lost, unless the graph's driver"
                                       << " was late itself); in all " << dropped << " dropped ("
                                       << double(dropped) * 1000.0 / std::max(rate, 1u) << " ms), " << missed
                                       << " not run for (" << double(missed) * 1000.0 / std::max(rate, 1u)
                                       << " ms); its data thread woke up to " << double(latestWakeNs) / 1e6
                                       << " ms after a cycle it missed had begun";
        loggedDropped = dropped;
        loggedMissed = missed;
        lastLogNs = now;
    }
};

} // namespace

// State shared between the control thread, PipeWire's data thread (producer), the PipeWire loop
// thread (format watch) and the worker (consumer). Only atomics and the lock-free ring.
struct NativeDeviceInput::Shared
{
    Shared(std::unique_ptr<KeptCaptureRing> ring, const Keeping &keeping)
        : ring(std::move(ring)), muted(keeping.muted), gainDecibels(keeping.gainDecibels)
    {
    }

    const std::unique_ptr<KeptCaptureRing> ring;
    const std::atomic<bool> *const muted;
    const std::atomic<float> *const gainDecibels;
    std::atomic<bool> acceptingAudio{false};
    std::atomic<bool> formatChangePending{false};
    std::atomic<bool> stopping{false};
    std::atomic<std::uint32_t> wakeups{0}; // the worker waits on it

    std::atomic<std::uint64_t> cycles{0};
    std::atomic<std::uint64_t> droppedCycles{0};
    std::atomic<std::uint64_t> droppedFrames{0};
    std::atomic<std::uint64_t> missedFrames{0};
    std::atomic<std::uint64_t> latestWakeNanoseconds{0}; // after a cycle it missed had begun
    std::atomic<std::uint64_t> longestCallbackNanoseconds{0};
    std::atomic<std::uint64_t> framesReceived{0};
    std::atomic<std::uint64_t> framesHandedOn{0};
    std::atomic<std::uint64_t> lastTakenNanoseconds{0}; // monotonic; 0: nothing taken yet
    // Frames in the ring or being put there: counted before the push (taken back when it fails),
    // so that the worker never sees less waiting than there is.
    std::atomic<std::uint64_t> framesPushed{0};
    // The most audio that waited in the ring for the worker, written by the worker alone (kept for
    // a kill when the ring is a file).
    std::atomic<std::uint64_t> largestBacklogFrames{0};

    void wakeWorker()
    {
        wakeups.fetch_add(1, std::memory_order_release);
        wakeups.notify_one();
    }
    // From any thread: the first report after start stops the flow and reaches the worker.
    void reportFormatChange()
    {
        if (acceptingAudio.exchange(false)) {
            formatChangePending = true;
            wakeWorker();
        }
    }
};

Result<std::unique_ptr<NativeDeviceInput>, AudioCaptureError> NativeDeviceInput::create(std::uint32_t deviceID)
{
    if (deviceID == 0)
        return AudioCaptureError::of(AudioCaptureError::Kind::InputDeviceMismatch);
    PipeWireInputNode node;
    if (const int result = PipeWireCore::shared().describeInputNode(deviceID, node); result < 0)
        return AudioCaptureError::coreAudio(QStringLiteral("入力形式の取得"), result);
    if (!node.isInputDevice || node.positions.empty() || node.positions.size() > 64)
        return AudioCaptureError::of(AudioCaptureError::Kind::InvalidFormat);
    std::unique_ptr<NativeDeviceInput> input(new NativeDeviceInput);
    input->m_positions = std::move(node.positions);
    input->m_format = AudioFormat{SampleFormat::Float32, double(node.rate ? node.rate : kDeviceFallbackRate),
                                  int(input->m_positions.size()), true};
    input->m_deviceSerial = node.serial;
    input->m_deviceID = deviceID;
    input->m_nodeName = "voxlane-capture";
    input->m_description = "Voxlane capture";
    return input;
}

Result<std::unique_ptr<NativeDeviceInput>, AudioCaptureError> NativeDeviceInput::create(const ProcessTapCapture &tap)
{
    if (tap.isDestroyed() || !tap.format().isValid())
        return AudioCaptureError::of(AudioCaptureError::Kind::InvalidFormat);
    std::unique_ptr<NativeDeviceInput> input(new NativeDeviceInput);
    input->m_isTap = true;
    input->m_tapClients = tap.processObjectIDs();
    input->m_tapClientSerials = tap.processSerials();
    input->m_nodeName = tap.uid().toStdString();
    input->m_description = tap.tapName().toStdString();
    input->m_positions = {"FL", "FR"};
    input->m_format = tap.format();
    return input;
}

NativeDeviceInput::~NativeDeviceInput()
{
    stop();
}

Result<void, AudioCaptureError> NativeDeviceInput::start(FormatChangedHandler formatChanged, BufferHandler buffer,
                                                         Keeping keeping)
{
    stop();
    const std::size_t channels = std::size_t(m_format.channelCount);
    const std::size_t ringSamples = std::max<std::size_t>(std::size_t(m_format.sampleRate * kDeviceRingSeconds) * channels,
                                                          std::size_t(kLargestCycleFrames) * 4 * channels);
    std::unique_ptr<KeptCaptureRing> ring =
        KeptCaptureRing::create(int(channels), m_format.sampleRate, ringSamples, kRingPackets, keeping.recordingPath);
    if (!ring)
        return AudioCaptureError::coreAudio(QStringLiteral("入力の開始"), -ENOMEM);
    m_shared = std::make_shared<Shared>(std::move(ring), keeping);
    m_formatChanged = std::move(formatChanged);
    m_buffer = std::move(buffer);

    // The format watch runs on the PipeWire loop thread; it only flips atomics.
    const std::uint32_t rate = std::uint32_t(m_format.sampleRate);
    PipeWireFormatWatch watch;
    watch.nodeId = m_isTap ? 0 : m_deviceID; // a tap follows the graph's rate
    watch.rate = rate;
    watch.channels = std::uint32_t(m_format.channelCount);
    m_listenerToken = PipeWireCore::shared().watchFormat(watch, [shared = m_shared] { shared->reportFormatChange(); });

    PipeWireCaptureSource source;
    if (m_isTap) {
        source.kind = PipeWireCaptureSource::Kind::ClientStreams;
        source.clientIds = m_tapClients;
        source.clientSerials = m_tapClientSerials;
    } else {
        source.kind = PipeWireCaptureSource::Kind::NodePorts;
        source.nodeId = m_deviceID;
        source.nodeSerial = m_deviceSerial;
    }
    PipeWireCaptureStream::Handlers handlers;
    // PipeWire's real-time data thread: copy into the ring and wake the worker, nothing else.
    handlers.process = [shared = m_shared.get(), channels](const float *samples, std::uint32_t frames, std::uint64_t timeNs) {
        const std::uint64_t began = monotonicNanoseconds();
        shared->cycles.fetch_add(1, std::memory_order_relaxed);
        shared->framesReceived.fetch_add(frames, std::memory_order_relaxed);
        if (shared->acceptingAudio.load(std::memory_order_acquire)) {
            shared->framesPushed.fetch_add(frames, std::memory_order_release);
            const bool muted = shared->muted && shared->muted->load(std::memory_order_relaxed);
            const float gain = shared->gainDecibels ? shared->gainDecibels->load(std::memory_order_relaxed) : 0.0f;
            if (shared->ring->push(samples, std::uint32_t(frames * channels), timeNs, muted, gain)) {
                if (frames > 0)
                    shared->lastTakenNanoseconds.store(began, std::memory_order_relaxed);
                shared->wakeWorker();
            } else {
                shared->framesPushed.fetch_sub(frames, std::memory_order_relaxed);
                shared->droppedCycles.fetch_add(1, std::memory_order_relaxed);
                shared->droppedFrames.fetch_add(frames, std::memory_order_relaxed);
                shared->wakeWorker(); // to log it
            }
        }
        const std::uint64_t took = monotonicNanoseconds() - began;
        std::uint64_t longest = shared->longestCallbackNanoseconds.load(std::memory_order_relaxed);
        while (took > longest
               && !shared->longestCallbackNanoseconds.compare_exchange_weak(longest, took, std::memory_order_relaxed)) {
        }
    };
    handlers.mismatch = [shared = m_shared.get()] { shared->reportFormatChange(); };
    handlers.missed = [shared = m_shared.get()](std::uint64_t frames, std::uint64_t wokeLateNs) {
        shared->missedFrames.fetch_add(frames, std::memory_order_relaxed);
        if (wokeLateNs > shared->latestWakeNanoseconds.load(std::memory_order_relaxed))
            shared->latestWakeNanoseconds.store(wokeLateNs, std::memory_order_relaxed); // this thread alone writes it
    };

    m_shared->acceptingAudio = true;
    m_worker = std::make_unique<std::thread>([this] {
        setCurrentThreadName("capture-input");
        raiseCurrentThreadPriority(); // its audio goes on to the recorder (see ThreadPriority)
        runWorker();
    });
    m_stream = std::make_unique<PipeWireCaptureStream>(m_nodeName, m_description,
                                                       PipeWireStreamFormat{rate, m_positions}, source, std::move(handlers));
    if (const int result = m_stream->start(); result < 0) {
        stop();
        return AudioCaptureError::coreAudio(QStringLiteral("入力の開始"), result);
    }
    return {};
}

void NativeDeviceInput::runWorker()
{
    Shared &shared = *m_shared;
    const int channels = m_format.channelCount;
    // One buffer for every cycle, made before the first: a cycle allocates nothing.
    PcmBuffer buffer = PcmBuffer::make(m_format, kLargestCycleFrames);
    LossReport losses{m_nodeName, std::uint32_t(m_format.sampleRate)};
    std::uint64_t framesTaken = 0; // from the ring
    KeptCaptureRing &ring = *shared.ring;
    for (;;) {
        const std::uint32_t seen = shared.wakeups.load(std::memory_order_acquire);
        KeptCaptureRing::Packet packet;
        while (ring.front(packet)) {
            const std::uint64_t waiting = shared.framesPushed.load(std::memory_order_acquire) - framesTaken;
            if (waiting > shared.largestBacklogFrames.load(std::memory_order_relaxed))
                shared.largestBacklogFrames.store(waiting, std::memory_order_relaxed);
            const std::uint32_t frames = packet.sampleCount / std::uint32_t(channels);
            framesTaken += frames;
            if (buffer.frameCapacity() < frames)
                buffer = PcmBuffer::make(m_format, frames); // a cycle beyond PipeWire's largest quantum
            if (buffer.isNull()) {
                ring.release(packet); // cannot happen for a valid format; keep the ring moving
                buffer = PcmBuffer::make(m_format, kLargestCycleFrames);
                continue;
            }
            ring.copy(packet, buffer.channel<float>(0));
            buffer.setFrameLength(frames);
            shared.framesHandedOn.fetch_add(frames, std::memory_order_relaxed);
            if (frames > 0)
                m_buffer(buffer, double(packet.timeNs) / 1e9, ring.markAfter(packet));
            // Let go only now: until the recorder has the audio, a kill leaves it in the ring.
            ring.release(packet);
        }
        if (shared.formatChangePending.exchange(false) && m_formatChanged)
            m_formatChanged();
        const bool stopping = shared.stopping.load(std::memory_order_acquire) && !ring.front(packet);
        losses.logNew(shared.droppedFrames.load(std::memory_order_relaxed), shared.missedFrames.load(std::memory_order_relaxed),
                      shared.latestWakeNanoseconds.load(std::memory_order_relaxed), stopping);
        if (stopping) {
            qCInfo(lcCapture).nospace() << "capture " << m_nodeName.c_str() << ": its worker was at most "
                                        << double(shared.largestBacklogFrames.load(std::memory_order_relaxed)) * 1000.0
                                               / m_format.sampleRate
                                        << " ms of audio behind";
            return;
        }
        shared.wakeups.wait(seen, std::memory_order_acquire);
    }
}

void NativeDeviceInput::stop()
{
    if (!m_shared)
        return;
    m_shared->acceptingAudio = false;
    if (m_listenerToken) {
        PipeWireCore::shared().removeListener(m_listenerToken);
        m_listenerToken = 0;
    }
    if (m_stream) {
        m_stream->stop(); // after this the real-time callback no longer runs
        m_stream.reset();
    }
    if (m_worker) {
        m_shared->stopping = true;
        m_shared->wakeWorker();
        m_worker->join();
        m_worker.reset();
    }
    m_shared->ring->remove(); // its worker handed on all it held
    m_formatChanged = nullptr;
    m_buffer = nullptr;
    // m_shared stays for stats(); a new start makes a new one.
}

NativeDeviceInput::Stats NativeDeviceInput::stats() const
{
    if (!m_shared)
        return {};
    Stats stats;
    stats.cycles = m_shared->cycles.load();
    stats.droppedCycles = m_shared->droppedCycles.load();
    stats.longestCallbackNanoseconds = m_shared->longestCallbackNanoseconds.load();
    stats.framesReceived = m_shared->framesReceived.load();
    stats.framesHandedOn = m_shared->framesHandedOn.load();
    return stats;
}

double NativeDeviceInput::lastAudioTakenAt() const
{
    return m_shared ? double(m_shared->lastTakenNanoseconds.load(std::memory_order_relaxed)) / 1e9 : 0;
}

std::uint32_t NativeDeviceInput::streamNodeID() const
{
    return m_stream ? m_stream->nodeId() : 0;
}

} // namespace voxlane
