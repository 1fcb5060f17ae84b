#pragma once

#include "MCPBridgeMessages.h"
#include "MCPSnapshot.h"

#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <QString>
#include <QThread>

namespace voxlane {

class Clock;
class MCPBridgeWorker;

// The local folder through which an MCP server (a separate program an AI assistant's client
// starts) watches the application and asks it to act: <data folder>/Voxlane/MCP/ holds
//   "token"          the bridge token (UTF-8, taken verbatim); made once, kept while non-empty;
//   "snapshot.json"  the application's state, present only while the bridge is switched on;
//   "commands/"      one JSON command file per request, written by the MCP server;
//   "responses/"     one answer per accepted command, "<command ID in upper case>.json".
// The folders are private to the user (0700); the token, the snapshot and every response are
// created 0600 and renamed into place whole, so the other side never reads a partial file.
//
// Snapshots and responses are written in the order handed over on the bridge's own thread
// ("mcp-bridge"). The active session's JSON, which carries the whole transcript, is encoded again
// only when the session or the content revision changed; the rest of the snapshot is small and
// encoded every time. Nothing of the bridge is logged or shown: its failures are ignored and the
// bridge goes on with what it has.
//
// Threads: create, call and destroy it on one thread (the main thread in the program).
// publishSnapshot, clearSnapshot and writeResponse return at once; pendingCommands reads the
// commands folder on the calling thread. Destroying the service finishes the writes handed over.
class MCPBridgeService : public QObject
{
    Q_OBJECT

public:
    // How far a command's createdAt may be from the clock, either way, for it to be accepted.
    static constexpr qint64 commandAcceptanceMilliseconds = 15000;

    // The root folder: <GenericDataLocation>/Voxlane/MCP by default. Creates the folders and the
    // token; never fails (what cannot be created shows when the bridge is used).
    explicit MCPBridgeService(const QString &rootDirectory = {}, const Clock *clock = nullptr,
                              QObject *parent = nullptr);
    ~MCPBridgeService() override;

    static QString defaultRootDirectory();
    QString rootDirectory() const { return m_rootDirectory; }
    QString commandsDirectory() const { return m_rootDirectory + QStringLiteral("/commands"); }
    QString responsesDirectory() const { return m_rootDirectory + QStringLiteral("/responses"); }
    QString snapshotFilePath() const { return m_rootDirectory + QStringLiteral("/snapshot.json"); }
    QString tokenFilePath() const { return m_rootDirectory + QStringLiteral("/token"); }
    QString token() const { return m_token; }

    void publishSnapshot(const MCPAppSnapshot &snapshot, quint64 contentRevision);
    // Forgets the encoded session and removes "snapshot.json".
    void clearSnapshot();
    // The accepted commands in the order of their file names. Every entry of the commands folder
    // is removed, accepted or not; rejected ones leave no trace.
    QList<MCPBridgeCommand> pendingCommands();
    void writeResponse(const MCPBridgeResponse &response);

    // The exact bytes of "snapshot.json" for a snapshot whose active session encodes as
    // `sessionJson` (null when there is none). Empty when the snapshot cannot be encoded.
    static QByteArray snapshotFileBytes(const MCPAppSnapshot &snapshot, const QByteArray &sessionJson,
                                        const QDateTime &updatedAt);
    // Their beginning, up to and with the "activeSession" key; empty when it cannot be encoded.
    static QByteArray snapshotFileHead(const MCPAppSnapshot &snapshot, const QDateTime &updatedAt);
    // Replaces `path` with `data` (or the parts one after the other) through a new 0600 file
    // renamed over it. Empty on success.
    static QString writePrivateFileAtomically(const QString &path, const QByteArray &data);
    static QString writePrivateFileAtomically(const QString &path, const QList<QByteArrayView> &parts);

signals:
    // On the creating thread after each write or removal was done (or failed), for those who wait.
    void snapshotWritten();
    void snapshotCleared();
    void responseWritten(const QUuid &id);

private:
    void prepareFolders();
    QString loadOrCreateToken();

    const Clock &m_clock;
    QString m_rootDirectory;
    QString m_token;
    QThread m_thread;
    MCPBridgeWorker *m_worker = nullptr; // lives on m_thread
};

} // namespace voxlane
