// The session store on real files in a temporary folder:
// - listing 1,000 stored sessions as summaries the first time (a new store) and again (an open
//   store), beside the bare cost of reading the same "session.json" files (and of reading and
//   parsing them with QJsonDocument);
// - saving a session of 10,000 transcript items over its previous file, beside the bare cost of
//   writing the same bytes (a plain write, and the atomic write every stored file goes through),
//   and of encoding the document alone.
// At the end the ratios are printed from the median of the repetitions.

#include "model/AtomicFile.h"
#include "model/SessionStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>

#include "RatioReporter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace voxlane;

namespace {

constexpr int listedSessionCount = 1'000;
constexpr int itemsPerListedSession = 50;
constexpr int savedItemCount = 10'000;
// Used both as the owner written into each session and as the account activated on each store, so
// the sessions belong to the account that lists them.
const QString account = QStringLiteral("bench-account");

// Repeatable ids in the version 4 layout: n fills the first 32 bits and kind the next 16, so one n
// can serve several records as long as their kinds differ.
QUuid uuidNumber(quint32 n, quint16 kind)
{
    return QUuid(n, kind, 0x4000, 0x80, 0, 0, 0, 0, 0, 0, 1);
}

// A live session with `itemCount` items, each carrying the service's tokens, as live recognition
// leaves them.
VoxlaneSession makeSession(quint32 number, int itemCount)
{
    const QDateTime started = QDateTime::fromString(QStringLiteral("2025-03-14T09:00:00Z"), Qt::ISODate);
    VoxlaneSession session;
    session.id = uuidNumber(number, 1);
    session.ownerAccountID = account;
    session.title = QStringLiteral("定例会議 %1").arg(number);
    // Creation times are one second apart, so no two sessions tie when compared by date: session 1
    // is created at 09:00:01 and session 1,000 at 09:16:40.
    session.createdAt = started.addSecs(number);
    session.updatedAt = session.createdAt.addSecs(3600);
    session.durationMilliseconds = qint64(itemCount) * 4000;

    InputConfiguration input;
    input.id = uuidNumber(number, 2);
    input.label = QStringLiteral("マイク 1");
    input.colorHex = QStringLiteral("10B981");
    session.inputs = {input};

    AudioRecording recording;
    recording.id = uuidNumber(number, 3);
    recording.recognitionRunID = uuidNumber(number, 4);
    recording.inputID = input.id;
    recording.recognitionStartedAt = started;
    recording.relativePath = QStringLiteral("audio/a/a.m4a");
    recording.waveformRelativePath = QStringLiteral("audio/a/a.waveform");
    recording.durationMilliseconds = session.durationMilliseconds;
    recording.codec = QStringLiteral("aac-lc");
    recording.sampleRate = 16000;
    recording.bitRate = 32000;
    session.recordings = {recording};

    const QStringList words = {QStringLiteral("本日"), QStringLiteral("は"), QStringLiteral("晴天"),
                               QStringLiteral("なり"), QStringLiteral("です"), QStringLiteral("。")};
    session.transcripts.reserve(itemCount);
    for (int i = 0; i < itemCount; ++i) {
        const qint64 start = qint64(i) * 4000;
        TranscriptItem item;
        // The session number goes into the kind, because i starts at 0 in every session and would
        // otherwise repeat the item ids. Session 1 uses kind 11 and the large session, number
        // 1,001, kind 1,011. Adding 10 keeps clear of kinds 1 to 4 above, and the sum must stay
        // within 16 bits.
        item.id = uuidNumber(quint32(i), quint16(10 + number));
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
        acp.detectedStartMilliseconds = start;
        acp.detectedEndMilliseconds = start + 3500;
        acp.rawResponseJSON = QStringLiteral("{\"text\":\"%1\"}").arg(item.text);
        for (int t = 0; t < words.size(); ++t) {
            ACPRecognitionToken token;
            token.written = words[t];
            token.spoken = words[t];
            // Six tokens at steps of 500 ms, each 450 ms long, end at start + 2,950, before the
            // item's own end at start + 3,500.
            token.startMilliseconds = start + t * 500;
            token.endMilliseconds = start + t * 500 + 450;
            token.confidence = 0.8 + t * 0.03;
            acp.tokens.append(token);
        }
        item.acp = acp;
        session.transcripts.append(item);
    }
    return session;
}

// Two temporary stores for the whole program: one with the 1,000 listed sessions, one with the
// large saved session.
struct BenchStore {
    // Declared first so that it is destroyed last: the folder is removed from disk only after both
    // stores, which work inside it, are gone.
    QTemporaryDir folder;
    std::unique_ptr<SessionStore> store;
    std::unique_ptr<SessionStore> largeStore;
    VoxlaneSession large;
    // Sizes of the stored text, used for the byte rates and for the line main prints. They are set
    // once in the constructor and not updated by later saves.
    qint64 listedBytes = 0;
    qint64 largeBytes = 0;

    // Fills both stores before anything is measured. A failure aborts the program, since the
    // benchmarks depend on all the sessions being there and have no other way to learn that the
    // setup failed.
    BenchStore()
    {
        const QString root = folder.path() + QStringLiteral("/SessionsV4");
        store = std::make_unique<SessionStore>(root, folder.path() + QStringLiteral("/SessionsV3"));
        if (!store->activateAccount(account))
            std::abort();
        for (quint32 n = 1; n <= listedSessionCount; ++n) {
            const VoxlaneSession session = makeSession(n, itemsPerListedSession);
            if (!store->save(session).ok())
                std::abort();
            // Measured on the file just saved, by repeating the store's folder layout of root,
            // session id and session.json. QFileInfo reports 0 for a file that does not exist, so
            // if the layout changes this sum drops to 0 without an error, and readEveryDocument,
            // which builds the same path, has to change with it.
            listedBytes += QFileInfo(root + u'/' + formatStoredUuid(session.id) + QStringLiteral("/session.json")).size();
        }
        // The large session gets a root of its own. In the first store it would be a 1,001st
        // session, which would break the count checks in the list benchmarks and add its bytes to
        // the bare reads.
        largeStore = std::make_unique<SessionStore>(folder.path() + QStringLiteral("/Large"),
                                                    folder.path() + QStringLiteral("/SessionsV3"));
        if (!largeStore->activateAccount(account))
            std::abort();
        large = makeSession(listedSessionCount + 1, savedItemCount);
        // This first save puts the file in place, so that every timed save replaces an existing
        // one.
        if (!largeStore->save(large).ok())
            std::abort();
        largeBytes = encodeSession(large).value().size();
    }

    QString root() const { return store->rootDirectory(); }
};

// Built on the first call and then shared. main makes that call before the benchmarks run, so the
// 1,001 saves of the setup are in no measured time. As a static it is destroyed on normal exit,
// which removes the temporary folder.
BenchStore &benchStore()
{
    static BenchStore instance;
    return instance;
}

// The first list of a store: the activation of the account reads every document's header once,
// the list then comes from them.
void BM_ListSummaries(benchmark::State &state)
{
    const QString root = benchStore().root();
    for (auto _ : state) {
        // A new store in each iteration, so no headers held in memory by an earlier store can
        // help. Construction, activation, listing and destruction are all timed. It opens the
        // folder the shared store filled and saves nothing to it.
        SessionStore store(root, root + QStringLiteral("-none"), true, Clock::system(),
                           SessionStoreMaintenance::deferred);
        // Leaves the loop at once, because a list taken without an active account would measure
        // something else.
        if (!store.activateAccount(account)) {
            state.SkipWithError("the account could not be activated");
            break;
        }
        QList<SessionSummary> summaries = store.listSummaries();
        // A short list would look like a fast one, so a wrong count is reported as an error
        // instead of a time.
        if (summaries.size() != listedSessionCount)
            state.SkipWithError("unexpected list");
        benchmark::DoNotOptimize(summaries);
    }
    // Counted against the full size of the documents, however much of each the store reads, so the
    // rate can be compared with those of the bare reads.
    state.SetBytesProcessed(state.iterations() * benchStore().listedBytes);
}
BENCHMARK(BM_ListSummaries)->Unit(benchmark::kMillisecond);

// Every later list of an open store: the status of each file, the headers it read before.
void BM_ListSummariesAgain(benchmark::State &state)
{
    // The store that saved the sessions, kept open across iterations, in contrast to the new one
    // per iteration in BM_ListSummaries.
    SessionStore &store = *benchStore().store;
    for (auto _ : state) {
        QList<SessionSummary> summaries = store.listSummaries();
        if (summaries.size() != listedSessionCount)
            state.SkipWithError("unexpected list");
        benchmark::DoNotOptimize(summaries);
    }
}
BENCHMARK(BM_ListSummariesAgain)->Unit(benchmark::kMillisecond);

// The baseline for listing: finds the session folders and reads each document whole, one at a
// time, so a single file's bytes are in memory at once. The time includes the directory scan and
// opening the files. A folder whose document cannot be opened is skipped silently.
void readEveryDocument(bool parse)
{
    const QString root = benchStore().root();
    // Unsorted, so that the baseline does not pay for ordering names it has no use for.
    const QStringList entries = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString &entry : entries) {
        QFile file(root + u'/' + entry + QStringLiteral("/session.json"));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        if (parse) {
            QJsonDocument document = QJsonDocument::fromJson(bytes);
            benchmark::DoNotOptimize(document);
        } else {
            benchmark::DoNotOptimize(bytes);
        }
    }
}

void BM_BareReadDocuments(benchmark::State &state)
{
    for (auto _ : state)
        readEveryDocument(false);
    state.SetBytesProcessed(state.iterations() * benchStore().listedBytes);
}
BENCHMARK(BM_BareReadDocuments)->Unit(benchmark::kMillisecond);

void BM_BareReadAndParseDocuments(benchmark::State &state)
{
    for (auto _ : state)
        readEveryDocument(true);
    state.SetBytesProcessed(state.iterations() * benchStore().listedBytes);
}
BENCHMARK(BM_BareReadAndParseDocuments)->Unit(benchmark::kMillisecond);

void BM_SaveLargeSession(benchmark::State &state)
{
    BenchStore &bench = benchStore();
    for (auto _ : state) {
        // Saves the same unchanged session each time, so every iteration encodes and writes the
        // same content and the timings can be compared.
        if (!bench.largeStore->save(bench.large).ok())
            state.SkipWithError("save failed");
    }
    state.SetBytesProcessed(state.iterations() * bench.largeBytes);
}
BENCHMARK(BM_SaveLargeSession)->Unit(benchmark::kMillisecond);

// What a save spends besides the file: writing the document's JSON text.
void BM_EncodeLargeSession(benchmark::State &state)
{
    for (auto _ : state) {
        StoredJsonResult text = encodeSession(benchStore().large);
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(state.iterations() * benchStore().largeBytes);
}
BENCHMARK(BM_EncodeLargeSession)->Unit(benchmark::kMillisecond);

void BM_BareWriteBytes(benchmark::State &state)
{
    // Encoded before the loop, so only the file work is timed. These are the bytes of the same
    // session that BM_SaveLargeSession stores.
    const QByteArray bytes = encodeSession(benchStore().large).value();
    const QString path = benchStore().folder.path() + QStringLiteral("/bare.json");
    for (auto _ : state) {
        // The file is closed by its destructor within the iteration, so flushing Qt's buffer to
        // the system is part of the time. No sync to the disk is asked for, which makes this the
        // lower bound for a write.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_BareWriteBytes)->Unit(benchmark::kMillisecond);

void BM_AtomicWriteBytes(benchmark::State &state)
{
    const QByteArray bytes = encodeSession(benchStore().large).value();
    const QString path = benchStore().folder.path() + QStringLiteral("/atomic.json");
    for (auto _ : state) {
        // Same bytes as in BM_BareWriteBytes but under another name, so the difference between the
        // two is the price of the atomic write. After the first iteration the target already
        // exists, as it does for a save.
        if (!writeFileAtomically(path, bytes))
            state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_AtomicWriteBytes)->Unit(benchmark::kMillisecond);


} // namespace

int main(int argc, char **argv)
{
    voxlane::bench::initialize(&argc, argv);
    // Taken here, before the run, to have the stores built and their sizes known for the line
    // below.
    const BenchStore &bench = benchStore();
    std::printf("listed: %d sessions of %d items, %.1f MB; saved: %d items, %.1f MB\n", listedSessionCount,
                itemsPerListedSession, double(bench.listedBytes) / 1e6, savedItemCount, double(bench.largeBytes) / 1e6);
    voxlane::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("list summaries / bare read of the files", "BM_ListSummaries", "BM_BareReadDocuments");
    reporter.printRatio("list summaries / bare read + QJsonDocument parse", "BM_ListSummaries",
                        "BM_BareReadAndParseDocuments");
    reporter.printRatio("list summaries again / bare read of the files", "BM_ListSummariesAgain",
                        "BM_BareReadDocuments");
    // One numerator against three baselines: the bare write and the atomic write show what the
    // save costs beyond its file work, and encoding alone shows how much of it is producing the
    // text.
    reporter.printRatio("save 10,000 items / bare write of the bytes", "BM_SaveLargeSession", "BM_BareWriteBytes");
    reporter.printRatio("save 10,000 items / atomic write of the bytes", "BM_SaveLargeSession", "BM_AtomicWriteBytes");
    reporter.printRatio("save 10,000 items / encoding alone", "BM_SaveLargeSession", "BM_EncodeLargeSession");
    benchmark::Shutdown();
    return 0;
}
