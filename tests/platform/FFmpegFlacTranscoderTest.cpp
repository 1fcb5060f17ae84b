/*
 * Checks how an ffmpeg program is looked up and how a WAV is turned into a FLAC with it, with
 * small shell scripts standing where ffmpeg would be. The search test adds scripts to the
 * candidate folders one by one and asks again which path wins. The transcode tests share a fixture
 * that makes a source file and names an output path beside it; their script goes into the
 * fixture's bin folder and its argument log is read back from there. Outcomes are judged by the
 * returned path and cancelled flag, and by what is left on disk.
 */
#include "platform/FFmpegFlacTranscoder.h"

#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace voxlane {
namespace {

// A stand-in ffmpeg: a shell script that logs its arguments, one a line, and then does `body`
// ("$OUT" is its last argument, the output path).
QString fakeFfmpeg(const QString &folder, const QString &body, bool executable = true)
{
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/ffmpeg");
    // The empty loop leaves OUT at the last argument. One two-argument arg() call fills both
    // places, so a place marker inside folder or body is not replaced in turn.
    const QString script = QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"%1/arguments.log\"\n"
                                          "for OUT in \"$@\"; do :; done\n%2\n")
                               .arg(folder, body);
    test::writeFileBytes(path, script.toUtf8());
    // Sets the whole mode, so a script written again over an earlier one gets or loses its execute
    // bit as asked.
    QFile::setPermissions(path, executable ? QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                           : QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return path;
}

TEST(FFmpegSearchTest, CandidatesInOrderFirstExecutableWins)
{
    QTemporaryDir root;
    const QString resources = root.filePath(QStringLiteral("share")), first = root.filePath(QStringLiteral("first")),
                  second = root.filePath(QStringLiteral("second")), onPath = root.filePath(QStringLiteral("path"));
    // The path list has empty entries at its start, middle and end and one relative folder; the
    // candidates expected below keep only the absolute folder.
    FFmpegSearchLocations locations{resources, {first, second}, QStringLiteral(":relative/bin::") + onPath + QStringLiteral(":")};
    EXPECT_EQ(ffmpegCandidatePaths(locations),
              (QStringList{resources + QStringLiteral("/ffmpeg"), first + QStringLiteral("/ffmpeg"),
                           second + QStringLiteral("/ffmpeg"), onPath + QStringLiteral("/ffmpeg")}));
    EXPECT_EQ(ffmpegCandidatePaths({std::nullopt, {}, QStringLiteral(":/usr/bin:")}), QStringList{QStringLiteral("/usr/bin/ffmpeg")});

    // None of the four folders exists yet. The scripts then appear mostly from the last candidate
    // to the first, so each new executable one must take over from the one found before.
    EXPECT_FALSE(ffmpegExecutablePath(locations).has_value());
    fakeFfmpeg(onPath, QStringLiteral("exit 0"));
    EXPECT_EQ(ffmpegExecutablePath(locations), onPath + QStringLiteral("/ffmpeg"));
    fakeFfmpeg(second, QStringLiteral("exit 0"));
    fakeFfmpeg(first, QStringLiteral("exit 0"), false); // not executable: skipped
    EXPECT_EQ(ffmpegExecutablePath(locations), second + QStringLiteral("/ffmpeg"));
    fakeFfmpeg(resources, QStringLiteral("exit 0"));
    EXPECT_EQ(ffmpegExecutablePath(locations), resources + QStringLiteral("/ffmpeg"));

    const FFmpegSearchLocations system = FFmpegSearchLocations::system();
    // Only the fixed folders are compared, as the other locations depend on the machine and its
    // environment.
    EXPECT_EQ(system.fixedFolders, (QStringList{QStringLiteral("/usr/local/bin"), QStringLiteral("/usr/bin")}));
}

class FFmpegTranscodeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        source = folder.filePath(QStringLiteral("0001.wav"));
        output = folder.filePath(QStringLiteral("0001.flac"));
        // No real WAV is needed, since the scripts do not read their input.
        test::writeFileBytes(source, QByteArray(100, 'w'));
        QFile::setPermissions(source, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    QStringList loggedArguments() const
    {
        // The script ends each argument with a newline, so the split leaves an empty last piece,
        // which is skipped. An empty argument would vanish the same way.
        return QString::fromUtf8(test::readFileBytes(folder.filePath(QStringLiteral("bin/arguments.log"))))
            .split(u'\n', Qt::SkipEmptyParts);
    }

    QTemporaryDir folder;
    QString source, output;
};

TEST_F(FFmpegTranscodeTest, RunsTheFixedCommandLineAndTakesANonEmptyOutput)
{
    const QString program = fakeFfmpeg(folder.filePath(QStringLiteral("bin")), QStringLiteral("printf 'fLaC' > \"$OUT\"; exit 0"));
    // An older output is already there: its bytes must be replaced, not taken for the result.
    test::writeFileBytes(output, "stale");
    const auto outcome = FFmpegFlacTranscoder(program).transcodeIfAvailable(source, output);
    EXPECT_EQ(outcome.flacPath, output);
    EXPECT_FALSE(outcome.cancelled);
    EXPECT_EQ(test::readFileBytes(output), QByteArray("fLaC"));
    // The output holds the same audio as the owner-only source, so it must not be readable by
    // others either.
    EXPECT_FALSE(QFile::permissions(output) & (QFileDevice::ReadGroup | QFileDevice::ReadOther));
    // The order counts as well: ffmpeg applies options to the next file named, so those after the
    // source describe the output.
    EXPECT_EQ(loggedArguments(),
              (QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                           QStringLiteral("-nostdin"), QStringLiteral("-y"), QStringLiteral("-i"), source,
                           QStringLiteral("-map"), QStringLiteral("0:a:0"), QStringLiteral("-vn"), QStringLiteral("-ac"),
                           QStringLiteral("1"), QStringLiteral("-ar"), QStringLiteral("16000"), QStringLiteral("-sample_fmt"),
                           QStringLiteral("s16"), QStringLiteral("-c:a"), QStringLiteral("flac"),
                           QStringLiteral("-compression_level"), QStringLiteral("5"), output}));
}

TEST_F(FFmpegTranscodeTest, FailureOrEmptyOutputKeepsTheWav)
{
    struct Case { const char *body; };
    // In turn: a partial file with a failing exit code, an empty file with success, no file with
    // success, and death by a signal. None may leave an output behind or count as cancelled.
    for (const Case &c : {Case{"printf 'partial' > \"$OUT\"; exit 1"}, Case{": > \"$OUT\"; exit 0"}, Case{"exit 0"},
                          Case{"kill -9 $$"}}) {
        const QString program = fakeFfmpeg(folder.filePath(QStringLiteral("bin")), QString::fromLatin1(c.body));
        const auto outcome = FFmpegFlacTranscoder(program).transcodeIfAvailable(source, output);
        EXPECT_FALSE(outcome.flacPath.has_value()) << c.body;
        EXPECT_FALSE(outcome.cancelled) << c.body;
        EXPECT_FALSE(QFileInfo::exists(output)) << c.body;
        EXPECT_TRUE(QFileInfo::exists(source)) << c.body;
    }
    // A program that cannot be started at all ends the same way, without a path.
    EXPECT_FALSE(FFmpegFlacTranscoder(folder.filePath(QStringLiteral("none/ffmpeg"))).transcodeIfAvailable(source, output).flacPath);
}

TEST_F(FFmpegTranscodeTest, AStopTerminatesTheRunningProcess)
{
    const QString pidFile = folder.filePath(QStringLiteral("pid"));
    // exec puts sleep in the shell's place under the same process id, so the id written to the
    // file is that of the process that has to end.
    const QString program = fakeFfmpeg(folder.filePath(QStringLiteral("bin")),
                                       QStringLiteral("echo $$ > '%1'; exec sleep 60").arg(pidFile));
    std::stop_source stop;
    std::jthread stopper([&] {
        // Waits up to 400 times 25 ms, ten seconds, for the id file, so that the stop meets a
        // running process; after that it is requested anyway.
        for (int i = 0; i < 400 && !QFileInfo::exists(pidFile); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    const auto outcome = FFmpegFlacTranscoder(program).transcodeIfAvailable(source, output, stop.get_token());
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_FALSE(outcome.flacPath.has_value());
    // Well below the 60 seconds of the sleep, so a return in time cannot come from the process
    // ending by itself.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    const QByteArray pid = test::readFileBytes(pidFile).trimmed();
    ASSERT_FALSE(pid.isEmpty());
    // An ended process keeps its /proc entry as a zombie, state Z, until its parent collects it;
    // that counts as ended too.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/proc/") + QString::fromLatin1(pid) + QStringLiteral("/cmdline"))
                 && !test::readFileBytes(QStringLiteral("/proc/") + QString::fromLatin1(pid) + QStringLiteral("/stat")).contains(" Z "));

    // A stop before the start launches nothing.
    QFile::remove(pidFile);
    EXPECT_TRUE(FFmpegFlacTranscoder(program).transcodeIfAvailable(source, output, stop.get_token()).cancelled);
    EXPECT_FALSE(QFileInfo::exists(pidFile));
}

} // namespace
} // namespace voxlane
