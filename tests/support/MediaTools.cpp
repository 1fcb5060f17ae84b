/*
 * Runs outside audio tools for tests and turns their output into JSON, samples or a
 * signal-to-noise figure. The probe and both decoders go through runTool, which blocks until the
 * tool ends and reports failure as a run that is not ok(). The callers turn such a run into an
 * empty result, so a test has to check for emptiness before it compares anything. rewriteWavData
 * starts no tool: it edits the file's bytes in memory and writes them back. No state is kept
 * between calls.
 */
#include "MediaTools.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace voxlane::test {

// The timeout applies to starting and to finishing separately, so a call can block for about twice
// that long. A tool that cannot start or runs too long leaves exitCode at -1 with both outputs
// empty.
ToolRun runTool(const QString &program, const QStringList &arguments, int timeoutMilliseconds)
{
    QProcess process;
    process.start(program, arguments);
    ToolRun run;
    if (!process.waitForStarted(timeoutMilliseconds))
        return run;
    // Closing standard input gives a tool that reads it an end of file instead of letting it wait
    // until the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMilliseconds)) {
        process.kill();
        // Waits for the killed process to end, so that it is reaped before process is destroyed.
        process.waitForFinished();
        return run;
    }
    // exitCode() means nothing after a crash, so a crash becomes -1 and can never pass as ok().
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.standardOutput = process.readAllStandardOutput();
    run.standardError = process.readAllStandardError();
    return run;
}

QJsonObject probeAudioStream(const QString &path)
{
    const ToolRun run = runTool(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                                            QStringLiteral("a:0"), QStringLiteral("-show_streams"),
                                                            QStringLiteral("-show_format"), QStringLiteral("-of"), QStringLiteral("json"), path});
    if (!run.ok())
        return {};
    const QJsonObject root = QJsonDocument::fromJson(run.standardOutput).object();
    const QJsonArray streams = root.value(QStringLiteral("streams")).toArray();
    // ffprobe can succeed on a file without audio and list no streams; that also gives the empty
    // object.
    if (streams.isEmpty())
        return {};
    QJsonObject stream = streams.first().toObject();
    // The container's own fields go under "format", beside the stream's fields, so one object
    // carries both.
    stream.insert(QStringLiteral("format"), root.value(QStringLiteral("format")));
    return stream;
}

namespace {

// Reinterprets raw 16-bit output in the machine's own byte order, which has to be little-endian to
// match what both decoders request. An odd last byte is dropped: 7 bytes give 3 samples.
std::vector<std::int16_t> samplesOf(const QByteArray &bytes)
{
    std::vector<std::int16_t> samples(std::size_t(bytes.size()) / 2);
    std::memcpy(samples.data(), bytes.constData(), samples.size() * 2);
    return samples;
}

} // namespace

std::vector<std::int16_t> decodeWithFfmpeg(const QString &path, int sampleRate, int channels)
{
    const ToolRun run = runTool(QStringLiteral("ffmpeg"),
                                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path, QStringLiteral("-f"),
                                 QStringLiteral("s16le"), QStringLiteral("-ac"), QString::number(channels), QStringLiteral("-ar"),
                                 QString::number(sampleRate), QStringLiteral("-")});
    return run.ok() ? samplesOf(run.standardOutput) : std::vector<std::int16_t>();
}

bool rewriteWavData(const QString &path, qint64 keptDataBytes, const QByteArray &appended)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray bytes = file.readAll();
    file.close();
    // Copies through memcpy because a chunk can start at an offset that is not aligned for a
    // 32-bit read. The caller makes sure that four bytes exist at the offset.
    auto littleEndian32 = [&](qsizetype at) {
        quint32 value = 0;
        std::memcpy(&value, bytes.constData() + at, 4);
        return value;
    };
    auto setLittleEndian32 = [&](qsizetype at, quint32 value) { std::memcpy(bytes.data() + at, &value, 4); };
    if (!bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE")
        return false;
    // Chunks start after the 12 bytes of "RIFF", size and "WAVE". Each has an 8-byte header and a
    // body padded to an even length: a 16-byte body at 12 leads to 36, and a 5-byte body takes 8 +
    // 5 + 1 = 14 bytes.
    qsizetype chunk = 12;
    while (chunk + 8 <= bytes.size() && bytes.mid(chunk, 4) != "data")
        chunk += 8 + qsizetype(littleEndian32(chunk + 4)) + (littleEndian32(chunk + 4) & 1);
    if (chunk + 8 > bytes.size())
        return false;
    const qsizetype dataStart = chunk + 8;
    // The header may state more data than the file holds, so the size is capped at the bytes
    // really there.
    const qsizetype dataSize = std::min<qsizetype>(littleEndian32(chunk + 4), bytes.size() - dataStart);
    const qsizetype kept = keptDataBytes < 0 ? dataSize : std::min<qsizetype>(keptDataBytes, dataSize);
    // Truncating also drops any chunks behind the data, so the data chunk becomes the last one.
    // With data at 44, 1000 bytes kept and 3 appended, the data size is 1003 and the RIFF size
    // 1047 - 8 = 1039.
    bytes.truncate(dataStart + kept);
    bytes.append(appended);
    setLittleEndian32(chunk + 4, quint32(kept + appended.size()));
    setLittleEndian32(4, quint32(bytes.size() - 8));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(bytes) == bytes.size();
}

std::vector<std::int16_t> decodeWithSox(const QString &path, int sampleRate, int channels)
{
    const ToolRun run = runTool(QStringLiteral("sox"), {path, QStringLiteral("-t"), QStringLiteral("raw"), QStringLiteral("-e"),
                                                        QStringLiteral("signed-integer"), QStringLiteral("-b"), QStringLiteral("16"),
                                                        QStringLiteral("-L"), QStringLiteral("-r"), QString::number(sampleRate),
                                                        QStringLiteral("-c"), QString::number(channels), QStringLiteral("-")});
    return run.ok() ? samplesOf(run.standardOutput) : std::vector<std::int16_t>();
}

double signalToNoiseDb(const std::vector<std::int16_t> &reference, const std::vector<std::int16_t> &decoded)
{
    const std::size_t n = std::min(reference.size(), decoded.size());
    double signal = 0, noise = 0;
    for (std::size_t i = 0; i < n; ++i) {
        signal += double(reference[i]) * reference[i];
        const double e = double(reference[i]) - decoded[i];
        noise += e * e;
    }
    // The floor on the noise avoids a division by zero, so identical non-silent signals give a
    // large finite value. A reference of 1000s with every sample off by 10 gives 10 *
    // log10(1000000 / 100) = 40 dB. A silent reference or an empty input gives minus infinity.
    return 10 * std::log10(signal / std::max(noise, 1e-9));
}

} // namespace voxlane::test
