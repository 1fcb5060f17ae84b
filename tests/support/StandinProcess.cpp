/*
 * Runs a helper server as a child process and learns its port from what it prints. start() builds
 * the command line, launches the program and reads its standard output until the announcement or
 * the deadline; baseUrl() then uses the announced port. stop() ends the child, for callers, for
 * the destructor and after a missing announcement.
 */
#include "StandinProcess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>

namespace voxlane::test {

StandinProcess::~StandinProcess()
{
    stop();
}

bool StandinProcess::start(const QString &program, const QStringList &arguments, int timeoutMilliseconds)
{
    QString executable;
    QStringList args;
    if (program.endsWith(QStringLiteral(".py"))) {
        // Debian's interpreter starts in milliseconds; a version-manager shim earlier in PATH can
        // take seconds under load.
        executable = QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                        : QStringLiteral("python3");
        args << QStringLiteral("-u") << sourcePath(program);
    } else {
        executable = buildPath(program);
    }
    args << arguments;
    // A port named by the caller wins, and a reserved port of 0 adds no option.
    if (!arguments.contains(QStringLiteral("--port")) && m_reserved.port() != 0)
        args << QStringLiteral("--port") << QString::number(m_reserved.port());
    // Keeps standard error out of the lines searched below, so it stays available for the failure
    // message and standardError().
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start(executable, args);
    if (!m_process.waitForStarted(timeoutMilliseconds)) {
        m_error = m_process.errorString();
        return false;
    }
    static const QRegularExpression announce(QStringLiteral("listening on (\\d+)"));
    // Launch and announcement each get the full time-out: with 30000 ms a call may take about 60
    // s.
    QDeadlineTimer deadline(timeoutMilliseconds);
    QByteArray seen;
    while (!deadline.hasExpired()) {
        // Lines already buffered are looked for first, since waiting for new data could then last
        // until the deadline. A failed wait, by time-out or because the child exited, ends the
        // search.
        if (!m_process.canReadLine() && !m_process.waitForReadyRead(int(deadline.remainingTime())))
            break;
        while (m_process.canReadLine()) {
            const QByteArray line = m_process.readLine();
            seen += line;
            const auto match = announce.match(QString::fromUtf8(line));
            if (match.hasMatch()) {
                m_port = quint16(match.captured(1).toUInt());
                return true;
            }
        }
    }
    m_error = QStringLiteral("stand-in did not announce a port: ") + QString::fromUtf8(seen)
              + QString::fromUtf8(m_process.readAllStandardError());
    stop();
    return false;
}

void StandinProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    // Each wait is bounded, so a child that ignores terminate() holds the test for about 6 s at
    // most.
    if (!m_process.waitForFinished(3000)) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

QUrl StandinProcess::baseUrl(const QString &scheme) const
{
    return QUrl(QStringLiteral("%1://127.0.0.1:%2/").arg(scheme).arg(m_port));
}

QByteArray StandinProcess::standardError()
{
    return m_process.readAllStandardError();
}

} // namespace voxlane::test
