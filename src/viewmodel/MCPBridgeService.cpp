#include "MCPBridgeService.h"

#include "model/AtomicFile.h"
#include "model/StoredJson.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QStandardPaths>

namespace voxlane {

namespace {
Q_LOGGING_CATEGORY(mcpLog, "jp.fernhill-studios.voxlane.mcp")
}

// Owns the encoded active session between writes; used on the bridge's thread only.
class MCPBridgeWorker : public QObject
{
    Q_OBJECT

public:
    explicit MCPBridgeWorker(QString snapshotPath) : m_snapshotPath(std::move(snapshotPath)) {}

    QString publish(const MCPAppSnapshot &snapshot, quint64 contentRevision)
    {
        QJsonObject object = snapshot.toJsonWithoutActiveSession();
        if (snapshot.activeSession) {
            const QUuid id = snapshot.activeSession->id;
            if (!m_encodedSession || m_encodedSessionID != id || m_encodedRevision != contentRevision) {
                m_encodedSession = snapshot.activeSession->toJson();
                m_encodedSessionID = id;
                m_encodedRevision = contentRevision;
            }
            object.insert(QStringLiteral("activeSession"), *m_encodedSession);
        }
        const StoredJsonResult json = writeStoredJson(object, StoredJsonStyle::PrettySorted);
        if (!json.ok()) {
            qCWarning(mcpLog) << "snapshot not encoded:" << json.error;
            return json.error;
        }
        const QString error = writeFileAtomically(m_snapshotPath, json.text);
        if (!error.isEmpty())
            qCWarning(mcpLog) << "snapshot not written:" << error;
        return error;
    }

    void clear()
    {
        m_encodedSession.reset();
        m_encodedSessionID = QUuid();
        m_encodedRevision = 0;
        QFile::remove(m_snapshotPath);
    }

private:
    const QString m_snapshotPath;
    std::optional<QJsonObject> m_encodedSession;
    QUuid m_encodedSessionID;
    quint64 m_encodedRevision = 0;
};

MCPBridgeService::MCPBridgeService(const QString &rootDirectory, QObject *parent)
    : QObject(parent), m_rootDirectory(rootDirectory.isEmpty() ? defaultRootDirectory() : rootDirectory)
{
    QDir root(m_rootDirectory);
    root.mkpath(QStringLiteral("commands"));
    root.mkpath(QStringLiteral("responses"));
    m_worker = new MCPBridgeWorker(snapshotFilePath());
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.setObjectName(QStringLiteral("mcp-bridge"));
    m_thread.start();
}

MCPBridgeService::~MCPBridgeService()
{
    m_thread.quit();
    m_thread.wait();
}

QString MCPBridgeService::defaultRootDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Voxlane/MCP");
}

QString MCPBridgeService::snapshotFilePath() const
{
    return m_rootDirectory + QStringLiteral("/snapshot.json");
}

void MCPBridgeService::publishSnapshot(const MCPAppSnapshot &snapshot, quint64 contentRevision)
{
    QMetaObject::invokeMethod(m_worker, [this, worker = m_worker, snapshot, contentRevision] {
        const QString error = worker->publish(snapshot, contentRevision);
        QMetaObject::invokeMethod(this, [this, error] { emit snapshotWritten(error); }, Qt::QueuedConnection);
    }, Qt::QueuedConnection);
}

void MCPBridgeService::clearSnapshot()
{
    QMetaObject::invokeMethod(m_worker, [this, worker = m_worker] {
        worker->clear();
        QMetaObject::invokeMethod(this, [this] { emit snapshotCleared(); }, Qt::QueuedConnection);
    }, Qt::QueuedConnection);
}

} // namespace voxlane

#include "MCPBridgeService.moc"
