#include "SinkRecording.h"

#include "MediaTools.h"

#include <QRegularExpression>
#include <QThread>
#include <QUuid>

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
    for (int attempt = 0; attempt < 100 && m_sinkID == 0; ++attempt) {
        const ToolRun info = runTool(QStringLiteral("pw-cli"), {QStringLiteral("info"), m_sinkName}, 10000);
        const QRegularExpressionMatch match = idLine.match(QString::fromUtf8(info.standardOutput));
        if (match.hasMatch())
            m_sinkID = match.captured(1).toUInt();
        else
            QThread::msleep(50);
    }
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
    // The recorder's stream links to the sink's monitor in a moment.
    QThread::msleep(400);
    return true;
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
