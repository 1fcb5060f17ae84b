// What the program writes to disk while nobody does anything: the real view model and main window
// (offscreen) with the MCP bridge on and a stored live session of about 30 MB open, left idle for
// a minute. Counted from /proc/self/io: the bytes handed to write() ("wchar", whatever the file
// system) and those sent to the storage device ("write_bytes", zero on a RAM disk), per minute;
// beside the same program with the bridge off.

#include "BenchLiveApp.h"
#include "RatioReporter.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFileInfo>

#include <cstdio>

using namespace voxlane;
using namespace voxlane::bench;

namespace {

// Utterances of a session file of about 30 MB (fewer in a smoke run).
const int kUtterances = isSmokeRun() ? 2'000 : 14'000;

struct WrittenBytes {
    double handed = 0;  // wchar
    double stored = 0;  // write_bytes
};

WrittenBytes writtenBytes()
{
    WrittenBytes bytes;
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return bytes;
    for (const QByteArray &line : io.readAll().split('\n')) {
        if (line.startsWith("wchar:"))
            bytes.handed = line.mid(6).trimmed().toDouble();
        else if (line.startsWith("write_bytes:"))
            bytes.stored = line.mid(12).trimmed().toDouble();
    }
    return bytes;
}

void BM_IdleMinute(benchmark::State &state)
{
    const bool bridge = state.range(0) != 0;
    const int idleMilliseconds = isSmokeRun() ? 2'000 : 60'000;
    for (auto _ : state) {
        LiveApp app(bridge);
        const VoxlaneSession session = makeLiveSession(1, kUtterances);
        const qint64 size = writeStoredSession(app.storeRoot(), session);
        rememberStoredSession(app.storeRoot(), session.id);
        app.start();
        if (!app.waitForShown(session.id, kUtterances)) {
            state.SkipWithError("the stored session was not shown");
            return;
        }
        runEventsFor(6'000); // the opening's writes and the first snapshot are done
        const WrittenBytes before = writtenBytes();
        runEventsFor(idleMilliseconds);
        const WrittenBytes after = writtenBytes();
        const double minutes = idleMilliseconds / 60'000.0;
        state.counters["sessionMB"] = double(size) / 1e6;
        state.counters["writtenMBPerMinute"] = (after.handed - before.handed) / 1e6 / minutes;
        state.counters["deviceMBPerMinute"] = (after.stored - before.stored) / 1e6 / minutes;
    }
}
BENCHMARK(BM_IdleMinute)->ArgName("bridge")->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("VOXLANE_API_BASE_URL", "http://127.0.0.1:9");
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Voxlane"));
    QApplication::setApplicationName(QStringLiteral("Voxlane"));
    voxlane::bench::initialize(&argc, argv);
    voxlane::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printCounterRatio("bytes written per idle minute, bridge on vs off", "writtenMBPerMinute",
                               "BM_IdleMinute/bridge:1", "BM_IdleMinute/bridge:0");
    benchmark::Shutdown();
    return 0;
}
