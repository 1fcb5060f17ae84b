#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace voxlane::test {

struct ToolRun
{
    int exitCode = -1;
    QByteArray standardOutput;
    QByteArray standardError;
    bool ok() const { return exitCode == 0; }
};

// Runs a command-line tool (ffmpeg, ffprobe, sox) to completion with QProcess.
ToolRun runTool(const QString &program, const QStringList &arguments, int timeoutMilliseconds = 60000);

// ffprobe's description of the first audio stream of a file (codec_name, sample_rate, channels,
// block_align, duration, ...), or an empty object when ffprobe cannot read it.
QJsonObject probeAudioStream(const QString &path);
// The file decoded by ffmpeg to signed 16-bit samples at the given rate and channel count
// (interleaved). Empty when ffmpeg fails.
std::vector<std::int16_t> decodeWithFfmpeg(const QString &path, int sampleRate = 16000, int channels = 1);
// The same with sox.
std::vector<std::int16_t> decodeWithSox(const QString &path, int sampleRate = 16000, int channels = 1);

// Rewrites the data chunk of a WAV file in place: keeps its first keptDataBytes bytes (all when
// negative), appends `appended`, and states the new size in the header, as a writer that stopped
// in the middle of a frame leaves it. False when the file is no WAV with a data chunk.
bool rewriteWavData(const QString &path, qint64 keptDataBytes, const QByteArray &appended);

// 10·log10(signal energy / error energy) between a reference and a decoded copy, over the common
// length.
double signalToNoiseDb(const std::vector<std::int16_t> &reference, const std::vector<std::int16_t> &decoded);

} // namespace voxlane::test
