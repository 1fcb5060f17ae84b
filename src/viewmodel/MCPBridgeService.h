#pragma once

#include "MCPSnapshot.h"

#include <QObject>
#include <QString>
#include <QThread>

#include <optional>

namespace voxlane {

class MCPBridgeWorker;

// The local bridge folder through which AI assistants read the application's state:
// <data folder>/Voxlane/MCP/ with "commands/", "responses/" and the published "snapshot.json".
// This class publishes and clears the snapshot; reading and answering commands is added by the
// command bridge.
//
// Writes happen in order on the bridge's own thread ("mcp-bridge"), each through the atomic file
// writer; a later snapshot always follows an earlier one. The active session's JSON is encoded
// again only when its ID or the content revision differs from the last one encoded.
//
// Threads: create, call and destroy it on one thread (the main thread in the program). The calls
// return at once; destroying the service finishes the writes already handed over.
class MCPBridgeService : public QObject
{
    Q_OBJECT

public:
    // The root folder: <GenericDataLocation>/Voxlane/MCP by default. Creates "commands" and
    // "responses" below it (a failure shows when the bridge is used).
    explicit MCPBridgeService(const QString &rootDirectory = {}, QObject *parent = nullptr);
    ~MCPBridgeService() override;

    static QString defaultRootDirectory();
    QString rootDirectory() const { return m_rootDirectory; }
    QString snapshotFilePath() const;

    void publishSnapshot(const MCPAppSnapshot &snapshot, quint64 contentRevision);
    // Forgets the encoded session and removes "snapshot.json".
    void clearSnapshot();

signals:
    // On the caller's thread after each write or removal; an empty error means it worked.
    void snapshotWritten(const QString &error);
    void snapshotCleared();

private:
    QString m_rootDirectory;
    QThread m_thread;
    MCPBridgeWorker *m_worker = nullptr; // lives on m_thread
};

} // namespace voxlane
