// Ten minutes of live capture through AudioCaptureSession against a PipeWire daemon, measuring
// whether delivered audio time keeps pace with wall time:
//   DeviceCapture: a virtual source (driven by the daemon's monotonic timer) captured for the
//     whole run; real chunks only.
//   HeartbeatOnly: an application tap whose application plays nothing, so that every chunk is
//     synthetic silence from the heartbeat.
// Counters, over the run after a one-second settling time: "drift_ms" = delivered audio seconds −
// wall seconds (from the first chunk after settling to the last chunk), "drift_ppm" the same per
// million. For the device run this mixes two clocks: "device_drift_ms" is what the daemon's
// source itself produced against wall time (a machine too busy for the daemon's timer loses
// cycles there), and "pipeline_drift_ms" is the real audio delivered against what the source
// produced — what the capture path itself lost or added (the heartbeat's silence for cycles the
// daemon did not run the input for is not counted there: it keeps the timeline, see drift_ms). A
// run fails when |pipeline_drift| reaches the silence heartbeat's gap (180 ms), the point at which
// the timeline would visibly slip, or when the delivered audio runs that far ahead of the wall
// clock (for the heartbeat run: |drift|). "cycles", "dropped_cycles" (cycles the real-time
// callback could not hand over and dropped instead of waiting: it never waits) and
// "longest_callback_us" come from the input's real-time callback.
//
// Runs only against the private daemon of scripts/test-services, never a user's own audio:
//   source scripts/test-services start
//   ./build/bench/bench_audio_capture_drift        # VOXLANE_BENCH_SECONDS=60 for a shorter run
//   voxlane_stop_services
#include "audio/AudioCaptureSession.h"
#include "audio/PcmBuffer.h"
#include "platform/PipeWireCore.h"

#include "PipeWireTestAudio.h"

#include <benchmark/benchmark.h>

#include "RatioReporter.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace voxlane;

namespace {

constexpr double kToleranceSeconds = 0.18;

double runSeconds()
{
    const char *value = std::getenv("VOXLANE_BENCH_SECONDS");
    const double fallback = voxlane::bench::isSmokeRun() ? 3.0 : 600.0;
    const double seconds = value ? std::atof(value) : fallback;
    return seconds > 0 ? seconds : fallback;
}

// Adds up what a session delivers. The first second (linking, the heartbeat's first fill) is
// left out: from the first chunk after it, every chunk's audio should match the time that passes.
struct DeliveryClock
{
    std::mutex mutex;
    double audioSeconds = 0; // of every chunk after the baseline chunk
    double realSeconds = 0;  // of the real ones among them
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now(), baseline, last;
    bool hasBaseline = false;
    std::uint64_t chunks = 0, synthetic = 0;
    double rate = 0;                                    // of the device input; 0: heartbeat run
    std::uint64_t framesAtBaseline = 0;
    std::function<std::uint64_t()> framesReceived; // by the running input's callback

    AudioCaptureSession::Callback callback()
    {
        return [this](CapturedAudioChunk &&chunk) {
            const auto now = std::chrono::steady_clock::now();
            const double seconds = chunk.pcm16kMono.frameLength() / 16000.0;
            std::lock_guard lock(mutex);
            ++chunks;
            synthetic += chunk.isSyntheticSilence;
            if (!hasBaseline) {
                if (now - started >= std::chrono::seconds(1)) {
                    hasBaseline = true; // its audio lies before `now`: count from its end
                    baseline = last = now;
                    framesAtBaseline = framesReceived ? framesReceived() : 0;
                }
                return;
            }
            audioSeconds += seconds;
            realSeconds += chunk.isSyntheticSilence ? 0 : seconds;
            last = now;
        };
    }
};

void report(benchmark::State &state, DeliveryClock &clock, const AudioCaptureSession &session)
{
    const auto stats = session.inputStats();
    std::lock_guard lock(clock.mutex);
    const double wall = std::chrono::duration<double>(clock.last - clock.baseline).count();
    const double drift = clock.audioSeconds - wall;
    double judged = drift;
    state.counters["wall_s"] = wall;
    state.counters["delivered_s"] = clock.audioSeconds;
    state.counters["drift_ms"] = drift * 1000;
    state.counters["drift_ppm"] = wall > 0 ? drift / wall * 1e6 : 0;
    if (clock.rate > 0) {
        const double produced = double(stats.framesReceived - clock.framesAtBaseline) / clock.rate;
        state.counters["device_drift_ms"] = (produced - wall) * 1000;
        state.counters["pipeline_drift_ms"] = (clock.realSeconds - produced) * 1000;
        judged = clock.realSeconds - produced;
        if (drift > std::abs(judged))
            judged = drift; // running ahead of the clock: silence filled for audio that came after all
    }
    state.counters["chunks"] = double(clock.chunks);
    state.counters["synthetic_chunks"] = double(clock.synthetic);
    state.counters["cycles"] = double(stats.cycles);
    state.counters["dropped_cycles"] = double(stats.droppedCycles);
    state.counters["longest_callback_us"] = stats.longestCallbackNanoseconds / 1000.0;
    if (std::abs(judged) >= kToleranceSeconds) {
        std::fprintf(stderr, "drift %.1f ms over %.1f s (judged %.1f ms)\n", drift * 1000, wall, judged * 1000);
        state.SkipWithError("delivered audio drifted beyond the heartbeat gap");
    }
}

bool privateDaemon(benchmark::State &state)
{
    if (test::usesPrivatePipeWire())
        return true;
    state.SkipWithError("run against the private daemon of scripts/test-services");
    return false;
}

void DeviceCapture(benchmark::State &state)
{
    if (!privateDaemon(state))
        return;
    for (auto _ : state) {
        test::VirtualNode source("drift-mic", "Audio/Source/Virtual", "FL FR");
        DeliveryClock clock;
        AudioCaptureSession session(clock.callback());
        // Read on the input's worker, which the counters of the running input allow.
        clock.framesReceived = [&session] { return session.inputStats().framesReceived; };
        if (auto started = session.start(CaptureSource::device(source.id()), std::nullopt, nullptr, {}, nullptr); !started) {
            state.SkipWithError(started.error().description().toStdString().c_str());
            return;
        }
        {
            std::lock_guard lock(clock.mutex);
            clock.rate = session.captureFormat()->sampleRate;
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(runSeconds()));
        report(state, clock, session); // while the input still runs
        session.stop();
    }
}

void HeartbeatOnly(benchmark::State &state)
{
    if (!privateDaemon(state))
        return;
    for (auto _ : state) {
        // Our own client plays nothing: its tap stays silent, and the heartbeat fills.
        PipeWireGraph graph;
        PipeWireCore::shared().snapshot(graph);
        std::uint32_t ownClient = 0;
        for (const auto &[id, client] : graph.clients) {
            if (client.prop("application.process.id") == std::to_string(::getpid()))
                ownClient = id;
        }
        DeliveryClock clock;
        AudioCaptureSession session(clock.callback());
        if (auto started = session.start(CaptureSource::application({ownClient}, "Silent"), std::nullopt, nullptr, {}, nullptr); !started) {
            state.SkipWithError(started.error().description().toStdString().c_str());
            return;
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(runSeconds()));
        report(state, clock, session);
        session.stop();
    }
}

} // namespace

BENCHMARK(DeviceCapture)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(HeartbeatOnly)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
VOXLANE_BENCHMARK_MAIN()
