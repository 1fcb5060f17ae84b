// How long a recorder's thread is held by one block of audio written into a recording's AAC file
// (48 kHz stereo float, 10 ms blocks handed in at four times real time, 20 s of audio per
// iteration), through the recorder's own file writer:
//   SyncOnWriterThread: the file made durable every half second of audio on the writing thread.
//   SyncOnWorker: the same syncs asked of a FileSyncWorker (what the recorder does).
// Counters: "longest_block_ms" is the longest single write of a block (the time audio waits in
// memory behind it), "writes_ms_per_s" the writing thread's time per second of audio. Run it on an
// idle disk and again beside a disk load (large writes with fsync) to see what a slow sync costs.
#include "audio/RecordingFileWriter.h"
#include "model/AudioRecording.h"
#include "platform/FileSyncWorker.h"

#include <benchmark/benchmark.h>

#include "RatioReporter.h"

#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

using namespace voxlane;

namespace {

constexpr int kRate = 48000;
constexpr int kBlockFrames = kRate / 100;
constexpr int kSeconds = 20;

void writeRecording(benchmark::State &state, bool onWorker)
{
    const AudioFormat format = AudioFormat::float32(kRate, 2);
    std::vector<float> left(kBlockFrames), right(kBlockFrames);
    for (int i = 0; i < kBlockFrames; ++i)
        left[i] = right[i] = float(0.3 * std::sin(2 * M_PI * 330.0 * i / kRate));
    const std::uint8_t *planes[2] = {reinterpret_cast<const std::uint8_t *>(left.data()),
                                     reinterpret_cast<const std::uint8_t *>(right.data())};
    double longest = 0, total = 0;
    for (auto _ : state) {
        QTemporaryDir dir;
        FileSyncWorker worker;
        auto file = RecordingFileWriter::open(QString(aacLcCodec), dir.filePath(QStringLiteral("bench.m4a")), format, 192000,
                                              onWorker ? &worker : nullptr);
        if (!file) {
            state.SkipWithError("the file could not be opened");
            return;
        }
        auto next = std::chrono::steady_clock::now();
        for (int block = 0; block < kSeconds * 100; ++block) {
            const auto begin = std::chrono::steady_clock::now();
            if (!(*file)->writeNative(planes, kBlockFrames).ok()) {
                state.SkipWithError("a block could not be written");
                return;
            }
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
            longest = std::max(longest, ms);
            total += ms;
            next += std::chrono::microseconds(2500);
            std::this_thread::sleep_until(next);
        }
        std::int64_t frames = kSeconds * kRate;
        if (!(*file)->closeStream(false, frames).ok()) {
            state.SkipWithError("the file could not be closed");
            return;
        }
    }
    state.counters["longest_block_ms"] = longest;
    state.counters["writes_ms_per_s"] = total / double(state.iterations() * kSeconds);
}

void SyncOnWriterThread(benchmark::State &state) { writeRecording(state, false); }
void SyncOnWorker(benchmark::State &state) { writeRecording(state, true); }

} // namespace

BENCHMARK(SyncOnWriterThread)->Iterations(voxlane::bench::iterations(3))->Unit(benchmark::kMillisecond);
BENCHMARK(SyncOnWorker)->Iterations(voxlane::bench::iterations(3))->Unit(benchmark::kMillisecond);

VOXLANE_BENCHMARK_MAIN()
