/*
 * Builds the audio side of PipeWire tests from command-line tools: tones made by sox, playback by
 * pw-play, and nodes and links made with pw-cli and pw-link. The helpers block on these processes
 * and poll for nodes and ports, because those appear some time after the command that causes them.
 * A VirtualNode has to exist before TonePlayer::startInto plays into it, and has to outlive that
 * playback. Players and nodes clean up in their destructors.
 */
#include "PipeWireTestAudio.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>
#include <QThread>

namespace voxlane::test {

bool usesPrivatePipeWire()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return runtime.startsWith(QDir::tempPath() + QStringLiteral("/voxlane-runtime."));
}

// The -n option gives sox no input file, so the synth effect alone produces the tone, which vol
// then scales to the amplitude.
ToneFile::ToneFile(double frequencyHz, double seconds, int sampleRate, int channels, double amplitude)
{
    m_path = m_dir.filePath(QStringLiteral("tone.wav"));
    QProcess sox;
    sox.start(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QString::number(sampleRate),
                                      QStringLiteral("-c"), QString::number(channels), QStringLiteral("-b"),
                                      QStringLiteral("16"), m_path, QStringLiteral("synth"), QString::number(seconds),
                                      QStringLiteral("sine"), QString::number(frequencyHz), QStringLiteral("vol"),
                                      QString::number(amplitude)});
    // waitForFinished is also false when sox could not be started, so the exit code is read only
    // after a real finish.
    m_ok = sox.waitForFinished(30000) && sox.exitStatus() == QProcess::NormalExit && sox.exitCode() == 0;
}

TonePlayer::~TonePlayer()
{
    stop();
}

int TonePlayer::s_counter = 0;

// A true result means that pw-play has started, not that its stream is linked or audible yet.
bool TonePlayer::start(const QString &file, const QString &target, const QString &properties)
{
    QStringList arguments{QStringLiteral("--target"), target};
    if (!properties.isEmpty())
        arguments << QStringLiteral("-P") << QStringLiteral("{ %1 }").arg(properties);
    arguments << file;
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral("pw-play"), arguments);
    return m_process.waitForStarted(10000);
}

bool TonePlayer::startInto(const QString &file, const QString &nodeName, const QString &properties)
{
    // The process id and the counter keep the node name unique among players here and in tests
    // running alongside, so the port search below finds this stream only.
    const QString name = QStringLiteral("voxlane-test-tone-%1-%2").arg(QCoreApplication::applicationPid()).arg(++s_counter);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Autoconnect is off so that the session manager does not link the stream to a default sink;
    // the links made below are then its only ones.
    m_process.start(QStringLiteral("pw-play"), {QStringLiteral("-P"),
                                                QStringLiteral("{ node.autoconnect=false node.name=%1 %2 }").arg(name, properties),
                                                file});
    if (!m_process.waitForStarted(10000))
        return false;
    auto portsOf = [](const QString &listFlag, const QString &node) {
        QStringList ports;
        const auto lines = QString::fromUtf8(runPipeWireTool(QStringLiteral("pw-link"), {listFlag})).split(QLatin1Char('\n'));
        for (const QString &line : lines) {
            // pw-link lists ports as node:port. Including the colon keeps a node "mic" from
            // matching the ports of "mic-2".
            if (line.startsWith(node + QLatin1Char(':')))
                ports << line.trimmed();
        }
        return ports;
    };
    QStringList outputs;
    // The stream's ports appear only once pw-play has connected to the daemon, so this asks up to
    // 500 times with 10 ms pauses.
    for (int attempt = 0; attempt < 500 && outputs.isEmpty(); ++attempt) {
        outputs = portsOf(QStringLiteral("-o"), name);
        if (outputs.isEmpty())
            QThread::msleep(10);
    }
    // The target's ports are read once, without polling, so the node must be ready before the
    // call.
    const QStringList inputs = portsOf(QStringLiteral("-i"), nodeName);
    if (outputs.isEmpty() || inputs.isEmpty())
        return false;
    for (int i = 0; i < outputs.size(); ++i) {
        // Equal port counts are paired by index, left to left and right to right. Otherwise each
        // output goes to every input: a mono tone reaches both sides of a stereo node, and a
        // stereo tone is mixed into a mono one.
        const QStringList targets = outputs.size() == inputs.size() ? QStringList{inputs[i]} : inputs;
        for (const QString &input : targets) {
            int exitCode = 0;
            runPipeWireTool(QStringLiteral("pw-link"), {outputs[i], input}, &exitCode);
            // The player keeps running after a failed link, until stop() or the destructor ends
            // it.
            if (exitCode != 0)
                return false;
        }
    }
    return true;
}

void TonePlayer::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Asks politely first and kills only after five seconds without an exit.
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

VirtualNode::VirtualNode(const QString &namePrefix, const QString &mediaClass, const QString &positions,
                         const QString &description)
{
    // Twelve hex digits of a random UUID set the node apart from those of other tests using the
    // same prefix.
    m_name = namePrefix + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::Id128).left(12);
    // No suspend timer: WirePlumber 0.4.13 crashes when a device node that went idle is destroyed
    // before its suspend timeout fires.
    QString props = QStringLiteral("{ factory.name=support.null-audio-sink node.name=%1 media.class=%2 "
                                   "object.linger=true audio.position=[%3] session.suspend-timeout-seconds=0 ")
                        .arg(m_name, mediaClass, positions);
    if (!description.isEmpty())
        props += QStringLiteral("node.description=\"%1\" ").arg(description);
    props += QLatin1Char('}');
    // The node lives on after pw-cli exits because of object.linger, which is why the destructor
    // must destroy it explicitly.
    runPipeWireTool(QStringLiteral("pw-cli"), {QStringLiteral("create-node"), QStringLiteral("adapter"), props});
    // The node is looked up by name until it shows in the dump, up to 200 times with 10 ms pauses.
    // If it never does, m_id stays 0 and the destructor has nothing to destroy.
    for (int attempt = 0; attempt < 200 && m_id == 0; ++attempt) {
        m_id = pipeWireNodeID(m_name);
        if (m_id == 0)
            QThread::msleep(10);
    }
}

VirtualNode::~VirtualNode()
{
    if (m_id != 0)
        runPipeWireTool(QStringLiteral("pw-cli"), {QStringLiteral("destroy"), QString::number(m_id)});
}

quint32 pipeWireNodeID(const QString &nodeName)
{
    // pw-dump can come back empty when objects vanish while it reads: ask again.
    QJsonArray objects;
    for (int attempt = 0; attempt < 5 && objects.isEmpty(); ++attempt)
        objects = QJsonDocument::fromJson(runPipeWireTool(QStringLiteral("pw-dump"), {})).array();
    for (const auto &value : objects) {
        const QJsonObject object = value.toObject();
        // A missing info or props object reads as an empty string and so does not match a real
        // name. The first node with the name wins.
        if (object[QStringLiteral("type")].toString() == QStringLiteral("PipeWire:Interface:Node")
            && object[QStringLiteral("info")][QStringLiteral("props")][QStringLiteral("node.name")].toString() == nodeName)
            return quint32(object[QStringLiteral("id")].toInteger());
    }
    return 0;
}

QByteArray runPipeWireTool(const QString &program, const QStringList &arguments, int *exitCode)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(30000);
    // A crash is reported as -1, which callers tell from success by comparing with 0.
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return process.readAllStandardOutput();
}

} // namespace voxlane::test
