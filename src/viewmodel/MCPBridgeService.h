#pragma once

#include "MCPBridgeMessages.h"
#include "MCPSessionJsonCache.h"
#include "MCPSnapshot.h"

#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <QString>
#include <QThread>

#include <memory>

namespace voxlane {

class Clock;
class MCPBridgeWorker;
struct MCPBridgeFolders;

// The local folder through which an MCP server (a separate program an AI assistant's client
// starts) watches the application and asks it to act: <data folder>/Voxlane/MCP/ holds
//   "token"          the bridge token (UTF-8, taken verbatim); made once, kept while non-empty;
//   "snapshot.json"  the application's state, present only while the bridge is switched on;
//   "commands/"      one JSON command file per request, written by the MCP server;
//   "responses/"     one answer per accepted command, "<command ID in upper case>.json".
// The folders are private to the user (0700); the token, the snapshot and every response are
// created 0600 and renamed into place whole, so the other side never reads a partial file.
//
// The bridge never acts through a symbolic link: the three folders are opened once (never
// following a link) and every file is read, written and removed relative to those open folders,
// so swapping a name for a link never sends a removal or a write elsewhere. A folder that is a
// link, belongs to another user or is not a folder refuses the bridge: folderProblem() says why,
// the refusal is logged, and nothing is read, written or removed until openFolders() finds real
// folders again. A folder swapped while the bridge runs is found at the next command intake.
//
// Snapshots and responses are written on the bridge's own thread ("mcp-bridge"), responses in the
// order handed over; of the snapshots handed over while one is being written only the latest waits,
// so a burst of changes costs one more write, not one per change. Once the bridge holds the active
// session's utterances (or is encoding them), a snapshot handed over carries only the ones
// appended after them: the bridge never holds a share of the window's list while it encodes or
// waits, so the window's next live result does not copy the whole list. The active session's JSON, which carries the whole transcript, is encoded again
// only when the session or the content revision changed; the rest of the snapshot is small and
// encoded every time. Other failures of the bridge are neither logged nor shown: they are ignored
// and the bridge goes on with what it has.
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

    // The root folder: <GenericDataLocation>/Voxlane/MCP by default. Opens the folders
    // (openFolders) and the token; never fails (a refusal shows in folderProblem()).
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

    // Creates what is missing of the bridge folder and opens it again; loads or makes the token.
    // False, with folderProblem() set and a log line, when the root, "commands" or "responses" is
    // a symbolic link, another user's or not a folder. Call it on the creating thread.
    bool openFolders();
    bool isUsable() const { return m_folders != nullptr; }
    // Why the bridge refused its folder, for the user; empty while it is usable.
    QString folderProblem() const { return m_folderProblem; }

    void publishSnapshot(const MCPAppSnapshot &snapshot, quint64 contentRevision,
                         MCPTranscriptRevision transcriptRevision = {});
    // Forgets the encoded session and removes "snapshot.json".
    void clearSnapshot();
    // The accepted commands in the order of their file names. Every entry of the commands folder
    // is removed, accepted or not (whatever its name, folders with all they hold); a command with
    // the bridge's token that is too old to carry out (or dated too far ahead) gets an error
    // answer, other rejected ones leave no trace. First checks that the folders are still the ones opened: a folder swapped
    // for a link refuses the bridge (see openFolders) and nothing is read or removed.
    QList<MCPBridgeCommand> pendingCommands();
    void writeResponse(const MCPBridgeResponse &response);
    // Whether a command taken is too old to carry out now (or dated too far ahead), by the
    // bridge's clock; then `expiredResponse` is its answer.
    bool isExpired(const MCPBridgeCommand &command) const;
    static MCPBridgeResponse expiredResponse(const MCPBridgeCommand &command);
    // The bytes of the response file of an answer (a session's utterances encoded one at a time);
    // any thread, so that a long session's answer is encoded away from the bridge's writes.
    static QByteArray responseFileBytes(const MCPBridgeResponse &response);
    // Writes a response encoded with responseFileBytes, in turn with the other writes.
    void writeEncodedResponse(const QUuid &id, const QByteArray &bytes);

    // The exact bytes of "snapshot.json" for a snapshot whose active session encodes as
    // `sessionJson` (null when there is none). Empty when the snapshot cannot be encoded.
    static QByteArray snapshotFileBytes(const MCPAppSnapshot &snapshot, const QByteArray &sessionJson,
                                        const QDateTime &updatedAt);
    // Their beginning, up to and with the "activeSession" key; empty when it cannot be encoded.
    static QByteArray snapshotFileHead(const MCPAppSnapshot &snapshot, const QDateTime &updatedAt);

signals:
    // On the creating thread after each write or removal was done (or failed), for those who wait.
    void snapshotWritten();
    // On the creating thread: the utterances of a snapshot handed over no longer followed those
    // the bridge held (it lost them: its file was changed by someone else or a write failed), so
    // that snapshot was not written. Publish the whole snapshot again.
    void wholeSnapshotWanted();
    void snapshotCleared();
    void responseWritten(const QUuid &id);

private:
    bool refuse(const QString &path, const QString &reason, const QString &logReason);
    void loadOrCreateToken(const MCPBridgeFolders &folders);
    bool foldersAreStillInPlace() const;

    const Clock &m_clock;
    QString m_rootDirectory;
    QString m_token;
    // The open folders, shared with the writes queued on the bridge's thread; none while refused.
    std::shared_ptr<const MCPBridgeFolders> m_folders;
    QString m_folderProblem;
    QThread m_thread;
    MCPBridgeWorker *m_worker = nullptr; // lives on m_thread
};

} // namespace voxlane
