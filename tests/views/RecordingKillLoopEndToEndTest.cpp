// The real program killed with SIGKILL again and again during a two-input live run, against the
// backend and speech stand-ins and the private PipeWire of scripts/test-services, driven through its
// MCP bridge folder alone (tests/views/kill_loop_road.py). The program's segments are made one
// second long, so that a short run crosses segment ends. Each round starts the program, starts a
// run (a meeting on the stand-in application and the microphone, then the same session again) and
// kills the program: at a random moment, the moment a save of the session begins, or the moment a
// recording's segment is being finished. After every restart the killed run is checked on disk:
// the session decodes, no ".partial." file is left, every recording's segments are listed and
// decode in full, ffprobe agrees with the listed durations, and each recording holds the time it
// ran, from the first audio it had (the program logs when) to the kill, to within half a second (taken
// on the steady clock: a step of the wall clock, or a stall of the whole machine in which nothing
// could record, is no loss). At the end every reservation the
// sessions stored is settled exactly once and none twice. One backend and one speech stand-in
// serve all rounds; the figures are printed at the end ("KILL LOOP: ...").

#include "BackendTestSupport.h"
#include "FolderEvents.h"
#include "GreetingScript.h"
#include "MachineStallWatch.h"
#include "MediaTools.h"
#include "PipeWireTestAudio.h"
#include "PrivateKeyring.h"
#include "StandinProcess.h"

#include "backend/AccountKeychainStore.h"
#include "model/StoredJson.h"
#include "model/VoxlaneSession.h"
#include "platform/SecretStore.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTime>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

namespace voxlane::test {
namespace {

using Clock = std::chrono::system_clock;
using Steady = std::chrono::steady_clock;

const char kKillLoopSeedVariable[] = "VOXLANE_KILL_LOOP_REFRESH_TOKEN";
const QString kKillLoopRefreshToken = QStringLiteral("rt-kill-loop");
// Fewer under the sanitizers (tests/CMakeLists.txt), where every start of the program is slower.
#ifdef VOXLANE_KILL_LOOP_ROUNDS
constexpr int kDefaultRounds = VOXLANE_KILL_LOOP_ROUNDS;
#else
constexpr int kDefaultRounds = 51;
#endif

// The kills of one loop: VOXLANE_KILL_LOOP_ROUNDS changes them for a run (0 skips the loop).
int killLoopRounds()
{
    bool ok = false;
    const int rounds = qEnvironmentVariableIntValue("VOXLANE_KILL_LOOP_ROUNDS", &ok);
    return ok && rounds >= 0 ? rounds : kDefaultRounds;
}
constexpr int kSegmentMilliseconds = 1000;
// The most a kill may take of a recording: what the recorder had been handed and not written yet is
// kept where the kill leaves it, whatever the load.
constexpr double kLossBoundSeconds = 0.5;

// Run by the outer test with only the private session bus: the refresh token the program finds.
TEST(RecordingKillLoopKeyringSeed, StoresTheRefreshToken)
{
    const QString token = qEnvironmentVariable(kKillLoopSeedVariable);
    if (token.isEmpty())
        GTEST_SKIP() << "run by RecordingKillLoopEndToEndTest on its private session bus";
    AccountKeychainStore keychain(SystemKeychain::shared());
    ASSERT_TRUE(keychain.saveRefreshToken(token).ok());
}

// The moment a file came into being (statx birth time); none where the file system keeps none.
std::optional<Clock::time_point> birthTime(const QString &path)
{
    struct statx info {};
    if (::statx(AT_FDCWD, QFile::encodeName(path).constData(), 0, STATX_BTIME, &info) != 0 || !(info.stx_mask & STATX_BTIME))
        return std::nullopt;
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(info.stx_btime.tv_sec)
                                                                         + std::chrono::nanoseconds(info.stx_btime.tv_nsec)));
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What one killed run left, as checked after the restart.
struct RunCheck
{
    int recordings = 0;
    int decoded = 0;
    double heldSeconds = 0;   // what the recordings hold
    double largestGap = 0;    // the largest difference between a recording and the time it ran
    QStringList timings;      // "ran/holds" of each recording, in seconds
    QStringList problems;
    std::optional<QString> reservationID;
};

// One ffprobe that decodes every frame: the stream's duration, and what went wrong on the way.
struct Decoded
{
    double seconds = 0;
    QString errors;
};
Decoded decodeInFull(const QString &path)
{
    const ToolRun probe = runTool(QStringLiteral("ffprobe"),
                                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
                                   QStringLiteral("-select_streams"), QStringLiteral("a:0"), QStringLiteral("-show_entries"),
                                   QStringLiteral("stream=duration,nb_read_frames"), QStringLiteral("-of"), QStringLiteral("json"), path});
    Decoded decoded;
    const QJsonArray streams = QJsonDocument::fromJson(probe.standardOutput).object().value(QStringLiteral("streams")).toArray();
    if (!probe.ok() || streams.isEmpty()) {
        decoded.errors = QStringLiteral("ffprobe failed: ") + QString::fromUtf8(probe.standardError);
        return decoded;
    }
    const QJsonObject stream = streams.first().toObject();
    decoded.seconds = stream.value(QStringLiteral("duration")).toString().toDouble();
    decoded.errors = QString::fromUtf8(probe.standardError).trimmed();
    if (stream.value(QStringLiteral("nb_read_frames")).toString().toInt() <= 0)
        decoded.errors += QStringLiteral(" no frame decoded");
    return decoded;
}

class RecordingKillLoopEndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!qEnvironmentVariableIsEmpty(kKillLoopSeedVariable))
            GTEST_SKIP() << "the keyring seed itself";
        if (killLoopRounds() == 0)
            GTEST_SKIP() << "VOXLANE_KILL_LOOP_ROUNDS=0";
        if (!usesPrivatePipeWire())
            GTEST_SKIP() << "needs the private PipeWire of scripts/test-services";
        for (const char *tool : {"dbus-daemon", "dbus-send", "gnome-keyring-daemon", "python3", "ffmpeg", "ffprobe"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                GTEST_SKIP() << tool << " is installed by scripts/setup";
        }
    }

    QString sessionFolder(const QString &sessionID) const
    {
        return m_dataFolder + QStringLiteral("/Voxlane/SessionsV4/") + sessionID.toUpper();
    }

    // Waits until the restarted program has finished the killed run's recordings, then checks them.
    RunCheck checkKilledRun(const QString &sessionID, const QString &runID, Steady::time_point killedAt,
                            const QHash<QString, Steady::time_point> &recordingStarts, const QByteArray &log)
    {
        // When each recording's first audio came, from the program's log ("<run>/<input>").
        QHash<QString, Steady::time_point> firstAudio;
        static const QRegularExpression firstAudioLine(QStringLiteral("recording (\\S+) first audio at steady (\\d+) ms"));
        for (auto it = firstAudioLine.globalMatch(QString::fromUtf8(log)); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            const QFileInfo file(match.captured(1));
            firstAudio.insert(file.dir().dirName() + u'/' + file.completeBaseName(),
                              Steady::time_point(std::chrono::milliseconds(match.captured(2).toLongLong())));
        }
        RunCheck check;
        const QString folder = sessionFolder(sessionID);
        const QString runFolder = folder + QStringLiteral("/audio/") + runID;
        std::optional<VoxlaneSession> session;
        // Done when no partial file is left and every audio file of the run is listed.
        const bool settled = waitUntil(
            [&] {
                const QStringList files = QDir(runFolder).entryList(QDir::Files);
                if (std::any_of(files.cbegin(), files.cend(), [](const QString &name) { return name.contains(QStringLiteral(".partial.")); }))
                    return false;
                const DecodeResult<VoxlaneSession> decoded = decodeSession(readAll(folder + QStringLiteral("/session.json")));
                if (!decoded.ok())
                    return false;
                session = decoded.value();
                // The program closes the run and lists both recordings in one save.
                for (const RecognitionRun &run : session->recognitionRuns) {
                    if (formatStoredUuid(run.id) == runID && run.state == RecognitionRunState::running)
                        return false;
                }
                int listed = 0, recordings = 0;
                for (const AudioRecording &recording : session->recordings) {
                    if (formatStoredUuid(recording.recognitionRunID) == runID) {
                        listed += int(recording.segments.size());
                        ++recordings;
                    }
                }
                const qsizetype audio = QDir(runFolder).entryList({QStringLiteral("*.m4a")}, QDir::Files).size();
                return listed == audio && recordings >= 2;
            },
            std::chrono::seconds(30));
        if (!settled || !session) {
            check.problems.append(QStringLiteral("the killed run was not recovered: %1").arg(QDir(runFolder).entryList(QDir::Files).join(u' ')));
            return check;
        }
        for (const RecognitionRun &run : session->recognitionRuns) {
            if (formatStoredUuid(run.id) != runID)
                continue;
            check.reservationID = run.creditReservationID;
            if (run.state == RecognitionRunState::running)
                check.problems.append(QStringLiteral("the run is still running"));
        }
        for (const AudioRecording &recording : session->recordings) {
            if (formatStoredUuid(recording.recognitionRunID) != runID)
                continue;
            ++check.recordings;
            double decodedSeconds = 0;
            bool clean = !recording.segments.isEmpty();
            for (const AudioRecordingSegment &segment : recording.segments) {
                const QString path = folder + u'/' + segment.relativePath;
                const Decoded decoded = decodeInFull(path);
                const double seconds = decoded.seconds;
                if (std::abs(seconds * 1000.0 - double(segment.durationMilliseconds)) > 100) {
                    clean = false;
                    check.problems.append(QStringLiteral("%1: ffprobe %2 s, listed %3 ms").arg(segment.relativePath).arg(seconds).arg(segment.durationMilliseconds));
                }
                if (!decoded.errors.isEmpty()) {
                    clean = false;
                    check.problems.append(QStringLiteral("%1 does not decode: %2").arg(segment.relativePath, decoded.errors));
                }
                decodedSeconds += seconds;
                if (!QFileInfo(folder + u'/' + segment.waveformRelativePath).isFile())
                    check.problems.append(QStringLiteral("%1 has no waveform").arg(segment.relativePath));
            }
            // The time it ran: from its first audio (the program logs it) to the kill, on the steady
            // clock; its file was made before, when the capture was still starting, which under load
            // takes a while that nothing records. While the whole machine stood still nothing was
            // recorded, nor could be: a recording may hold that much less. A recording killed within
            // its first half second may hold nothing, and nothing needs decoding.
            const QString first = runID + u'/' + QFileInfo(recording.relativePath).completeBaseName();
            if (const auto born = recordingStarts.constFind(first); born != recordingStarts.cend()) {
                const auto heard = firstAudio.constFind(first);
                const Steady::time_point start = heard != firstAudio.cend() ? std::clamp(*heard, *born, killedAt) : killedAt;
                const double startUp = std::chrono::duration<double>(start - *born).count();
                const double ran = std::chrono::duration<double>(killedAt - start).count();
                const double stalled = m_stallWatch.stalledSeconds(start, killedAt);
                if (recording.segments.isEmpty() && ran - stalled <= kLossBoundSeconds)
                    clean = true;
                check.timings.append(QStringLiteral("%1/%2").arg(ran, 0, 'f', 2).arg(decodedSeconds, 0, 'f', 2)
                                     + (heard != firstAudio.cend() ? QStringLiteral(" (start-up %1)").arg(startUp, 0, 'f', 2)
                                                                   : QStringLiteral(" (no audio came)"))
                                     + (stalled > 0 ? QStringLiteral(" (stood still %1)").arg(stalled, 0, 'f', 2) : QString()));
                const double difference = decodedSeconds > ran ? decodedSeconds - ran
                                                               : std::max(0.0, ran - stalled - decodedSeconds);
                check.largestGap = std::max(check.largestGap, difference);
                if (difference > kLossBoundSeconds) {
                    clean = false;
                    check.problems.append(QStringLiteral("%1 ran %2 s from its first audio, %5 s after its file was "
                                                         "made (the machine stood still for %3 s of it), and holds %4 s")
                                              .arg(recording.relativePath)
                                              .arg(ran)
                                              .arg(stalled)
                                              .arg(decodedSeconds)
                                              .arg(startUp));
                }
            }
            check.heldSeconds += decodedSeconds;
            if (clean)
                ++check.decoded;
        }
        if (check.recordings < 2)
            check.problems.append(QStringLiteral("%1 recordings of the run listed").arg(check.recordings));
        return check;
    }

    QString m_dataFolder;
    MachineStallWatch m_stallWatch;
};

TEST_F(RecordingKillLoopEndToEndTest, EveryKilledRunKeepsItsRecordingsAndIsSettledOnce)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    m_dataFolder = home.filePath(QStringLiteral("data"));
    const QString configFolder = home.filePath(QStringLiteral("config"));
    QDir().mkpath(m_dataFolder);
    QDir().mkpath(configFolder + QStringLiteral("/Voxlane"));

    BackendStandin backend;
    ASSERT_TRUE(backend.start(false));
    backend.mergeState({{QStringLiteral("refreshTokens"), QJsonObject{{kKillLoopRefreshToken, QStringLiteral("user-demo")}}}});
    const QString scriptPath = home.filePath(QStringLiteral("script.json"));
    ASSERT_TRUE(writeGreetingScript(scriptPath));
    // The stand-in logs each audio frame: to a file, as nothing reads its output while the road
    // runs (this thread waits on the road's process), and a full pipe would stop it mid-run.
    StandinProcess acp;
    ASSERT_TRUE(acp.start(QStringLiteral("tools/acp-standin/acp_standin.py"),
                          {QStringLiteral("--script"), scriptPath, QStringLiteral("--log"), home.filePath(QStringLiteral("acp.log"))},
                          30000))
        << acp.errorText().toStdString();

    PrivateKeyring keyring(home.filePath(QStringLiteral("keyring")));
    const QString keyringError = keyring.start();
    ASSERT_TRUE(keyringError.isEmpty()) << keyringError.toStdString();
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), keyring.busAddress());
        environment.insert(QString::fromLatin1(kKillLoopSeedVariable), kKillLoopRefreshToken);
        QProcess seed;
        seed.setProcessEnvironment(environment);
        seed.setProcessChannelMode(QProcess::MergedChannels);
        seed.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=RecordingKillLoopKeyringSeed.*")});
        ASSERT_TRUE(seed.waitForFinished(60000));
        ASSERT_EQ(seed.exitCode(), 0) << seed.readAll().toStdString();
    }
    QFile settings(configFolder + QStringLiteral("/Voxlane/Voxlane.conf"));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    settings.write("[General]\nmcp.enabled=true\nmcp.allowControl=true\n");
    settings.close();

    ToneFile tone(440, 600, 16000, 1);
    ASSERT_TRUE(tone.ok());
    VirtualNode sink(QStringLiteral("kill-loop-out"), QStringLiteral("Audio/Sink"), QStringLiteral("FL FR"));
    ASSERT_NE(sink.id(), 0u);
    TonePlayer application;
    ASSERT_TRUE(application.start(tone.path(), sink.name(),
                                  QStringLiteral("application.name=KillLoopPlayer application.id=org.example.killloopplayer")));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QT_MESSAGE_PATTERN"), QStringLiteral("%{time hh:mm:ss.zzz} %{category} %{message}"));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), keyring.busAddress());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_dataFolder);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), configFolder);
    environment.insert(QStringLiteral("VOXLANE_API_BASE_URL"), backend.baseUrl().toString());
    environment.insert(QStringLiteral("VOXLANE_ACP_REALTIME_URL"), QStringLiteral("ws://127.0.0.1:%1/v1/nolog/").arg(acp.port()));
    environment.insert(QStringLiteral("VOXLANE_LIVE_SEGMENT_MILLISECONDS"), QString::number(kSegmentMilliseconds));
    const QString bridge = m_dataFolder + QStringLiteral("/Voxlane/MCP");
    const QString logPath = home.filePath(QStringLiteral("program.log"));
    const auto programLog = [&] { return readAll(logPath).right(6000).toStdString(); };

    // Starts the program and one round of the road; the road's output when it reached `until`.
    QProcess program;
    const auto startProgram = [&] {
        QFile::remove(bridge + QStringLiteral("/snapshot.json"));
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.setStandardOutputFile(logPath, QIODevice::Append);
        program.start(buildPath(QStringLiteral("src/app/voxlane")));
        return program.waitForStarted(30000);
    };
    // When each recording began, on the steady clock: the birth of its first partial file, noted
    // while the road runs and until the run is found. The folders are looked at every few
    // milliseconds, so a file is seen soon after its birth; its birth time (on the wall clock) only
    // places the birth within that look, so that a step of the wall clock in between counts for
    // nothing.
    QHash<QString, Steady::time_point> recordingStarts; // "<run>/<input>"
    const QString root = m_dataFolder + QStringLiteral("/Voxlane/SessionsV4");
    const auto noteRecordingStarts = [&] {
        for (const QString &session : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QString audio = root + u'/' + session + QStringLiteral("/audio");
            for (const QString &run : QDir(audio).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                for (const QString &name : QDir(audio + u'/' + run).entryList({QStringLiteral("*.partial.m4a")}, QDir::Files)) {
                    const QString stem = name.section(u'.', 0, 0);
                    const QString key = run + u'/' + stem;
                    if (stem.size() != 36 || recordingStarts.contains(key))
                        continue; // a later segment's, or known
                    const auto seenWall = Clock::now();
                    const auto seen = Steady::now();
                    const auto born = birthTime(audio + u'/' + run + u'/' + name).value_or(seenWall);
                    const auto age = std::clamp<Clock::duration>(seenWall - born, Clock::duration::zero(), std::chrono::seconds(1));
                    recordingStarts.insert(key, seen - std::chrono::duration_cast<Steady::duration>(age));
                }
            }
        }
    };
    const auto runRoad = [&](const QString &sessionID, bool stop) -> QJsonObject {
        QStringList arguments{sourcePath(QStringLiteral("tests/views/kill_loop_road.py")), bridge, QStringLiteral("killloopplayer")};
        if (!sessionID.isEmpty())
            arguments.append(sessionID);
        if (stop)
            arguments.append(QStringLiteral("--stop"));
        QProcess road;
        road.start(QStringLiteral("python3"), arguments);
        QDeadlineTimer limit(std::chrono::seconds(120));
        while (!road.waitForFinished(20) && !limit.hasExpired())
            noteRecordingStarts();
        if (road.state() != QProcess::NotRunning)
            road.kill();
        road.waitForFinished(10000);
        noteRecordingStarts();
        QJsonObject last;
        for (const QByteArray &line : road.readAllStandardOutput().split('\n')) {
            const QJsonObject object = QJsonDocument::fromJson(line).object();
            if (!object.isEmpty())
                last = object;
        }
        if (road.exitCode() != 0)
            last.insert(QStringLiteral("stderr"), QString::fromUtf8(road.readAllStandardError()));
        return last;
    };

    std::mt19937 random(46);
    QString sessionID;
    int kills = 0, killsAtSave = 0, killsAtSegmentEnd = 0, killsAtRandom = 0, recordingsChecked = 0, recordingsDecoded = 0;
    double heldSeconds = 0, largestGap = 0;
    QSet<QString> storedReservations;
    QSet<QString> killedRuns;
    const auto loopStarted = std::chrono::steady_clock::now();
    std::optional<std::pair<QString, Steady::time_point>> killedRun; // the run and the moment of its kill
    int killedRound = 0;
    QList<qint64> roundLogOffsets; // where each round's part of the program's log begins
    QStringList problems;

    const int rounds = killLoopRounds();
    for (int round = 0; round <= rounds; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        roundLogOffsets.append(QFileInfo(logPath).size());
        ASSERT_TRUE(startProgram()) << programLog();
        const bool last = round == rounds;
        // The restart has finished the killed run's recordings: checked before the next run.
        const auto checkPrevious = [&] {
            if (!killedRun)
                return;
            const auto &[runID, killedAt] = *killedRun;
            const QByteArray log = readAll(logPath);
            const qint64 from = roundLogOffsets.value(killedRound);
            const QByteArray part = log.mid(from, roundLogOffsets.value(killedRound + 1, log.size()) - from);
            const RunCheck check = checkKilledRun(sessionID, runID, killedAt, recordingStarts, part);
            if (!check.problems.isEmpty()) {
                printf("  the program's log of round %d:\n%s\n", killedRound, part.right(8000).constData());
            }
            recordingsChecked += check.recordings;
            recordingsDecoded += check.decoded;
            heldSeconds += check.heldSeconds;
            largestGap = std::max(largestGap, check.largestGap);
            if (check.reservationID)
                storedReservations.insert(*check.reservationID);
            for (const QString &problem : check.problems)
                problems.append(QStringLiteral("run %1: %2").arg(runID, problem));
            printf("  checked: %d recordings, %d decoded, ran/holds %s s, %lld problems %s\n", check.recordings, check.decoded,
                   qPrintable(check.timings.join(QStringLiteral(", "))), qlonglong(check.problems.size()),
                   qPrintable(check.problems.join(QStringLiteral("; ")).left(400)));
            fflush(stdout);
            killedRun.reset();
        };
        checkPrevious();
        const QStringList runsBefore = sessionID.isEmpty()
            ? QStringList()
            : QDir(sessionFolder(sessionID) + QStringLiteral("/audio")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        printf("round %d: started %s\n", round, qPrintable(QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz"))));
        fflush(stdout);
        const QJsonObject road = runRoad(sessionID, last);
        printf("round %d: %s\n", round, QJsonDocument(road).toJson(QJsonDocument::Compact).left(300).constData());
        fflush(stdout);
        ASSERT_EQ(road.value(QStringLiteral("step")).toString(), last ? QStringLiteral("stopped") : QStringLiteral("recognizing"))
            << QJsonDocument(road).toJson().toStdString() << programLog();
        if (sessionID.isEmpty())
            sessionID = road.value(QStringLiteral("sessionID")).toString();

        if (last)
            break;

        // The run just started: the session's run folder that was not there before this round, once
        // both inputs record in it. Each input's files are named after it ("<input>.partial.m4a",
        // "<input>-0002.partial.m4a", ...): under load one input may have rolled over to its second
        // segment before the other's first file is made, and two files of one input are not two
        // inputs.
        const QString audioFolder = sessionFolder(sessionID) + QStringLiteral("/audio");
        QString runID;
        ASSERT_TRUE(waitUntil([&] {
            noteRecordingStarts();
            for (const QString &run : QDir(audioFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                if (runsBefore.contains(run))
                    continue;
                QSet<QString> inputs;
                for (const QString &name : QDir(audioFolder + u'/' + run).entryList({QStringLiteral("*.m4a")}, QDir::Files))
                    inputs.insert(name.left(36));
                if (inputs.size() >= 2) {
                    runID = run;
                    return true;
                }
            }
            return false;
        }, std::chrono::seconds(20))) << programLog();
        const QString runFolder = audioFolder + u'/' + runID;
        noteRecordingStarts();

        // The kill: at random, when a save of the session begins, or while a segment is finished.
        FolderEvents events;
        events.watch(sessionFolder(sessionID), IN_CREATE);
        events.watch(runFolder, IN_MOVED_TO);
        const int mode = round % 3;
        const auto deadline = std::chrono::milliseconds(std::uniform_int_distribution<int>(150, 1500)(random));
        if (mode == 1 && events.waitFor([](std::uint32_t mask, const QString &name) {
                return (mask & IN_CREATE) && name.startsWith(QStringLiteral("session.json."));
            }, std::chrono::seconds(6)))
            ++killsAtSave;
        else if (mode == 2 && events.waitFor([round](std::uint32_t mask, const QString &name) {
                     // Alternately when the finished file is made whole and when it gets its final name.
                     return (mask & IN_MOVED_TO) && (round % 2 == 0 ? name.endsWith(QStringLiteral(".partial.m4a")) : !name.contains(QStringLiteral(".partial.")));
                 }, std::chrono::seconds(6)))
            ++killsAtSegmentEnd;
        else if (mode == 0) {
            // The random moment itself.
            std::this_thread::sleep_for(deadline);
            ++killsAtRandom;
        }
        const Steady::time_point killedAt = Steady::now();
        killedRound = round;
        ::kill(pid_t(program.processId()), SIGKILL);
        ASSERT_TRUE(program.waitForFinished(30000));
        ++kills;
        killedRun = std::make_pair(runID, killedAt);
        killedRuns.insert(runID);
        printf("round %d: killed (%s) %s\n", round, mode == 1 ? "save" : mode == 2 ? "segment end" : "random",
               qPrintable(QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz"))));
        fflush(stdout);
    }
    program.terminate();
    EXPECT_TRUE(program.waitForFinished(60000)) << programLog();

    // Every reservation the sessions stored is settled exactly once (the last run's at its normal
    // stop, the killed ones' at the next start); nothing is settled twice. A reservation the backend
    // granted while the kill came before the program had it on disk cannot be known to the program:
    // it is left to the backend's lease, and counted.
    QJsonObject state;
    const bool drained = waitUntil([&] {
        state = backend.state();
        QSet<QString> settled;
        for (const QJsonValue &settlement : state.value(QStringLiteral("settlements")).toArray())
            settled.insert(settlement[QStringLiteral("reservationID")].toString());
        return std::all_of(storedReservations.cbegin(), storedReservations.cend(), [&](const QString &id) { return settled.contains(id); });
    }, std::chrono::seconds(20));
    QHash<QString, int> settlementsOf;
    for (const QJsonValue &settlement : state.value(QStringLiteral("settlements")).toArray())
        ++settlementsOf[settlement[QStringLiteral("reservationID")].toString()];
    const QJsonObject reservations = state.value(QStringLiteral("reservations")).toObject();
    int settledOnce = 0, settledTwice = 0, lostWithTheKill = 0, killedRunsSettled = 0;
    for (auto it = reservations.begin(); it != reservations.end(); ++it) {
        const int count = settlementsOf.value(it.key());
        EXPECT_LE(count, 1) << it.key().toStdString();
        const QString run = it.value()[QStringLiteral("recognitionRunID")].toString().toUpper();
        if (storedReservations.contains(it.key()))
            EXPECT_EQ(count, 1) << it.key().toStdString();
        else if (killedRuns.contains(run))
            ++lostWithTheKill;
        settledOnce += count == 1;
        settledTwice += count > 1;
        if (killedRuns.contains(run) && count == 1)
            ++killedRunsSettled;
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - loopStarted).count();
    printf("KILL LOOP: %d kills (%d at random, %d as a save began, %d during a segment roll-over) in %.0f s; "
           "%d recordings checked, %d decoded in full, %.1f s of audio held, largest difference from the time run %.2f s; "
           "%lld reservations, %d settled once, %d settled twice, %d of %lld killed runs settled, "
           "%lld stored by the killed runs' sessions, %d granted but killed before stored; "
           "the machine stood still %d times (longest %.2f s), the wall clock stepped %.2f s in all\n",
           kills, killsAtRandom, killsAtSave, killsAtSegmentEnd, elapsed, recordingsChecked, recordingsDecoded, heldSeconds,
           largestGap, qlonglong(reservations.size()), settledOnce, settledTwice, killedRunsSettled,
           qlonglong(killedRuns.size()), qlonglong(storedReservations.size()), lostWithTheKill,
           m_stallWatch.stallCount(), m_stallWatch.longestStallSeconds(), m_stallWatch.wallStepSeconds());
    fflush(stdout);
    EXPECT_TRUE(drained);
    EXPECT_EQ(kills, rounds);
    if (rounds >= 3) {
        EXPECT_GT(killsAtSave, 0);
        EXPECT_GT(killsAtSegmentEnd, 0);
    }
    EXPECT_EQ(recordingsChecked, 2 * kills);
    EXPECT_EQ(recordingsDecoded, recordingsChecked);
    EXPECT_EQ(settledTwice, 0);
    EXPECT_TRUE(problems.isEmpty()) << problems.join(u'\n').toStdString() << programLog();
}

} // namespace
} // namespace voxlane::test
