#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <stop_token>

namespace voxlane {

// Where the ffmpeg program is looked for, in this order: our own resource folder (when there is
// one), the fixed folders, then every absolute entry of PATH. The first candidate that is an
// executable file wins.
struct FFmpegSearchLocations {
    std::optional<QString> resourceFolder;
    QStringList fixedFolders;
    QString pathVariable;

    // The program's: "<executable's folder>/../share/voxlane" (when an application object exists),
    // "/usr/local/bin", "/usr/bin", then the process's PATH.
    static FFmpegSearchLocations system();
};

// The candidate paths of the search, in order (nothing is tested).
QStringList ffmpegCandidatePaths(const FFmpegSearchLocations &locations);
// The first candidate that is an executable file, or none.
std::optional<QString> ffmpegExecutablePath(const FFmpegSearchLocations &locations = FFmpegSearchLocations::system());
// The 21 arguments: first audio stream only, no video, mono, 16 kHz, signed 16-bit, FLAC at
// compression level 5, overwriting the output, no console input, only errors logged.
QStringList ffmpegArguments(const QString &sourcePath, const QString &outputPath);

// Turns a WAV file into FLAC through the external ffmpeg program when it can be found. ffmpeg is an
// outside program that we only start as a child process: nothing it prints is read (its output and
// error streams go to the null device), only its exit status and the size of what it wrote count.
//
// Threads: transcodeIfAvailable blocks until ffmpeg has ended; run it on a worker. A stop request
// terminates the running process.
class FFmpegFlacTranscoder
{
public:
    // executable: the program to run; none: searched with FFmpegSearchLocations::system() per call.
    explicit FFmpegFlacTranscoder(std::optional<QString> executable = std::nullopt);

    struct Outcome {
        std::optional<QString> flacPath; // set when a usable FLAC file was made ("audio/flac")
        bool cancelled = false;          // a stop was requested; any output is the caller's to remove
    };

    // Nothing (keep the WAV) when ffmpeg is absent, cannot be started, exits other than with 0 or
    // leaves an empty or unreadable output; such an output is removed. The made file is given the
    // permissions of the source file.
    Outcome transcodeIfAvailable(const QString &sourcePath, const QString &outputPath, std::stop_token stop = {}) const;

private:
    std::optional<QString> m_executable;
};

} // namespace voxlane
