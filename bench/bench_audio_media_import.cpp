// Importing a one-hour media file (48 kHz stereo AAC in an M4A, made once with the ffmpeg command
// line and kept in the temporary folder; VOXLANE_BENCH_MEDIA names another file) beside the
// ffmpeg command line doing the bare conversion of the same file:
//   MediaImport: MediaImportService::importMedia into a fresh session folder (decode, convert to
//     16 kHz mono, 50 ms levels, AAC-LC recording with its waveform, segments of 15-20 min).
//   MediaDecode: the import's reading side alone: PCMAssetReader chunks cut into 50 ms blocks with
//     their levels, nothing recorded (the part that matches what the ffmpeg line below does).
//   FfmpegToWav: ffmpeg -i IN -ac 1 -ar 16000 OUT.wav.
//   FfmpegToAac: ffmpeg -i IN -ac 1 -ar 16000 -c:a aac -b:a 32k OUT.m4a: the same work as the
//     import, which must store AAC; the printed ratios compare the import with it.
// "x_realtime" is seconds of audio per second of wall-clock time; "cpu_s" the processor time of
// every thread (and of the ffmpeg process) per run, "cpu_x_realtime" seconds of audio per second of
// it, so that work spread over threads is counted in full.
#include "audio/MediaImportService.h"
#include "audio/PCMAssetReader.h"
#include "model/SessionStore.h"
#include "MediaTools.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "RatioReporter.h"

#include <cstdlib>

#include <sys/resource.h>

namespace {

// An hour of audio (a minute in a smoke run).
const double kSeconds = voxlane::bench::isSmokeRun() ? 60 : 3600;

// Processor time used so far by every thread of this process and by its finished children.
double processorSeconds()
{
    double total = 0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage{};
        getrusage(who, &usage);
        total += double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
            + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    return total;
}

void setCounters(benchmark::State &state, double cpuSeconds)
{
    const double runs = double(state.iterations());
    state.counters["x_realtime"] = benchmark::Counter(kSeconds * runs, benchmark::Counter::kIsRate);
    state.counters["cpu_s"] = cpuSeconds / runs;
    state.counters["cpu_x_realtime"] = cpuSeconds > 0 ? kSeconds * runs / cpuSeconds : 0;
}

QString benchMedia()
{
    if (const char *given = std::getenv("VOXLANE_BENCH_MEDIA"))
        return QString::fromLocal8Bit(given);
    const QString path = QDir::temp().filePath(QStringLiteral("voxlane-bench-one-hour.m4a"));
    if (!QFileInfo::exists(path)) {
        const QString partial = path + QStringLiteral(".partial.m4a");
        // Speech-like material: a tone wandering in pitch and loudness, plus a little noise.
        const auto run = voxlane::test::runTool(
            QStringLiteral("ffmpeg"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"),
             QStringLiteral("-i"),
             QStringLiteral("aevalsrc=0.3*sin(2*PI*(220+80*sin(t/3))*t)*(0.5+0.5*sin(t*1.7))+0.02*(random(0)-0.5)|"
                            "0.3*sin(2*PI*(230+70*sin(t/2))*t)*(0.5+0.5*sin(t*1.3)):s=48000:d=%1").arg(kSeconds),
             QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("128k"), partial},
            1800 * 1000);
        if (!run.ok() || !QFile::rename(partial, path))
            return {};
    }
    return path;
}

void MediaImport(benchmark::State &state)
{
    const QString media = benchMedia();
    if (media.isEmpty()) {
        state.SkipWithError("the one-hour file could not be made");
        return;
    }
    double cpuSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir folder;
        voxlane::SessionStore store(folder.filePath(QStringLiteral("SessionsV4")), folder.filePath(QStringLiteral("V3")), false);
        state.ResumeTiming();
        const double cpuBefore = processorSeconds();
        auto result = voxlane::MediaImportService().importMedia(media, store, QUuid::createUuid(), QUuid::createUuid(),
                                                                 QDateTime::currentDateTimeUtc(), [](double) {});
        cpuSeconds += processorSeconds() - cpuBefore;
        if (!result.ok()) {
            state.SkipWithError(result.error().description().toStdString().c_str());
            return;
        }
        benchmark::DoNotOptimize(result);
    }
    setCounters(state, cpuSeconds);
}

void MediaDecode(benchmark::State &state)
{
    const QString media = benchMedia();
    if (media.isEmpty()) {
        state.SkipWithError("the one-hour file could not be made");
        return;
    }
    const double cpuBefore = processorSeconds();
    for (auto _ : state) {
        auto opened = voxlane::PCMAssetReader::open(media);
        if (!opened.ok()) {
            state.SkipWithError("cannot open");
            return;
        }
        auto &reader = opened.value();
        QByteArray pending;
        double levels = 0;
        for (;;) {
            auto chunk = reader.convertChunk();
            const std::optional<QByteArray> *bytes = chunk.ok() ? &chunk.value() : nullptr;
            if (!bytes || !*bytes)
                break;
            pending.append(**bytes);
            qsizetype offset = 0;
            for (; pending.size() - offset >= 1600; offset += 1600)
                levels += voxlane::MediaImportService::waveformLevel(QByteArrayView(pending).sliced(offset, 1600));
            pending.remove(0, offset);
        }
        benchmark::DoNotOptimize(levels);
    }
    setCounters(state, processorSeconds() - cpuBefore);
}

void runFfmpeg(benchmark::State &state, const QStringList &outputArguments, const QString &outputName)
{
    const QString media = benchMedia();
    if (media.isEmpty()) {
        state.SkipWithError("the one-hour file could not be made");
        return;
    }
    double cpuSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir folder;
        const QString out = folder.filePath(outputName);
        state.ResumeTiming();
        const double cpuBefore = processorSeconds();
        const auto run = voxlane::test::runTool(QStringLiteral("ffmpeg"),
                                                QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                                            QStringLiteral("-i"), media}
                                                    + outputArguments + QStringList{out},
                                                600 * 1000);
        cpuSeconds += processorSeconds() - cpuBefore;
        if (!run.ok()) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
    }
    setCounters(state, cpuSeconds);
}

void FfmpegToWav(benchmark::State &state)
{
    runFfmpeg(state, {QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-ar"), QStringLiteral("16000")},
              QStringLiteral("OUT.wav"));
}

void FfmpegToAac(benchmark::State &state)
{
    runFfmpeg(state,
              {QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-ar"), QStringLiteral("16000"), QStringLiteral("-c:a"),
               QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("32k")},
              QStringLiteral("OUT.m4a"));
}

} // namespace

BENCHMARK(MediaImport)->Unit(benchmark::kSecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(voxlane::bench::iterations(3));
BENCHMARK(MediaDecode)->Unit(benchmark::kSecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(voxlane::bench::iterations(3));
BENCHMARK(FfmpegToWav)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(voxlane::bench::iterations(3));
BENCHMARK(FfmpegToAac)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(voxlane::bench::iterations(3));

int main(int argc, char **argv)
{
    voxlane::bench::initialize(&argc, argv);
    voxlane::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("import / ffmpeg to AAC, wall-clock time", "MediaImport", "FfmpegToAac");
    reporter.printCounterRatio("import / ffmpeg to AAC, processor time of every thread (s)", "cpu_s", "MediaImport",
                               "FfmpegToAac");
    benchmark::Shutdown();
    return 0;
}
