#pragma once

// Damaged media files for the reading and import tests: four 4-second files made with ffmpeg (a
// WAV, an MP3, an M4A and an MP4 with video), and seeded mutations of their bytes, so that a
// corpus of damaged files is made again the same way in every run without storing any of it.

#include "MediaTools.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <random>

namespace voxlane::test {

enum class DamagedMediaFormat { wav, mp3, m4a, mp4 };

inline const char *damagedMediaExtension(DamagedMediaFormat format)
{
    switch (format) {
    case DamagedMediaFormat::wav: return "wav";
    case DamagedMediaFormat::mp3: return "mp3";
    case DamagedMediaFormat::m4a: return "m4a";
    case DamagedMediaFormat::mp4: return "mp4";
    }
    return "";
}

// Makes the undamaged 4-second file of a format at `path` (bit-exact output, so the same bytes
// in every run of one ffmpeg).
inline bool makeUndamagedMedia(DamagedMediaFormat format, const QString &path)
{
    QStringList arguments{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")};
    if (format == DamagedMediaFormat::mp4)
        arguments << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
                  << QStringLiteral("testsrc=size=96x64:rate=5:duration=4");
    arguments << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
              << QStringLiteral("sine=frequency=440:sample_rate=44100:duration=4") << QStringLiteral("-ac") << QStringLiteral("2");
    switch (format) {
    case DamagedMediaFormat::wav: break;
    case DamagedMediaFormat::mp3: arguments << QStringLiteral("-c:a") << QStringLiteral("libmp3lame") << QStringLiteral("-b:a") << QStringLiteral("64k"); break;
    case DamagedMediaFormat::m4a: arguments << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-b:a") << QStringLiteral("64k"); break;
    case DamagedMediaFormat::mp4:
        // The video encoder cuts a picture into one slice per thread, and by default it takes a thread
        // per core: a fixed count keeps the file's bytes, and so what a seed damages, the same on
        // every machine (on 2 cores a seeded file decoded in part). Four is what more cores gave.
        arguments << QStringLiteral("-c:v") << QStringLiteral("mpeg4") << QStringLiteral("-threads") << QStringLiteral("4")
                  << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-b:a") << QStringLiteral("64k")
                  << QStringLiteral("-shortest");
        break;
    }
    arguments << QStringLiteral("-fflags") << QStringLiteral("+bitexact") << QStringLiteral("-flags") << QStringLiteral("+bitexact")
              << path;
    return runTool(QStringLiteral("ffmpeg"), arguments).ok();
}

// The bytes of a file damaged by seed: a few bytes changed at random places, a run of bytes
// overwritten with noise or zeros, or bytes changed in the first kilobyte where the headers are.
inline QByteArray damagedMediaBytes(QByteArray bytes, unsigned seed)
{
    if (bytes.isEmpty())
        return bytes;
    std::mt19937 random(seed);
    auto below = [&](qsizetype limit) { return qsizetype(std::uniform_int_distribution<qint64>(0, std::max<qint64>(limit, 1) - 1)(random)); };
    auto byte = [&] { return char(std::uniform_int_distribution<int>(0, 255)(random)); };
    switch (seed % 4) {
    case 0: // a few bytes anywhere
        for (int i = 0, count = 1 + int(below(8)); i < count; ++i)
            bytes[below(bytes.size())] = byte();
        break;
    case 1: { // a run of noise
        const qsizetype length = 16 + below(512), at = below(bytes.size());
        for (qsizetype i = at; i < std::min(bytes.size(), at + length); ++i)
            bytes[i] = byte();
        break;
    }
    case 2: { // a run of zeros
        const qsizetype length = 16 + below(2048), at = below(bytes.size());
        for (qsizetype i = at; i < std::min(bytes.size(), at + length); ++i)
            bytes[i] = '\0';
        break;
    }
    default: // the headers
        for (int i = 0, count = 1 + int(below(4)); i < count; ++i)
            bytes[below(std::min<qsizetype>(bytes.size(), 1024))] = byte();
        break;
    }
    return bytes;
}

inline bool writeDamagedMedia(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace voxlane::test
