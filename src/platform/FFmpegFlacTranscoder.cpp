/*
 * Finds an ffmpeg program, runs it as a child process to make a mono 16 kHz FLAC file, and reports
 * whether a usable file came out. The search builds an ordered list of candidate paths and takes
 * the first that is an executable file. transcodeIfAvailable() then waits for the process in short
 * slices, looking for a stop request between them. Its outcome has three forms: a path, a
 * cancellation, or neither, which tells the caller to keep the source.
 */
#include "FFmpegFlacTranscoder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace voxlane {

namespace {

// How often a waiting transcoding looks for a stop request.
constexpr int kStopPollMilliseconds = 50;
// How long a terminated ffmpeg may take to end before it is killed.
constexpr int kTerminateGraceSlices = 100;

} // namespace

FFmpegSearchLocations FFmpegSearchLocations::system()
{
    FFmpegSearchLocations locations;
    // applicationDirPath() needs an application object; without one the resource folder stays
    // unset and is left out of the search. A program in /opt/demo/bin gives
    // /opt/demo/share/voxlane.
    if (QCoreApplication::instance()) {
        locations.resourceFolder =
            QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/voxlane"));
    }
    locations.fixedFolders = {QStringLiteral("/usr/local/bin"), QStringLiteral("/usr/bin")};
    locations.pathVariable = qEnvironmentVariable("PATH");
    return locations;
}

QStringList ffmpegCandidatePaths(const FFmpegSearchLocations &locations)
{
    QStringList candidates;
    if (locations.resourceFolder && !locations.resourceFolder->isEmpty())
        candidates.append(*locations.resourceFolder + QStringLiteral("/ffmpeg"));
    for (const QString &folder : locations.fixedFolders)
        candidates.append(folder + QStringLiteral("/ffmpeg"));
    // A relative entry would make the program's choice depend on the current folder: only
    // absolute folders are searched.
    for (const QString &folder : locations.pathVariable.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        // With PATH "/opt/a/::bin", the empty entry is skipped, "bin" is dropped as relative, and
        // "/opt/a/ffmpeg" is added. A folder that is also a fixed one is listed twice, which does
        // not change the first match.
        if (QDir::isAbsolutePath(folder))
            candidates.append(QDir::cleanPath(folder) + QStringLiteral("/ffmpeg"));
    }
    return candidates;
}

std::optional<QString> ffmpegExecutablePath(const FFmpegSearchLocations &locations)
{
    for (const QString &candidate : ffmpegCandidatePaths(locations)) {
        const QFileInfo info(candidate);
        // A folder named ffmpeg can count as executable too, so isFile() is needed to rule it out.
        if (info.isFile() && info.isExecutable())
            return candidate;
    }
    return std::nullopt;
}

QStringList ffmpegArguments(const QString &sourcePath, const QString &outputPath)
{
    // Each element reaches ffmpeg as one argument with no shell between, so paths with spaces need
    // no quoting. Order matters: the options after the source path apply to the output, which must
    // come last.
    return {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
            QStringLiteral("-nostdin"),     QStringLiteral("-y"),        QStringLiteral("-i"),
            sourcePath,                     QStringLiteral("-map"),      QStringLiteral("0:a:0"),
            QStringLiteral("-vn"),          QStringLiteral("-ac"),       QStringLiteral("1"),
            QStringLiteral("-ar"),          QStringLiteral("16000"),     QStringLiteral("-sample_fmt"),
            QStringLiteral("s16"),          QStringLiteral("-c:a"),      QStringLiteral("flac"),
            QStringLiteral("-compression_level"), QStringLiteral("5"),   outputPath};
}

FFmpegFlacTranscoder::FFmpegFlacTranscoder(std::optional<QString> executable) : m_executable(std::move(executable)) {}

FFmpegFlacTranscoder::Outcome FFmpegFlacTranscoder::transcodeIfAvailable(const QString &sourcePath,
                                                                         const QString &outputPath,
                                                                         std::stop_token stop) const
{
    if (stop.stop_requested())
        return {std::nullopt, true};
    // Without a given program the search is repeated on each call, so an ffmpeg installed
    // meanwhile is found.
    const std::optional<QString> executable = m_executable ? m_executable : ffmpegExecutablePath();
    if (!executable)
        return {};
    // A file left from an earlier run must not pass the size test below as this run's result.
    QFile::remove(outputPath);

    // The process lives on this thread and is waited for here in slices, so a stop request is
    // seen within one slice and the process is terminated from the thread that owns it.
    QProcess process;
    process.setProgram(*executable);
    process.setArguments(ffmpegArguments(sourcePath, outputPath));
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start();
    bool succeeded = false;
    bool cancelled = false;
    // When the process cannot start, `succeeded` stays false and the code goes on to the clean-up
    // at the end.
    if (process.waitForStarted()) {
        int slicesSinceTermination = 0;
        // waitForFinished() returns false on a timeout but also when the process is no longer
        // running; the state test keeps the second case from looping forever.
        while (!process.waitForFinished(kStopPollMilliseconds)) {
            if (process.state() == QProcess::NotRunning)
                break;
            // Asks once for a normal end, then keeps waiting. After 100 more slices of 50 ms,
            // about 5 seconds, the process is killed; the == makes that happen once.
            if (stop.stop_requested() && !cancelled) {
                cancelled = true;
                process.terminate();
            } else if (cancelled && ++slicesSinceTermination == kTerminateGraceSlices) {
                process.kill();
            }
        }
        // The exit code means something only after a normal exit, so the exit status is tested
        // first.
        succeeded = !cancelled && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }
    // Also catches a stop that came after the last slice: even a finished file is then reported as
    // cancelled and left in place for the caller.
    if (cancelled || stop.stop_requested())
        return {std::nullopt, true};

    const QFileInfo output(outputPath);
    if (succeeded && output.isFile() && output.size() > 0) {
        QFile::setPermissions(outputPath, QFile::permissions(sourcePath));
        return {outputPath, false};
    }
    // Reached after a failed start, a bad exit or an empty output; removes whatever partial file
    // ffmpeg left.
    QFile::remove(outputPath);
    return {};
}

} // namespace voxlane
