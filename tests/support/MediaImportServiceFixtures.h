#pragma once

// Media files for the import, streaming and export tests, made with the ffmpeg command line in a
// temporary folder.

#include "MediaTools.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace voxlane::test {

// Runs ffmpeg quietly with the given arguments, overwriting the output; fails the test on error.
inline bool makeWithFfmpeg(const QStringList &arguments)
{
    const ToolRun run = runTool(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")} + arguments);
    EXPECT_TRUE(run.ok()) << run.standardError.toStdString();
    return run.ok();
}

// A video with a 440 Hz tone: MPEG-4 video and AAC audio (44.1 kHz stereo) in an MP4.
inline bool makeToneVideo(const QString &path, double seconds)
{
    return makeWithFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                           QStringLiteral("testsrc=size=160x120:rate=10:duration=%1").arg(seconds),
                           QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                           QStringLiteral("sine=frequency=440:sample_rate=44100:duration=%1").arg(seconds),
                           QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:v"), QStringLiteral("mpeg4"),
                           QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-shortest"), path});
}

// A video without any audio.
inline bool makeSilentVideo(const QString &path, double seconds)
{
    return makeWithFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                           QStringLiteral("testsrc=size=160x120:rate=10:duration=%1").arg(seconds),
                           QStringLiteral("-c:v"), QStringLiteral("mpeg4"), path});
}

// An audio file (format from the extension) holding a tone at the given rate and channel count.
inline bool makeToneAudio(const QString &path, double seconds, int sampleRate = 48000, int channels = 2,
                          int frequency = 440)
{
    return makeWithFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                           QStringLiteral("sine=frequency=%1:sample_rate=%2:duration=%3").arg(frequency).arg(sampleRate).arg(seconds),
                           QStringLiteral("-ac"), QString::number(channels), path});
}

// A 16 kHz mono 16-bit WAV holding exactly these samples.
inline bool writePcm16Wav(const QString &path, const std::vector<std::int16_t> &samples)
{
    const QString raw = path + QStringLiteral(".raw");
    QFile file(raw);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(reinterpret_cast<const char *>(samples.data()), qint64(samples.size() * 2));
    file.close();
    const bool ok = makeWithFfmpeg({QStringLiteral("-f"), QStringLiteral("s16le"), QStringLiteral("-ar"), QStringLiteral("16000"),
                                    QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-i"), raw,
                                    QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"), path});
    QFile::remove(raw);
    return ok;
}

// Every file below a folder (relative paths), sorted.
inline QStringList filesBelow(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

inline std::vector<std::int16_t> sineSamples(int count, double frequency, double amplitude, int sampleRate = 16000)
{
    std::vector<std::int16_t> samples(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        samples[std::size_t(i)] = std::int16_t(std::lround(amplitude * 32767.0 * std::sin(2 * M_PI * frequency * i / sampleRate)));
    return samples;
}

// Root-mean-square of samples [from, to), scaled to 0...1.
inline double rmsOf(const std::vector<std::int16_t> &samples, std::size_t from, std::size_t to)
{
    to = std::min(to, samples.size());
    if (from >= to)
        return 0;
    double sum = 0;
    for (std::size_t i = from; i < to; ++i)
        sum += double(samples[i]) * double(samples[i]);
    return std::sqrt(sum / double(to - from)) / 32768.0;
}

} // namespace voxlane::test
