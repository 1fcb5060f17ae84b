// Start-up of the whole program to its first frame with 0, 1,000 and 10,000 stored sessions of the
// signed-in account, beside a minimal QMainWindow program built with the same flags. Every
// repetition starts a new process (this program in a child role: the real view model, services
// and shell on a data folder of its own, offscreen), and the repetitions of the four alternate.
// Each run reports the time to its first frame (the first paint of a top-level window), the time
// until the list of sessions is complete, the peak resident memory of the process, which runs
// until the store's maintenance after the first frame has ended, and its resident memory and heap
// in use then (settled: what the list keeps once every file has been read).
//
// The child differs from the installed program only where a bench has to: the account's keychain
// items come from memory (no keyring in a bench), audio discovery is left out, and the backend
// address is a closed local port (the sign-in refresh fails at once and the account stays signed
// in offline, as without a network).
//
// 1,000 sessions of 100 utterances (≈110 KB each, 110 MB), 10,000 of 10 (≈11 KB each, 110 MB), and
// one session of 140,000 utterances (≈300 MB) that is only listed: the remembered session beside it
// is a small one.

#include "audio/AudioSourceService.h"
#include "backend/AccountKeychainStore.h"
#include "backend/AccountRecords.h"
#include "dictionary/LingleCredentialStore.h"
#include "model/SessionStore.h"
#include "platform/SecretStore.h"
#include "viewmodel/AppUpdateService.h"
#include "viewmodel/MainViewModel.h"
#include "views/shell/ApplicationShell.h"

#include "RatioReporter.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMainWindow>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <algorithm>
#include <string>

extern char **environ;

using namespace voxlane;

namespace {

const QString account = QStringLiteral("bench-account");
const char *childFlag = "--startup-child";

// ---- the child ----------------------------------------------------------------------------------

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

void say(const char *line)
{
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Says "frame" once the first top-level window has been painted and its frame handed on.
class FirstFrameWatch : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_seen && event->type() == QEvent::Paint && watched->isWidgetType()
            && static_cast<QWidget *>(watched)->isWindow()) {
            m_seen = true;
            QTimer::singleShot(0, [] { say("frame"); });
        }
        return false;
    }
    bool seen() const { return m_seen; }

private:
    bool m_seen = false;
};

bool threadRuns(const QByteArray &name)
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task) + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            return true;
    }
    return false;
}

// A line of /proc/self/status in KiB: VmRSS (resident now) or VmHWM (the peak). The peak is read
// here, not from the parent's rusage: a child started by posix_spawn shares the parent's memory
// until it executes, and the kernel counts the parent's resident size as the child's peak.
qint64 statusKibibytes(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QRegularExpression line(QStringLiteral("^%1:\\s+(\\d+)").arg(QLatin1StringView(field)),
                                  QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? match.captured(1).toLongLong() : 0;
}

void sayMemory()
{
    say(QByteArray("settled " + QByteArray::number(statusKibibytes("VmRSS"))).constData());
    say(QByteArray("peak " + QByteArray::number(statusKibibytes("VmHWM"))).constData());
    const struct mallinfo2 heap = mallinfo2();
    say(QByteArray("heap " + QByteArray::number(qulonglong((heap.uordblks + heap.hblkhd) / 1024))).constData());
}

int runBareChild(int argc, char **argv)
{
    QApplication application(argc, argv);
    FirstFrameWatch watch;
    application.installEventFilter(&watch);
    QMainWindow window;
    window.resize(1180, 780);
    window.show();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (watch.seen()) {
            say("listed");
            sayMemory();
            QCoreApplication::quit();
        }
    });
    poll.start(1);
    return application.exec();
}

int runVoxlaneChild(int argc, char **argv)
{
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Voxlane"));
    QApplication::setApplicationName(QStringLiteral("Voxlane"));
    FirstFrameWatch watch;
    application.installEventFilter(&watch);

    MemoryKeychain keychain;
    auto accountKeychain = std::make_unique<AccountKeychainStore>(keychain);
    AccountUser user;
    user.id = account;
    user.email = QStringLiteral("bench@example.com");
    user.emailVerified = true;
    (void)accountKeychain->saveRefreshToken(QStringLiteral("bench-refresh-token"));
    (void)accountKeychain->saveKeychainData(user.toJsonBytes(), AccountKeychainStore::kAccountUserItem);

    MainViewModelServices services = makeApplicationServices();
    services.accountKeychain = std::move(accountKeychain);
    services.lingleCredentialStore = std::make_unique<LingleCredentialStore>(keychain);
    services.sourceService.reset();
    MainViewModel viewModel(std::move(services));
    AppUpdateService updates(InstalledAppVersion::fromText(QStringLiteral("1.0.0")));
    ApplicationShell shell(viewModel, updates);
    shell.start();

    bool listed = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!watch.seen())
            return;
        if (!listed && viewModel.account().currentAccountID()) {
            listed = true;
            say("listed");
        }
        if (listed && !threadRuns("store-opening")) {
            sayMemory();
            QCoreApplication::quit();
        }
    });
    poll.start(1);
    return application.exec();
}

// ---- the stores -------------------------------------------------------------------------------

QUuid uuidNumber(quint32 n, quint16 kind)
{
    return QUuid(n, kind, 0x4000, 0x80, 0, 0, 0, 0, 0, 0, 1);
}

// A live session of the account with `itemCount` utterances carrying the service's tokens.
VoxlaneSession makeSession(quint32 number, int itemCount)
{
    const QDateTime started = QDateTime::fromString(QStringLiteral("2025-03-14T09:00:00Z"), Qt::ISODate);
    VoxlaneSession session;
    session.id = uuidNumber(number, 1);
    session.ownerAccountID = account;
    session.title = QStringLiteral("定例会議 %1").arg(number);
    session.createdAt = started.addSecs(number);
    session.updatedAt = session.createdAt.addSecs(3600);
    session.durationMilliseconds = qint64(itemCount) * 4000;
    InputConfiguration input;
    input.id = uuidNumber(number, 2);
    input.label = QStringLiteral("マイク 1");
    input.colorHex = QStringLiteral("10B981");
    session.inputs = {input};
    const QStringList words = {QStringLiteral("本日"), QStringLiteral("は"), QStringLiteral("晴天"),
                               QStringLiteral("なり"), QStringLiteral("です"), QStringLiteral("。")};
    for (int i = 0; i < itemCount; ++i) {
        const qint64 start = qint64(i) * 4000;
        TranscriptItem item;
        item.id = uuidNumber(quint32(i), quint16(10 + number));
        item.inputID = input.id;
        item.recordingID = uuidNumber(number, 3);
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

qint64 writeSession(const QString &root, const VoxlaneSession &session)
{
    const QString folder = root + u'/' + formatStoredUuid(session.id);
    QDir().mkpath(folder);
    QFile file(folder + QStringLiteral("/session.json"));
    const qint64 written = file.open(QIODevice::WriteOnly) ? file.write(encodeSession(session).value()) : -1;
    if (written < 0)
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
    return written;
}

void rememberSession(const QString &root, quint32 number)
{
    QFile current(root + QStringLiteral("/account-current-sessions.json"));
    if (current.open(QIODevice::WriteOnly))
        current.write(QJsonDocument(QJsonObject{{account, formatStoredUuid(uuidNumber(number, 1))}})
                          .toJson(QJsonDocument::Compact));
}

// A data folder (XDG_DATA_HOME of a child) with `count` sessions written as the store writes them,
// the newest remembered as the account's current session.
QString prepareStore(const QString &base, int count, int itemsPerSession)
{
    const QString dataHome = base + QStringLiteral("/data-%1").arg(count);
    const QString root = dataHome + QStringLiteral("/Voxlane/SessionsV4");
    QDir().mkpath(root);
    for (int n = 1; n <= count; ++n)
        writeSession(root, makeSession(quint32(n), itemsPerSession));
    if (count > 0)
        rememberSession(root, quint32(count));
    return dataHome;
}

// A data folder with one large session of `itemCount` utterances and a small one, which is the
// remembered one: the large session is listed, never opened.
QString prepareLargeStore(const QString &base, int itemCount)
{
    const QString dataHome = base + QStringLiteral("/data-large");
    const QString root = dataHome + QStringLiteral("/Voxlane/SessionsV4");
    QDir().mkpath(root);
    const qint64 size = writeSession(root, makeSession(1, itemCount));
    std::fprintf(stderr, "the large session: %d utterances, %.0f MB\n", itemCount, double(size) / 1e6);
    writeSession(root, makeSession(2, 10));
    rememberSession(root, 2);
    return dataHome;
}

// ---- the parent -------------------------------------------------------------------------------

struct ChildRun {
    double frameMilliseconds = 0;
    double listedMilliseconds = 0;
    double peakMebibytes = 0;
    double settledMebibytes = 0;
    double heapMebibytes = 0;
    bool ok = false;
};

ChildRun runChild(const char *role, const QString &dataHome)
{
    ChildRun run;
    int out[2];
    if (pipe(out) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const QByteArray self = QFile::encodeName(QCoreApplication::applicationFilePath());
    const QByteArray data = QFile::encodeName(dataHome);
    char *arguments[] = {const_cast<char *>(self.constData()), const_cast<char *>(childFlag),
                         const_cast<char *>(role), const_cast<char *>(data.constData()), nullptr};
    const auto started = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self.constData(), &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return run;
    }
    FILE *lines = fdopen(out[0], "r");
    char line[64];
    while (std::fgets(line, sizeof line, lines)) {
        const double elapsed =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        if (std::strncmp(line, "frame", 5) == 0)
            run.frameMilliseconds = elapsed;
        else if (std::strncmp(line, "listed", 6) == 0)
            run.listedMilliseconds = elapsed;
        else if (std::strncmp(line, "settled ", 8) == 0)
            run.settledMebibytes = std::atof(line + 8) / 1024.0;
        else if (std::strncmp(line, "heap ", 5) == 0)
            run.heapMebibytes = std::atof(line + 5) / 1024.0;
        else if (std::strncmp(line, "peak ", 5) == 0)
            run.peakMebibytes = std::atof(line + 5) / 1024.0;
    }
    std::fclose(lines);
    int status = 0;
    waitpid(pid, &status, 0);
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && run.frameMilliseconds > 0;
    return run;
}

void startUp(benchmark::State &state, const char *role, const QString &dataHome)
{
    for (auto _ : state) {
        const ChildRun run = runChild(role, dataHome);
        if (!run.ok) {
            state.SkipWithError("the child did not show its window");
            return;
        }
        state.SetIterationTime(run.frameMilliseconds / 1000.0);
        state.counters["listedMs"] = run.listedMilliseconds;
        state.counters["peakMiB"] = run.peakMebibytes;
        state.counters["settledMiB"] = run.settledMebibytes;
        state.counters["heapMiB"] = run.heapMebibytes;
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 4 && std::strcmp(argv[1], childFlag) == 0) {
        const QByteArray dataHome = argv[3];
        qputenv("XDG_DATA_HOME", dataHome);
        qputenv("XDG_CONFIG_HOME", dataHome + "/config");
        qputenv("XDG_CACHE_HOME", dataHome + "/cache");
        int childArgc = 1;
        if (std::strcmp(argv[2], "bare") == 0)
            return runBareChild(childArgc, argv);
        return runVoxlaneChild(childArgc, argv);
    }

    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("VOXLANE_API_BASE_URL", "http://127.0.0.1:9");
    QCoreApplication application(argc, argv);
    QTemporaryDir folder;
    std::fprintf(stderr, "writing the stores…\n");
    const QString empty = prepareStore(folder.path(), 0, 0);
    // Smaller stores in a smoke run (RatioReporter.h).
    const bool smoke = voxlane::bench::isSmokeRun();
    const QString thousand = prepareStore(folder.path(), smoke ? 50 : 1'000, 100);
    const QString tenThousand = prepareStore(folder.path(), smoke ? 200 : 10'000, 10);
    const QString large = prepareLargeStore(folder.path(), smoke ? 2'000 : 140'000);

    const auto add = [](const char *name, const char *role, const QString &dataHome) {
        benchmark::RegisterBenchmark(name, [role, dataHome](benchmark::State &state) { startUp(state, role, dataHome); })
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    };
    add("BM_BareMainWindow", "bare", empty);
    add("BM_StartEmptyStore", "voxlane", empty);
    add("BM_Start1000Sessions", "voxlane", thousand);
    add("BM_Start10000Sessions", "voxlane", tenThousand);
    add("BM_StartLargeSessionListed", "voxlane", large);

    // Five whole-process runs of each unless the command line says otherwise.
    std::vector<char *> arguments(argv, argv + argc);
    static char fiveRuns[] = "--benchmark_repetitions=5";
    if (std::none_of(arguments.begin(), arguments.end(),
                     [](const char *argument) { return std::strncmp(argument, "--benchmark_repetitions", 23) == 0; }))
        arguments.push_back(fiveRuns);
    int count = int(arguments.size());
    arguments.push_back(nullptr);
    voxlane::bench::initialize(&count, arguments.data());
    voxlane::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("first frame, empty store / bare QMainWindow", "BM_StartEmptyStore", "BM_BareMainWindow");
    reporter.printRatio("first frame, 1,000 sessions / empty store", "BM_Start1000Sessions", "BM_StartEmptyStore");
    reporter.printRatio("first frame, 10,000 sessions / empty store", "BM_Start10000Sessions", "BM_StartEmptyStore");
    reporter.printCounterRatio("list complete, 1,000 sessions / empty store (ms)", "listedMs", "BM_Start1000Sessions",
                               "BM_StartEmptyStore");
    reporter.printCounterRatio("peak memory, 1,000 sessions / empty store (MiB)", "peakMiB", "BM_Start1000Sessions",
                               "BM_StartEmptyStore");
    reporter.printCounterRatio("peak memory, 10,000 sessions / empty store (MiB)", "peakMiB", "BM_Start10000Sessions",
                               "BM_StartEmptyStore");
    reporter.printCounterRatio("peak memory, one 300 MB session listed / empty store (MiB)", "peakMiB",
                               "BM_StartLargeSessionListed", "BM_StartEmptyStore");
    reporter.printCounterRatio("settled memory, 10,000 sessions / empty store (MiB)", "settledMiB",
                               "BM_Start10000Sessions", "BM_StartEmptyStore");
    reporter.printCounterRatio("settled memory, one 300 MB session listed / empty store (MiB)", "settledMiB",
                               "BM_StartLargeSessionListed", "BM_StartEmptyStore");
    reporter.printCounterRatio("peak memory, empty store / bare QMainWindow (MiB)", "peakMiB", "BM_StartEmptyStore",
                               "BM_BareMainWindow");
    benchmark::Shutdown();
    return 0;
}
