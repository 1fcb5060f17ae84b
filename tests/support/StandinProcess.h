#pragma once

#include "ReservedPort.h"
#include "TestPaths.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace voxlane::test {

// Starts one of the stand-in servers of tools/ on a free loopback port and stops it on destruction.
// The stand-in announces itself with a first line "listening on PORT" on standard output.
// The port stays this object's for its whole life (ReservedPort): once stopped, the stand-in's
// address refuses connections until the test ends, and a stand-in started again listens there
// again, whatever other tests running beside this one start meanwhile.
class StandinProcess
{
public:
    StandinProcess() = default;
    ~StandinProcess();
    StandinProcess(const StandinProcess &) = delete;
    StandinProcess &operator=(const StandinProcess &) = delete;

    // program: a path relative to the source folder (a .py file runs under python3) or to the build
    // folder (anything else). It is given "--port" and the reserved port unless `arguments` name a
    // port. Returns false, with errorText(), when it did not announce a port in time.
    bool start(const QString &program, const QStringList &arguments = {}, int timeoutMilliseconds = 30000);
    void stop();

    quint16 port() const { return m_port; }
    QUrl baseUrl(const QString &scheme = QStringLiteral("http")) const;
    QString errorText() const { return m_error; }
    QByteArray standardError();

private:
    ReservedPort m_reserved;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
};

} // namespace voxlane::test
