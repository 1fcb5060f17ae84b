// Exporting a long media session to SRT with Japanese cue cutting: 10,000 utterances with
// recognition tokens, cut into sentences, cues and lines by the word-boundary rules, beside
// writing one plain cue per utterance of the same text (no cutting). Reports utterances per second
// (items_per_second) and the ratios. The ratios are of wall time: a long export cuts its
// utterances on several threads, and the CPU column counts the calling thread alone.
//
// Two floors: the plain cues written by our own writer, and the same cues written the plain Qt
// way (each time through QString::asprintf, one string per cue, joined at the end: how the writer
// wrote them when the export was first measured). The second stays fixed, so the export's ratio
// to it follows the export alone; the first moves with every change to the writer.

#include "subtitles/TranscriptExportWriter.h"

#include <benchmark/benchmark.h>

#include <QStringList>

#include <algorithm>

#include "RatioReporter.h"



using namespace voxlane;

namespace {

const char16_t *const kSentences[] = {
    u"今日は晴れです。",
    u"来週の会議では新しいプロジェクトの進め方について話し合う予定です。",
    u"はい。",
    u"私たちは来週の月曜日に東京で開かれる国際会議に参加する予定ですが、まだ資料の準備が終わっていません。",
    u"新しいiPhone-15を買いに行ったらお店がとても混んでいて、結局何も買わずに帰ってきました。",
    u"えーと、それについては後で確認してからご連絡します。よろしくお願いします。",
    u"この機能を使うと、録音した音声を自動的に文字に起こして字幕ファイルとして書き出すことができます。",
};

// One utterance of about three seconds whose tokens are its characters in pairs.
TranscriptItem makeUtterance(int index)
{
    const QString text = QString::fromUtf16(kSentences[index % std::size(kSentences)]);
    const QDateTime start(QDate(2025, 3, 14), QTime(9, 0), Qt::UTC);
    TranscriptItem item;
    item.id = QUuid::createUuid();
    item.inputID = QUuid::createUuid();
    item.recordingID = QUuid::createUuid();
    item.label = QStringLiteral("マイク 1");
    item.colorHex = QStringLiteral("10B981");
    item.recognitionStartedAt = start;
    item.startMilliseconds = qint64(index) * 3500;
    item.endMilliseconds = item.startMilliseconds + 3000;
    item.text = text;
    item.createdAt = start;
    ACPRecognitionMetadata acp;
    const qint64 step = 3000 / std::max<qint64>(1, (text.size() + 1) / 2);
    for (qsizetype k = 0; k < text.size(); k += 2) {
        ACPRecognitionToken token;
        token.written = text.mid(k, 2);
        token.startMilliseconds = item.startMilliseconds + (k / 2) * step;
        token.endMilliseconds = *token.startMilliseconds + step;
        acp.tokens.append(token);
    }
    item.acp = acp;
    return item;
}

void BM_ExportSrtWithJapaneseCueCutting(benchmark::State &state)
{
    const int count = int(state.range(0));
    QList<TranscriptItem> items;
    items.reserve(count);
    for (int k = 0; k < count; ++k) {
        items.append(makeUtterance(k));
    }
    const SubtitleExportSettings settings; // 20 characters, 2 lines, Japanese, fillers removed
    qsizetype bytes = 0;
    for (auto _ : state) {
        const QString srt = TranscriptExport::subtitleText(items, TranscriptExportFormat::srt, settings);
        bytes = srt.size();
        benchmark::DoNotOptimize(srt);
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["srt_chars"] = double(bytes);
}

// The floor: the same utterances written as SRT with one cue each, their text as it stands.
void BM_WritePlainCues(benchmark::State &state)
{
    const int count = int(state.range(0));
    QList<TranscriptItem> items;
    items.reserve(count);
    for (int k = 0; k < count; ++k) {
        items.append(makeUtterance(k));
    }
    qsizetype bytes = 0;
    for (auto _ : state) {
        std::vector<SubtitleCue> cues;
        cues.reserve(size_t(items.size()));
        for (const TranscriptItem &item : items) {
            cues.push_back({item.startMilliseconds, item.endMilliseconds, item.text});
        }
        const QString srt = TranscriptExport::subtitleText(cues, TranscriptExportFormat::srt);
        bytes = srt.size();
        benchmark::DoNotOptimize(srt);
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["srt_chars"] = double(bytes);
}

// The fixed floor: the same plain cues written with QString::asprintf.
QString printfSrt(const std::vector<SubtitleCue> &cues)
{
    const auto stamp = [](qint64 milliseconds) {
        const qint64 m = std::max<qint64>(0, milliseconds);
        return QString::asprintf("%02lld:%02lld:%02lld.%03lld", m / 3600000, (m / 60000) % 60, (m / 1000) % 60, m % 1000)
            .replace(u'.', u',');
    };
    QStringList blocks;
    blocks.reserve(qsizetype(cues.size()));
    qsizetype number = 0;
    for (const SubtitleCue &cue : cues) {
        ++number;
        blocks << QString::number(number) + u'\n' + stamp(cue.startMilliseconds) + QStringLiteral(" --> ")
                + stamp(cue.endMilliseconds) + u'\n' + cue.text;
    }
    if (blocks.isEmpty())
        return {};
    return blocks.join(QStringLiteral("\n\n")) + u'\n';
}

void BM_WritePlainCuesWithPrintf(benchmark::State &state)
{
    const int count = int(state.range(0));
    QList<TranscriptItem> items;
    items.reserve(count);
    for (int k = 0; k < count; ++k) {
        items.append(makeUtterance(k));
    }
    qsizetype bytes = 0;
    for (auto _ : state) {
        std::vector<SubtitleCue> cues;
        cues.reserve(size_t(items.size()));
        for (const TranscriptItem &item : items) {
            cues.push_back({item.startMilliseconds, item.endMilliseconds, item.text});
        }
        const QString srt = printfSrt(cues);
        bytes = srt.size();
        benchmark::DoNotOptimize(srt);
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["srt_chars"] = double(bytes);
}

} // namespace

BENCHMARK(BM_ExportSrtWithJapaneseCueCutting)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WritePlainCues)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WritePlainCuesWithPrintf)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    voxlane::bench::initialize(&argc, argv);
    voxlane::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("SRT with Japanese cue cutting / plain cues written with QString::asprintf (fixed floor)",
                        "BM_ExportSrtWithJapaneseCueCutting", "BM_WritePlainCuesWithPrintf");
    reporter.printRatio("SRT with Japanese cue cutting / plain cues of the same text (our writer)",
                        "BM_ExportSrtWithJapaneseCueCutting", "BM_WritePlainCues");
    reporter.printRatio("plain cues: our writer / QString::asprintf", "BM_WritePlainCues", "BM_WritePlainCuesWithPrintf");
    benchmark::Shutdown();
    return 0;
}
