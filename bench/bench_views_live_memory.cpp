// What one live transcript result costs in memory while it stays: the real view model and main
// window (offscreen) with a live session shown and a run registered, fed results as the service
// gives them (Japanese text with its tokens and raw response), each followed by the work it starts
// (the coalesced save, the pane's update, the bridge snapshot). Two measures of the growth per
// result, read after a first stretch of results and again after the rest: the heap in use after
// malloc_trim (mallinfo2, what the program keeps), and the process's resident memory (VmRSS, what
// the user's system gives it, heap left unreturned and fragmentation included), the latter also
// after the trim (what no hand-back of free pages returns). Each set beside the stored form of one
// result (the session file's growth). VOXLANE_BENCH_MALLOC_INFO=1 prints the C library's account
// of its heaps before the trim and the mappings whose resident memory grew.
//
// Three set-ups fed results 2 ms apart: the view model alone, with the main window, and with the
// window and the MCP bridge on. And the whole program (window and bridge, then the window alone) at
// a meeting's pace, one result a second, which lets the saves, folds and snapshots run as they do in
// a meeting: VOXLANE_BENCH_MEETING_RESULTS results (600 unless set, ten minutes; 3600 is an hour).
// A heaptrack run of this program shows where the bytes live.
//
// The keychain comes from memory, audio discovery is left out and the backend address is a closed
// local port, as in bench_views_startup.

#include "audio/AudioSourceService.h"
#include "backend/AccountKeychainStore.h"
#include "backend/AccountRecords.h"
#include "dictionary/LingleCredentialStore.h"
#include "model/SessionStore.h"
#include "platform/SecretStore.h"
#include "recognition/ACPRecognition.h"
#include "viewmodel/AppUpdateService.h"
#include "viewmodel/LiveRecognitionContext.h"
#include "viewmodel/MainViewModel.h"
#include "views/shell/ApplicationShell.h"

#include "RatioReporter.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMap>
#include <QSettings>
#include <QTemporaryDir>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace voxlane;

namespace {

// Fewer in a smoke run (RatioReporter.h).
const int warmUpResults = voxlane::bench::isSmokeRun() ? 10 : 200;
const int measuredResults = voxlane::bench::isSmokeRun() ? 20 : 1'000;
const QString account = QStringLiteral("bench-account");

class MemoryKeychain final : public SecretStore
{
public:
    SecretResult read(const QString &service, const QString &item) override
    {
        const auto found = m_items.constFind(service + u'/' + item);
        if (found == m_items.constEnd())
            return {SecretStatus::NotFound, {}, {}, 0};
        return {SecretStatus::Ok, *found, {}, 0};
    }
    SecretResult write(const QString &service, const QString &item, const QByteArray &data) override
    {
        m_items.insert(service + u'/' + item, data);
        return {SecretStatus::Ok, {}, {}, 0};
    }
    SecretResult remove(const QString &service, const QString &item) override
    {
        m_items.remove(service + u'/' + item);
        return {SecretStatus::Ok, {}, {}, 0};
    }

private:
    QMap<QString, QByteArray> m_items;
};

qint64 heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

// The process's resident memory in bytes (VmRSS of /proc/self/status).
qint64 residentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

// Resident bytes by mapping of /proc/self/smaps ("start name": a heap that grows keeps its start).
QMap<QByteArray, qint64> residentByMapping()
{
    QMap<QByteArray, qint64> resident;
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return resident;
    QByteArray mapping;
    for (const QByteArray &line : smaps.readAll().split('\n')) {
        if (line.startsWith("Rss:")) {
            resident[mapping] += line.mid(4).trimmed().split(' ').value(0).toLongLong() * 1024;
        } else if (!line.isEmpty() && line.contains('-') && !line.endsWith(':') && !line.contains(": ")
                   && !line.startsWith("VmFlags")) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            mapping = fields.value(0).split('-').value(0) + ' ' + fields.value(5);
        }
    }
    return resident;
}

// Prints the mappings whose resident memory grew by 64 KiB or more since `before`.
void printResidentGrowth(const QMap<QByteArray, qint64> &before)
{
    const QMap<QByteArray, qint64> after = residentByMapping();
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        const qint64 grown = it.value() - before.value(it.key());
        if (grown >= 64 * 1024)
            std::fprintf(stderr, "grown %8lld KiB  %s\n", grown / 1024, it.key().constData());
    }
}

// Results fed at a meeting's pace after the warm-up.
int meetingResults()
{
    if (voxlane::bench::isSmokeRun())
        return 5;
    const int chosen = qEnvironmentVariableIntValue("VOXLANE_BENCH_MEETING_RESULTS");
    return chosen > 0 ? chosen : 600;
}

// One result of the service: a sentence with its tokens and the raw response it came in.
ACPRecognition makeResult(int n)
{
    const QStringList words = {QStringLiteral("それでは"), QStringLiteral("次の"), QStringLiteral("議題"),
                               QStringLiteral("に"), QStringLiteral("移り"), QStringLiteral("ます"),
                               QStringLiteral("。")};
    const qint64 start = qint64(n) * 4000;
    ACPRecognition result;
    result.text = words.join(QString());
    result.startMilliseconds = start;
    result.endMilliseconds = start + 3500;
    result.confidence = 0.93;
    result.acp.eventType = QStringLiteral("A");
    result.acp.detectedStartMilliseconds = start;
    result.acp.detectedEndMilliseconds = start + 3500;
    QString raw = QStringLiteral("{\"results\":[{\"tokens\":[");
    result.acp.tokens.reserve(words.size()); // as the protocol reads them: a list of their number
    for (int t = 0; t < words.size(); ++t) {
        ACPRecognitionToken token;
        token.written = words[t];
        token.spoken = words[t];
        token.startMilliseconds = start + t * 450;
        token.endMilliseconds = start + t * 450 + 400;
        token.confidence = 0.9;
        result.acp.tokens.append(token);
        raw += QStringLiteral("{\"written\":\"%1\",\"confidence\":0.9,\"starttime\":%2,\"endtime\":%3},")
                   .arg(words[t])
                   .arg(start + t * 450)
                   .arg(start + t * 450 + 400);
    }
    raw += QStringLiteral("],\"text\":\"%1\"}]}").arg(result.text);
    // The protocol cuts the response out of the message it came in: a string of its own length,
    // not one grown by appending.
    raw.squeeze();
    result.acp.rawResponseJSON = raw;
    return result;
}

void runEventsFor(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    do
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    while (timer.elapsed() < milliseconds);
}

enum class SetUp { viewModel, window, windowAndBridge };

// `paceMilliseconds` between two results; `measured` results after the warm-up.
void liveResults(benchmark::State &state, SetUp setUp, int paceMilliseconds, int measured)
{
    for (auto _ : state) {
        QTemporaryDir folder;
        qputenv("XDG_DATA_HOME", QFile::encodeName(folder.path() + QStringLiteral("/data")));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.path() + QStringLiteral("/config"));
        QSettings().clear();
        QSettings().setValue(QStringLiteral("mcp.enabled"), setUp == SetUp::windowAndBridge);

        MemoryKeychain keychain;
        auto accountKeychain = std::make_unique<AccountKeychainStore>(keychain);
        AccountUser user;
        user.id = account;
        user.email = QStringLiteral("bench@example.com");
        user.emailVerified = true;
        (void)accountKeychain->saveRefreshToken(QStringLiteral("bench-refresh-token"));
        (void)accountKeychain->saveKeychainData(user.toJsonBytes(), AccountKeychainStore::kAccountUserItem);
        MainViewModelServices services = makeApplicationServices();
        services.store = std::make_unique<SessionStore>();
        services.accountKeychain = std::move(accountKeychain);
        services.lingleCredentialStore = std::make_unique<LingleCredentialStore>(keychain);
        services.sourceService.reset();
        auto model = std::make_unique<MainViewModel>(std::move(services));
        AppUpdateService updates(InstalledAppVersion::fromText(QStringLiteral("1.0.0")));
        std::unique_ptr<ApplicationShell> shell;
        if (setUp != SetUp::viewModel) {
            shell = std::make_unique<ApplicationShell>(*model, updates);
            shell->start();
        }
        // The store opens on a worker: under load the session may take a while to be shown.
        QElapsedTimer opening;
        opening.start();
        do
            runEventsFor(50);
        while (!model->activeSession() && opening.elapsed() < 30'000);
        runEventsFor(200);
        if (!model->activeSession()) {
            state.SkipWithError("no session shown");
            return;
        }

        VoxlaneSession session = *model->activeSession();
        auto context = std::make_shared<LiveRecognitionContext>();
        context->sessionID = session.id;
        context->runID = QUuid::createUuid();
        context->startedAt = QDateTime::currentDateTimeUtc();
        context->session = session;
        context->inputs = session.inputs;
        for (const InputConfiguration &input : session.inputs)
            context->recordingIDsByInput.insert(input.id, QUuid::createUuid());
        if (session.inputs.isEmpty() || !model->liveRecognition().registerRun(context)) {
            state.SkipWithError("no run");
            return;
        }
        const InputConfiguration input = session.inputs.first();
        const QString sessionFile = SessionStore::defaultRootDirectory() + u'/' + formatStoredUuid(session.id)
            + QStringLiteral("/session.json");

        const auto feed = [&](int from, int count, int pace) {
            for (int n = from; n < from + count; ++n) {
                model->liveRecognition().handleFinalResult(makeResult(n), input,
                                                               RecognitionLanguage::japanese, session.id);
                runEventsFor(pace);
            }
            runEventsFor(1'000); // the coalesced save and the snapshot
        };
        feed(0, warmUpResults, 2); // the warm-up is not measured: quickly

        malloc_trim(0);
        const qint64 heapBefore = heapInUse();
        // Resident memory from the trimmed state on; at the end it is read before the trim (which
        // the program never does), so what the heap keeps unreturned counts.
        const qint64 residentBefore = residentBytes();
        const bool printsHeaps = qEnvironmentVariableIsSet("VOXLANE_BENCH_MALLOC_INFO");
        const QMap<QByteArray, qint64> mappingsBefore = printsHeaps ? residentByMapping() : QMap<QByteArray, qint64>();
        // The stored form: the document with the record of results appended beside it.
        const QString recordFile = QFileInfo(sessionFile).path() + QStringLiteral("/session.appended.jsonl");
        const auto storedSize = [&] { return QFileInfo(sessionFile).size() + QFileInfo(recordFile).size(); };
        const qint64 fileBefore = storedSize();
        const qsizetype itemsBefore = model->transcripts().size();
        feed(warmUpResults, measured, paceMilliseconds);
        const qint64 residentAfter = residentBytes();
        if (printsHeaps) {
            malloc_info(0, stderr);
            printResidentGrowth(mappingsBefore);
        }
        malloc_trim(0);
        const qint64 heapAfter = heapInUse();
        state.counters["rssAfterTrimPerResultKB"] = double(residentBytes() - residentBefore) / measured / 1024.0;
        const qint64 fileAfter = storedSize();
        const double items = double(model->transcripts().size() - itemsBefore);

        state.counters["rssPerResultKB"] = double(residentAfter - residentBefore) / measured / 1024.0;
        state.counters["heapPerResultKB"] = double(heapAfter - heapBefore) / measured / 1024.0;
        state.counters["heapPerItemKB"] = double(heapAfter - heapBefore) / items / 1024.0;
        state.counters["storedPerResultKB"] = double(fileAfter - fileBefore) / measured / 1024.0;
        state.counters["itemsPerResult"] = items / measured;

        shell.reset();
        model.reset();
    }
}

} // namespace

BENCHMARK_CAPTURE(liveResults, viewModel, SetUp::viewModel, 2, measuredResults)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(liveResults, window, SetUp::window, 2, measuredResults)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(liveResults, windowAndBridge, SetUp::windowAndBridge, 2, measuredResults)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(liveResults, meetingPace, SetUp::windowAndBridge, 1000, meetingResults())
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(liveResults, meetingPaceWithoutBridge, SetUp::window, 1000, meetingResults())
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("VOXLANE_API_BASE_URL", "http://127.0.0.1:9");
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Voxlane"));
    QApplication::setApplicationName(QStringLiteral("Voxlane"));
    voxlane::bench::initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
