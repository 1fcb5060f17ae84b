#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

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

// Runs a PipeWire command-line tool (pw-cli, pw-metadata, pw-dump ...) to the end; its output.
QByteArray runPipeWireTool(const QString &program, const QStringList &arguments, int *exitCode = nullptr);

} // namespace voxlane::test
