// Aligning a corrected text with an item's recognised characters at the sizes that matter: a
// typical utterance (60 characters, one word changed), the largest text that still takes the full
// alignment (2,000 x 2,000 characters), the first that falls back (2,001 x 2,000), and an
// unchanged text of 100,000 characters.

#include "model/EditAlignment.h"

#include <benchmark/benchmark.h>

#include "RatioReporter.h"

using namespace voxlane;

namespace {

TranscriptItem itemOf(const QString &text)
{
    TranscriptItem item;
    item.id = QUuid::createUuid();
    item.text = text;
    item.startMilliseconds = 0;
    item.endMilliseconds = text.size() * 100;
    ACPRecognitionMetadata acp;
    for (qsizetype i = 0; i < text.size(); i += 2) {
        ACPRecognitionToken token;
        token.written = text.mid(i, 2);
        token.startMilliseconds = i * 100;
        token.endMilliseconds = (i + 2) * 100;
        acp.tokens.append(token);
    }
    item.acp = acp;
    return item;
}

QString sample(qsizetype length)
{
    static const QString pattern = QStringLiteral("今日は会議の議事録を確認してから次の議題に進みます。");
    QString text;
    while (text.size() < length)
        text += pattern;
    return text.left(length);
}

void align(benchmark::State &state, qsizetype sourceLength, qsizetype correctedLength, bool identical)
{
    const TranscriptItem item = itemOf(sample(sourceLength));
    QString corrected = sample(correctedLength);
    if (!identical)
        corrected[correctedLength / 2] = u'〇';
    for (auto _ : state)
        benchmark::DoNotOptimize(makeTranscriptEditTiming(item, corrected));
}

void BM_Utterance(benchmark::State &state) { align(state, 60, 60, false); }
void BM_FullAlignmentLimit(benchmark::State &state) { align(state, 2000, 2000, false); }
void BM_PrefixSuffixFallback(benchmark::State &state) { align(state, 2001, 2000, false); }
void BM_UnchangedLongText(benchmark::State &state) { align(state, 100'000, 100'000, true); }

} // namespace

BENCHMARK(BM_Utterance)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FullAlignmentLimit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrefixSuffixFallback)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnchangedLongText)->Unit(benchmark::kMillisecond);
VOXLANE_BENCHMARK_MAIN()
