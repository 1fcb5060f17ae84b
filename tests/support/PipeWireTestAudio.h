#pragma once

// Waits for what real audio does in real time through EventLoopWait.h's waitUntil.
#include "EventLoopWait.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <memory>

namespace voxlane::test {

// True when XDG_RUNTIME_DIR points at the private runtime folder that scripts/test made, so that
// no test ever talks to a user's real PipeWire daemon.
bool usesPrivatePipeWire();

// A sine tone written as a WAV file with sox, in a folder that lives as long as the object.
class ToneFile
{
public:
    ToneFile(double frequencyHz, double seconds, int sampleRate = 48000, int channels = 2, double amplitude = 0.5);
    QString path() const { return m_path; }
    bool ok() const { return m_ok; }

private:
    QTemporaryDir m_dir;
    QString m_path;
    bool m_ok = false;
};

// pw-play of a file as a stand-in application, stopped (by its own process) on destruction.
class TonePlayer
{
public:
    TonePlayer() = default;
    ~TonePlayer();
    TonePlayer(const TonePlayer &) = delete;
    TonePlayer &operator=(const TonePlayer &) = delete;

    // Plays to a sink (the session manager links the stream). target: a node name; properties:
    // "key=value ..." pairs for the stream, or empty.
    bool start(const QString &file, const QString &target, const QString &properties = {});
    // Plays into the input ports of any node (a virtual source, say), linked by pw-link.
    bool startInto(const QString &file, const QString &nodeName, const QString &properties = {});
    void stop();
    bool running() const { return m_process.state() != QProcess::NotRunning; }

private:
    QProcess m_process;
    static int s_counter;
};

// A null-audio node of our own (a virtual source or sink), created with pw-cli and destroyed with
// the object, so a test does not share its device with tests running beside it.
class VirtualNode
{
public:
    // mediaClass: "Audio/Source/Virtual" or "Audio/Sink"; positions: "MONO", "FL FR" ...
    VirtualNode(const QString &namePrefix, const QString &mediaClass, const QString &positions = QStringLiteral("MONO"),
                const QString &description = {});
    ~VirtualNode();
    VirtualNode(const VirtualNode &) = delete;
    VirtualNode &operator=(const VirtualNode &) = delete;

    QString name() const { return m_name; }
    quint32 id() const { return m_id; } // 0 when it could not be made

private:
    QString m_name;
    quint32 m_id = 0;
};

// The object id of the node with that name, per pw-dump; 0 when there is none.
quint32 pipeWireNodeID(const QString &nodeName);

// Runs a PipeWire command-line tool (pw-cli, pw-metadata, pw-dump ...) to the end; its output.
QByteArray runPipeWireTool(const QString &program, const QStringList &arguments, int *exitCode = nullptr);

} // namespace voxlane::test
