#include "SinkRecording.h"

#include "MediaTools.h"

#include <QThread>

#include <cmath>

#include <signal.h>

namespace voxlane::test {

SinkRecording::SinkRecording() : m_sink(QStringLiteral("voxlane-test-playback"), QStringLiteral("Audio/Sink"), QStringLiteral("FL FR"))
{
    start();
}

bool SinkRecording::start()
{
    if (m_sink.id() == 0 || m_recorder.state() != QProcess::NotRunning)
        return false;
    ++m_count;
    m_recorder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_recorder.start(QStringLiteral("pw-record"),
                     {QStringLiteral("--target"), m_sink.name(), QStringLiteral("-P"), QStringLiteral("{ stream.capture.sink=true }"),
                      QStringLiteral("--rate"), QStringLiteral("48000"), QStringLiteral("--channels"), QStringLiteral("2"),
                      m_dir.filePath(QStringLiteral("recorded-%1.wav").arg(m_count))});
    m_started = m_recorder.waitForStarted(10000);
    // The recorder links to the monitor ports in a moment.
    QThread::msleep(400);
    return m_started;
}

SinkRecording::~SinkRecording()
{
    if (m_recorder.state() != QProcess::NotRunning) {
        m_recorder.kill();
        m_recorder.waitForFinished(5000);
    }
}

std::vector<std::int16_t> SinkRecording::stop()
{
    if (m_recorder.state() == QProcess::NotRunning)
        return {};
    QThread::msleep(300);
    ::kill(pid_t(m_recorder.processId()), SIGINT); // pw-record finishes the file's header
    if (!m_recorder.waitForFinished(10000))
        m_recorder.kill();
    return decodeWithSox(m_dir.filePath(QStringLiteral("recorded-%1.wav").arg(m_count)), 48000, 1);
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

double toneFrequency(const std::vector<std::int16_t> &samples, std::size_t first, std::size_t last, int sampleRate)
{
    std::size_t crossings = 0;
    std::size_t firstCrossing = 0, lastCrossing = 0;
    for (std::size_t i = first + 1; i < last && i < samples.size(); ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            if (crossings == 0)
                firstCrossing = i;
            lastCrossing = i;
            ++crossings;
        }
    }
    if (crossings < 2)
        return 0;
    return double(crossings - 1) * sampleRate / double(lastCrossing - firstCrossing);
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
