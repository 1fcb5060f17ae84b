// How long cutting a final result into parts takes: a long Japanese result with tokens, and one
// without tokens (split along its characters).

#include "recognition/ACPRecognitionSplit.h"

#include <benchmark/benchmark.h>

#include "RatioReporter.h"

using namespace voxlane;

namespace {

ACPRecognition longResult(int sentences, bool withTokens)
{
    ACPRecognition result;
    result.startMilliseconds = 0;
    result.endMilliseconds = sentences * 4000;
    result.acp.eventType = QStringLiteral("A");
    for (int s = 0; s < sentences; ++s) {
        for (int t = 0; t < 12; ++t) {
            ACPRecognitionToken token;
            // Each sentence is ten two-character words, a comma at token 5 and a full stop at
            // token 11, so 22 characters in 12 tokens.
            token.written = t == 5 ? QStringLiteral("、") : t == 11 ? QStringLiteral("。") : QStringLiteral("音声");
            token.startMilliseconds = s * 4000 + t * 300;
            // Tokens sit 20 ms apart, but the last one ends at 3580 ms of its 4000, which leaves a
            // 420 ms pause before the next sentence.
            token.endMilliseconds = s * 4000 + t * 300 + 280;
            result.text += token.written;
            // The text grows either way, so both benchmarks cut identical text and differ only in
            // the token list.
            if (withTokens)
                result.acp.tokens.append(token);
        }
    }
    return result;
}

void splitWithTokens(benchmark::State &state)
{
    const ACPRecognition result = longResult(int(state.range(0)), true);
    for (auto _ : state)
        benchmark::DoNotOptimize(split(result));
    // Items are tokens here, 48 for 4 sentences.
    state.SetItemsProcessed(state.iterations() * result.acp.tokens.size());
}
BENCHMARK(splitWithTokens)->Arg(4)->Arg(40);

void splitByCharacters(benchmark::State &state)
{
    const ACPRecognition result = longResult(int(state.range(0)), false);
    for (auto _ : state)
        benchmark::DoNotOptimize(split(result));
    // Items are UTF-16 units here, 88 for 4 sentences, so the two items_per_second figures don't
    // compare directly.
    state.SetItemsProcessed(state.iterations() * result.text.size());
}
BENCHMARK(splitByCharacters)->Arg(4)->Arg(40);

} // namespace

VOXLANE_BENCHMARK_MAIN()
