// Decoding and encoding a session of 10,000 transcript items (each with recognition tokens and an
// edit with a revision), beside a bare QJsonDocument parse and toJson of the same text. At the end
// the ratios of our coding to the bare parse and the bare toJson are printed.

#include "model/VoxlaneSession.h"

#include <QJsonDocument>

#include "RatioReporter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace voxlane;

namespace {

constexpr int itemCount = 10'000;

// Builds a repeatable id in the version 4 layout instead of a random one, so the session text is
// the same on every run. The kind keeps ids with the same n apart: item 0 has kind 10 and becomes
// 00000000-000a-4000-8000-000000000001, while its spans and revision use kinds 11 to 13.
QUuid uuidNumber(quint32 n, quint16 kind)
{
    return QUuid(n, kind, 0x4000, 0x80, 0, 0, 0, 0, 0, 0, 1);
}

VoxlaneSession makeLargeSession()
{
    const QDateTime started = QDateTime::fromString(QStringLiteral("2025-03-14T09:00:00Z"), Qt::ISODate);
    VoxlaneSession session;
    session.id = uuidNumber(1, 1);
    session.title = QStringLiteral("定例会議 / 10,000 件");
    session.createdAt = started;
    session.updatedAt = started.addSecs(3600);
    // Each item owns a slot of 4,000 ms, so 10,000 items give 40,000,000 ms, a little over 11
    // hours. The recording below takes the same length.
    session.durationMilliseconds = qint64(itemCount) * 4000;

    InputConfiguration input;
    input.id = uuidNumber(1, 2);
    input.label = QStringLiteral("マイク 1");
    input.colorHex = QStringLiteral("10B981");
    session.inputs = {input};

    AudioRecording recording;
    recording.id = uuidNumber(1, 3);
    recording.recognitionRunID = uuidNumber(1, 4);
    recording.inputID = input.id;
    recording.recognitionStartedAt = started;
    recording.relativePath = QStringLiteral("audio/a/a.m4a");
    recording.durationMilliseconds = session.durationMilliseconds;
    recording.codec = QStringLiteral("aac-lc");
    recording.sampleRate = 48000;
    recording.bitRate = 64000;
    session.recordings = {recording};

    const QStringList words = {QStringLiteral("本日"), QStringLiteral("は"), QStringLiteral("晴天"),
                               QStringLiteral("なり"), QStringLiteral("です"), QStringLiteral("。")};
    session.transcripts.reserve(itemCount);
    for (int i = 0; i < itemCount; ++i) {
        // An item fills the first 3,500 ms of its slot and leaves a gap of 500 ms, so items never
        // overlap and are in time order: item 2 runs from 8,000 to 11,500.
        const qint64 start = qint64(i) * 4000;
        TranscriptItem item;
        item.id = uuidNumber(quint32(i), 10);
        item.inputID = input.id;
        item.recordingID = recording.id;
        item.recognitionRunID = recording.recognitionRunID;
        item.label = input.label;
        item.colorHex = input.colorHex;
        item.recognitionStartedAt = started;
        item.startMilliseconds = start;
        item.endMilliseconds = start + 3500;
        item.text = words.join(QString());
        item.confidence = 0.91;
        item.createdAt = started.addMSecs(start + 3600);

        ACPRecognitionMetadata acp;
        acp.eventType = QStringLiteral("A");
        acp.utteranceID = QStringLiteral("u-%1").arg(i);
        acp.detectedStartMilliseconds = start;
        acp.detectedEndMilliseconds = start + 3500;
        // JSON text kept as a string: its quotes have to be escaped when the session is written as
        // JSON and unescaped when it is read, which gives both sides string work beyond plain
        // copying.
        acp.rawResponseJSON = QStringLiteral("{\"text\":\"%1\"}").arg(item.text);
        for (int t = 0; t < words.size(); ++t) {
            ACPRecognitionToken token;
            token.written = words[t];
            token.spoken = words[t];
            // Tokens start every 500 ms and last 450 ms. The sixth and last one runs from start +
            // 2,500 to start + 2,950, inside the item's 3,500 ms.
            token.startMilliseconds = start + t * 500;
            token.endMilliseconds = start + t * 500 + 450;
            token.confidence = 0.8 + t * 0.03;
            acp.tokens.append(token);
        }
        item.acp = acp;

        TranscriptEditSpan kept;
        kept.id = uuidNumber(quint32(i), 11);
        kept.text = QStringLiteral("本日は晴天");
        // The end indexes are exclusive. The kept text is the first three words, 2 + 1 + 2 = 5
        // characters, so characters 0 to 5 and tokens 0 to 3. The third token ends at 1,000 + 450
        // ms, hence the end time of start + 1,450 below.
        kept.sourceCharacterStartIndex = 0;
        kept.sourceCharacterEndIndex = 5;
        kept.sourceTokenStartIndex = 0;
        kept.sourceTokenEndIndex = 3;
        kept.startMilliseconds = start;
        kept.endMilliseconds = start + 1450;
        // Starts as a copy of the kept span, so it carries the same source indexes and times; only
        // the id, text, kind and timing quality are changed.
        TranscriptEditSpan replaced = kept;
        replaced.id = uuidNumber(quint32(i), 12);
        replaced.text = QStringLiteral("でした。");
        replaced.kind = TranscriptEditSpanKind::replacement;
        replaced.timingQuality = TranscriptTimingQuality::estimated;
        TranscriptEdit edit;
        // The edit's text is its spans' texts joined in order; a change to one has to be made in
        // the other. The revision below keeps the same rule with its single span.
        edit.text = kept.text + replaced.text;
        edit.spans = {kept, replaced};
        edit.sourceStartMilliseconds = start;
        edit.sourceEndMilliseconds = start + 3500;
        edit.timingQuality = TranscriptTimingQuality::estimated;
        edit.updatedAt = item.createdAt.addSecs(60);
        TranscriptEditRevision revision;
        revision.id = uuidNumber(quint32(i), 13);
        revision.text = kept.text;
        revision.spans = {kept};
        revision.createdAt = item.createdAt.addSecs(30);
        edit.revisions = {revision};
        item.edit = edit;

        session.transcripts.append(item);
    }
    return session;
}

// Encoded once, on the first call, and shared by all four benchmarks, so they work on identical
// bytes. The first call comes from the printf in main, which keeps building and encoding the
// session out of the measured times.
const QByteArray &sessionText()
{
    static const QByteArray text = encodeSession(makeLargeSession()).value();
    return text;
}

void BM_DecodeSession(benchmark::State &state)
{
    const QByteArray &text = sessionText();
    for (auto _ : state) {
        // The decoded session is destroyed at the end of each iteration, so freeing its records is
        // timed too, as freeing the document is in the bare parse.
        auto session = decodeSession(text);
        benchmark::DoNotOptimize(session);
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_DecodeSession)->Unit(benchmark::kMillisecond);

void BM_QJsonDocumentParse(benchmark::State &state)
{
    const QByteArray &text = sessionText();
    for (auto _ : state) {
        QJsonDocument document = QJsonDocument::fromJson(text);
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_QJsonDocumentParse)->Unit(benchmark::kMillisecond);

void BM_EncodeSession(benchmark::State &state)
{
    const VoxlaneSession session = decodeSession(sessionText()).value();
    for (auto _ : state) {
        StoredJsonResult result = encodeSession(session);
        benchmark::DoNotOptimize(result);
    }
    // The rate is counted in bytes of the shared text, not of the result, so it has the same basis
    // here as in BM_QJsonDocumentToJson.
    state.SetBytesProcessed(state.iterations() * sessionText().size());
}
BENCHMARK(BM_EncodeSession)->Unit(benchmark::kMillisecond);

void BM_QJsonDocumentToJson(benchmark::State &state)
{
    const QJsonDocument document = QJsonDocument::fromJson(sessionText());
    for (auto _ : state) {
        QByteArray text = document.toJson(QJsonDocument::Indented);
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(state.iterations() * sessionText().size());
}
BENCHMARK(BM_QJsonDocumentToJson)->Unit(benchmark::kMillisecond);


} // namespace

int main(int argc, char **argv)
{
    voxlane::bench::initialize(&argc, argv);
    std::printf("session text: %d items, %.1f MB\n", itemCount, double(sessionText().size()) / 1e6);
    voxlane::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The ratios can only be printed after the run, because the reporter receives the timings
    // while the benchmarks execute.
    reporter.printRatio("decode (parse + records) / QJsonDocument::fromJson", "BM_DecodeSession", "BM_QJsonDocumentParse");
    reporter.printRatio("encode (records + stored writer) / QJsonDocument::toJson", "BM_EncodeSession", "BM_QJsonDocumentToJson");
    benchmark::Shutdown();
    return 0;
}
