#include "SinkRecording.h"

#include "EventLoopWait.h"
#include "MediaTools.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>
#include <cmath>

#include <signal.h>

namespace voxlane::test {

SinkRecording::SinkRecording()
{
    m_sinkName = QStringLiteral("voxlane-test-playback-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
    const QString props = QStringLiteral("{ factory.name=support.null-audio-sink node.name=%1 media.class=Audio/Sink "
                                         "object.linger=true audio.position=[FL FR] session.suspend-timeout-seconds=0 }")
                              .arg(m_sinkName);
    runTool(QStringLiteral("pw-cli"), {QStringLiteral("create-node"), QStringLiteral("adapter"), props}, 20000);
    const QRegularExpression idLine(QStringLiteral("^\\s*id: (\\d+)"), QRegularExpression::MultilineOption);
    waitUntil([&] {
        const ToolRun info = runTool(QStringLiteral("pw-cli"), {QStringLiteral("info"), m_sinkName}, 10000);
        const QRegularExpressionMatch match = idLine.match(QString::fromUtf8(info.standardOutput));
        if (match.hasMatch())
            m_sinkID = match.captured(1).toUInt();
        return m_sinkID != 0;
    });
    start();
}

bool SinkRecording::start()
{
    if (m_sinkID == 0 || m_recorder.state() != QProcess::NotRunning)
        return false;
    ++m_count;
    m_recorder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_recorder.start(QStringLiteral("pw-record"),
                     {QStringLiteral("--target"), m_sinkName, QStringLiteral("-P"), QStringLiteral("{ stream.capture.sink=true }"),
                      QStringLiteral("--rate"), QStringLiteral("48000"), QStringLiteral("--channels"), QStringLiteral("2"),
                      m_dir.filePath(QStringLiteral("recorded-%1.wav").arg(m_count))});
    m_started = m_recorder.waitForStarted(10000);
    if (!m_started)
        return false;
    // The recorder's stream links to the sink's monitor in a moment: recording has begun once the
    // file holds audio beyond its header (the sink never suspends, so its monitor always runs).
    const qint64 begun = recordedBytes() + bytesOf(std::chrono::milliseconds(50));
    m_started = waitUntil([&] { return recordedBytes() >= begun; });
    return m_started;
}

QString SinkRecording::currentFile() const
{
    return m_dir.filePath(QStringLiteral("recorded-%1.wav").arg(m_count));
}

qint64 SinkRecording::recordedBytes() const
{
    return QFileInfo(currentFile()).size();
}

qint64 SinkRecording::bytesOf(std::chrono::milliseconds span)
{
    return qint64(48) * span.count() * 2 * 2; // 48 kHz, two channels of 16 bits
}

SinkRecording::~SinkRecording()
{
    if (m_recorder.state() != QProcess::NotRunning) {
        m_recorder.kill();
        m_recorder.waitForFinished(5000);
    }
    if (m_sinkID != 0)
        runTool(QStringLiteral("pw-cli"), {QStringLiteral("destroy"), QString::number(m_sinkID)}, 10000);
}

std::vector<std::int16_t> SinkRecording::stop(int channels)
{
    if (m_recorder.state() == QProcess::NotRunning)
        return {};
    // What was played last is still on its way through the graph: wait until another 300 ms of the
    // sink's output has reached the file, counted in its bytes.
    const qint64 wanted = recordedBytes() + bytesOf(std::chrono::milliseconds(300));
    waitUntil([&] { return recordedBytes() >= wanted; });
    ::kill(pid_t(m_recorder.processId()), SIGINT); // pw-record finishes the file's header
    if (!m_recorder.waitForFinished(10000))
        m_recorder.kill();
    return decodeWithSox(currentFile(), 48000, channels);
}

SignalSpan signalSpan(const std::vector<std::int16_t> &samples, int threshold)
{
    SignalSpan span;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(int(samples[i])) >= threshold) {
            if (span.first == span.last)
                span.first = i;
            span.last = i + 1;
        }
    }
    return span;
}

namespace {

// The periods between the upward zero crossings within [first, last), each crossing placed
// between its two samples, and their median. Only the steep crossings of a tone count: the decoder
// dithers silence into noise of a unit or two, which crosses zero all the time.
std::pair<std::vector<double>, double> tonePeriods(const std::vector<std::int16_t> &samples, std::size_t first, std::size_t last)
{
    constexpr int kToneStep = 64; // a tone of a tenth of full scale rises by about 190 a sample at 440 Hz
    std::vector<double> crossings;
    for (std::size_t i = first + 1; i < last && i < samples.size(); ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0 && samples[i] - samples[i - 1] >= kToneStep)
            crossings.push_back(double(i - 1) + double(samples[i - 1]) / double(samples[i - 1] - samples[i]));
    }
    std::vector<double> periods;
    for (std::size_t i = 1; i < crossings.size(); ++i)
        periods.push_back(crossings[i] - crossings[i - 1]);
    if (periods.empty())
        return {periods, 0};
    std::vector<double> sorted = periods;
    std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() / 2), sorted.end());
    return {periods, sorted[sorted.size() / 2]};
}

bool isWhole(double period, double median)
{
    return std::abs(period - median) <= 0.05 * median;
}

} // namespace

double toneFrequency(const std::vector<std::int16_t> &samples, std::size_t first, std::size_t last, int sampleRate)
{
    const auto [periods, median] = tonePeriods(samples, first, last);
    double sum = 0;
    std::size_t kept = 0;
    for (const double period : periods) {
        if (isWhole(period, median)) {
            sum += period;
            ++kept;
        }
    }
    return kept < 2 ? 0 : double(kept) * sampleRate / sum;
}

std::size_t toneBreaks(const std::vector<std::int16_t> &samples, std::size_t first, std::size_t last)
{
    const auto [periods, median] = tonePeriods(samples, first, last);
    return std::size_t(std::count_if(periods.begin(), periods.end(), [median](double period) { return !isWhole(period, median); }));
}

double rootMeanSquare(const std::vector<std::int16_t> &samples, std::size_t first, std::size_t last)
{
    double sum = 0;
    std::size_t count = 0;
    for (std::size_t i = first; i < last && i < samples.size(); ++i, ++count)
        sum += double(samples[i]) * samples[i];
    return count ? std::sqrt(sum / double(count)) : 0;
}

} // namespace voxlane::test
