// The audio queue in front of a recognition client: what one 100 ms chunk costs to enqueue and hand
// out, on the capture thread's side (append) and the drain's side (take).

#include "recognition/AudioChunkQueue.h"

#include <benchmark/benchmark.h>

#include "RatioReporter.h"

using namespace voxlane;

namespace {

void appendAndTake(benchmark::State &state)
{
    AudioChunkQueue queue;
    const QByteArray chunk(3200, '\1');
    const int backlog = int(state.range(0));
    for (int i = 0; i < backlog; ++i)
        queue.append(chunk);
    for (auto _ : state) {
        queue.append(chunk);
        benchmark::DoNotOptimize(queue.takeNext());
    }
    state.SetItemsProcessed(state.iterations());
}
// An idle queue, and one holding 60 s of audio.
BENCHMARK(appendAndTake)->Arg(0)->Arg(600);

} // namespace

VOXLANE_BENCHMARK_MAIN()
