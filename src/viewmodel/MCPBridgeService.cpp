#include "MCPBridgeService.h"

#include "MCPSnapshotSessionText.h"

#include "model/AtomicFile.h"
#include "model/Clock.h"
#include "model/FolderDescriptor.h"
#include "model/FreedMemory.h"
#include "model/PrivateFiles.h"
#include "model/StoredJson.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTimer>

#include <algorithm>
#include <mutex>
#include <optional>
#include <cstdlib>
#include <cstring>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace voxlane {

namespace {

// A command is a few hundred bytes; anything far larger is not one and is not read into memory.
constexpr qint64 maximumCommandFileSize = 1024 * 1024;

const QByteArray snapshotFileName = QByteArrayLiteral("snapshot.json");

QByteArray encodeCompact(const QJsonValue &value)
{
    StoredJsonResult json = writeStoredJson(value, StoredJsonStyle::Compact);
    return json.ok() ? std::move(json).value() : QByteArray();
}

// A command file's name as text and as the bytes the folder holds (which need not be UTF-8).
struct CommandEntry
{
    QList<uint> codePoints;
    QByteArray name;
};

// Code point order (QString compares UTF-16 units, which puts U+10000 and above before U+E000);
// names that decode alike are ordered by their bytes.
bool commandEntryLess(const CommandEntry &a, const CommandEntry &b)
{
    if (a.codePoints != b.codePoints)
        return std::lexicographical_compare(a.codePoints.begin(), a.codePoints.end(), b.codePoints.begin(),
                                            b.codePoints.end());
    return a.name < b.name;
}

const QString kCommandExpired = QStringLiteral("コマンドの有効期限が切れています。もう一度実行してください。");

} // namespace

// The bytes of a response file: its JSON, compact, the session of a get_session answer encoded
// one utterance at a time into the same bytes (a long session's tree is never built).
QByteArray MCPBridgeService::responseFileBytes(const MCPBridgeResponse &response)
{
    MCPBridgeResponse withoutSession = response;
    withoutSession.session.reset();
    QByteArray bytes = encodeCompact(withoutSession.toJson());
    if (!response.session || bytes.isEmpty())
        return bytes;
    // The keys in order: "id", "message", "session", "success"; the last one's key cannot stand
    // inside a text value, where its quotes are escaped.
    const qsizetype success = bytes.lastIndexOf(QByteArrayView(",\"success\":"));
    const QByteArray sessionJson = response.session->toCompactJsonText();
    if (success < 0 || sessionJson.isEmpty())
        return {};
    QByteArray spliced;
    spliced.reserve(bytes.size() + sessionJson.size() + 16);
    spliced += QByteArrayView(bytes).first(success);
    spliced += ",\"session\":";
    spliced += sessionJson;
    spliced += QByteArrayView(bytes).sliced(success);
    return spliced;
}

Q_LOGGING_CATEGORY(lcMCPBridge, "jp.fernhill-studios.voxlane.mcp-bridge")

// The bridge folder and its two folders, open; never changed once made.
struct MCPBridgeFolders
{
    FolderDescriptor root;
    FolderDescriptor commands;
    FolderDescriptor responses;
};

// The bridge's serial queue: owns the active session's text between writes; used on the
// bridge's thread only. Writes go to the folders handed over with each call. A snapshot that
// differs from the file written last only in its time of writing (the heartbeat, every 5 s) is not
// written again: that time is brought up to date in the file, in place. A long session's file
// (a megabyte or more) is rewritten for new utterances at most every size / 2 MB/s seconds (30 s
// at most): a live result a second would otherwise write tens of megabytes a second. What comes
// meanwhile waits, the latest state only, and is written when that time is up; a change of the
// rest of the snapshot alone (the status, the session list) is written at once, with it.
class MCPBridgeWorker : public QObject
{
    Q_OBJECT

public:
    explicit MCPBridgeWorker(const Clock &clock) : m_clock(clock)
    {
        m_paceTimer.setSingleShot(true);
        connect(&m_paceTimer, &QTimer::timeout, this, &MCPBridgeWorker::writeDeferred);
    }

    // `from`: the active session carries its utterances from that index on (those before it are
    // the ones encoded). False when they do not follow those encoded: the whole session is wanted.
    bool writeSnapshot(const std::shared_ptr<const MCPBridgeFolders> &folders, MCPAppSnapshot snapshot,
                       quint64 contentRevision, MCPTranscriptRevision transcriptRevision, qsizetype from = 0)
    {
        const std::optional<QUuid> sessionID =
            snapshot.activeSession ? std::optional<QUuid>(snapshot.activeSession->id) : std::nullopt;
        bool sessionEncoded = false;
        // The utterances written are read back from the file: one removed or replaced since is
        // written whole again.
        if (!m_sessionText.keepsWrittenFile(folders->root, snapshotFileName))
            m_cachedSessionRevision.reset();
        if (!m_cachedSessionRevision || *m_cachedSessionRevision != contentRevision || m_cachedSessionID != sessionID) {
            // Once per content revision: every heartbeat in between reuses these bytes. A live
            // result encodes only the utterances it added.
            m_cachedSessionRevision.reset();
            if (!m_sessionText.update(snapshot.activeSession, transcriptRevision, from)) {
                // Nothing is left to write: a write waiting for its pace would write no session.
                forgetHeldTranscript();
                m_deferred.reset();
                m_paceTimer.stop();
                return from == 0;
            }
            m_cachedSessionRevision = contentRevision;
            m_cachedSessionID = sessionID;
            sessionEncoded = true;
        }
        // The shown list is let go before the file is written: the window's next live result then
        // grows it in place.
        if (snapshot.activeSession)
            snapshot.activeSession->transcripts = {};
        const QByteArray rest = headAfterDate(snapshot);
        if (rest.isEmpty())
            return true;
        const bool paced = sessionEncoded || (m_deferred && m_deferred->rest == rest);
        if (paced && (m_deferred || paceWait() > 0)) {
            m_deferred = Deferred{folders, std::move(snapshot), rest};
            if (!m_paceTimer.isActive())
                m_paceTimer.start(int(paceWait()));
            return true;
        }
        const bool contentChanged = sessionEncoded || m_deferred.has_value();
        m_deferred.reset();
        m_paceTimer.stop();
        writeFile(*folders, snapshot, contentChanged);
        return true;
    }

    void writeDeferred()
    {
        if (!m_deferred)
            return;
        const Deferred deferred = std::move(*m_deferred);
        m_deferred.reset();
        writeFile(*deferred.folders, deferred.snapshot, true);
    }

    // Writes the snapshot with the session text encoded last.
    void writeFile(const MCPBridgeFolders &folders, const MCPAppSnapshot &snapshot, bool contentChanged)
    {
        // The bytes of snapshotFileBytes, written in pieces: the session's bytes are never copied.
        const QByteArray head = MCPBridgeService::snapshotFileHead(snapshot, m_clock.now());
        const qsizetype dateEnd = head.indexOf(',', kDateOffset);
        if (head.isEmpty() || dateEnd < 0)
            return;
        const QByteArray date = head.sliced(kDateOffset, dateEnd - kDateOffset);
        const QByteArray rest = head.sliced(dateEnd);
        // Nothing changed but the time (the heartbeat): the file keeps its bytes and only its time
        // of writing is brought up to date, in place. A long session's snapshot is tens of
        // megabytes, and the heartbeat comes every 5 s.
        if (!contentChanged && m_written && m_written->rest == rest && m_written->date.size() == date.size()) {
            if (m_written->date == date || overwriteDate(folders, date)) {
                m_written->date = date;
                return;
            }
        }
        m_written.reset();
        // Ignored, as every failure of the bridge is (MCPBridgeService.h): the next one replaces it.
        // A file written last that someone else changed no longer holds the utterances written: the
        // next snapshot encodes the whole session again.
        if (!m_sessionText.write(folders.root, snapshotFileName, head, "}")) {
            m_cachedSessionRevision.reset();
            forgetHeldTranscript();
            return;
        }
        struct stat written {};
        if (::fstatat(folders.root.fd(), snapshotFileName.constData(), &written, AT_SYMLINK_NOFOLLOW) != 0
            || !S_ISREG(written.st_mode))
            return;
        m_written = WrittenSnapshot{date, rest, written.st_dev, written.st_ino, written.st_size};
        m_lastContentWrite.start();
        m_lastContentSize = written.st_size;
        // Each new file passes through buffers of its size (the utterances written before, read back
        // from the file written last and grown by the new ones): the pages they leave free go back
        // to the system now and then.
        giveBackFreedMemory();
    }

    // On the creating thread: keeps the snapshot as the next one to write. Returns the ticket of
    // the write to queue for it, or none when a queued write will take it (it replaces the
    // snapshot that write would have taken: the latest state wins, and at most one waits).
    // When the active session's utterances follow those this worker holds or is encoding, only
    // the ones after them are kept: the snapshot then holds no share of the window's list, which
    // would make the window's next append copy every utterance.
    std::optional<quint64> offerSnapshot(MCPAppSnapshot snapshot, quint64 contentRevision,
                                         MCPTranscriptRevision transcriptRevision)
    {
        std::lock_guard lock(m_waitingMutex);
        qsizetype from = 0;
        if (snapshot.activeSession && followsHeldTranscript(*snapshot.activeSession, transcriptRevision)) {
            QList<TranscriptItem> &items = snapshot.activeSession->transcripts;
            from = m_held->count;
            items = QList<TranscriptItem>(std::as_const(items).cbegin() + from, std::as_const(items).cend());
        }
        if (m_waiting) {
            m_waiting->snapshot = std::move(snapshot);
            m_waiting->contentRevision = contentRevision;
            m_waiting->transcriptRevision = transcriptRevision;
            m_waiting->from = from;
            return std::nullopt;
        }
        m_waiting = WaitingSnapshot{std::move(snapshot), contentRevision, transcriptRevision, from, ++m_lastTicket};
        return m_lastTicket;
    }
    // On the creating thread, with a removal queued: what waits is not written (the removal
    // follows it), and what is offered next gets a write queued after the removal.
    void dropWaitingSnapshot()
    {
        std::lock_guard lock(m_waitingMutex);
        m_waiting.reset();
        m_held.reset();
    }
    // The queued write with `ticket`: the snapshot waiting for it, if it still waits for it. False
    // when its utterances did not follow those encoded (this worker lost them since it was
    // offered): the whole snapshot is wanted again.
    bool writeWaitingSnapshot(const std::shared_ptr<const MCPBridgeFolders> &folders, quint64 ticket)
    {
        std::optional<WaitingSnapshot> taken;
        {
            std::lock_guard lock(m_waitingMutex);
            if (!m_waiting || m_waiting->ticket != ticket)
                return true;
            taken.swap(m_waiting);
            // What is offered from now on follows the utterances of this snapshot.
            const std::optional<MCPSessionSnapshot> &session = taken->snapshot.activeSession;
            const bool heldBefore = taken->from == 0 || (m_held && m_held->count == taken->from);
            if (folders && session && heldBefore) {
                const QList<TranscriptItem> &items = session->transcripts;
                const QUuid lastID = !items.isEmpty() ? items.constLast().id : taken->from > 0 ? m_held->lastID : QUuid();
                m_held = HeldTranscript{session->id, taken->transcriptRevision.revision, taken->from + items.size(), lastID};
            } else {
                m_held.reset();
            }
        }
        if (!folders)
            return true;
        // A whole list is the window's own: it is copied here and let go, so that the window's
        // appends meanwhile do not copy it on the window's thread, and encoded from the copy.
        if (taken->from == 0 && taken->snapshot.activeSession && !taken->snapshot.activeSession->transcripts.isDetached()) {
            QList<TranscriptItem> &items = taken->snapshot.activeSession->transcripts;
            items = QList<TranscriptItem>(std::as_const(items).cbegin(), std::as_const(items).cend());
        }
        return writeSnapshot(folders, std::move(taken->snapshot), taken->contentRevision, taken->transcriptRevision,
                             taken->from);
    }

    void clearSnapshot(const MCPBridgeFolders *folders)
    {
        forgetHeldTranscript();
        m_deferred.reset();
        m_paceTimer.stop();
        m_lastContentWrite.invalidate();
        m_written.reset();
        m_sessionText.clear();
        m_cachedSessionRevision.reset();
        m_cachedSessionID.reset();
        if (folders)
            folders->root.removeEntry(snapshotFileName);
    }

    void writeResponse(const MCPBridgeFolders &folders, const MCPBridgeResponse &response)
    {
        writeResponse(folders, response.id, MCPBridgeService::responseFileBytes(response));
    }

    void writeResponse(const MCPBridgeFolders &folders, const QUuid &id, const QByteArray &json)
    {
        if (json.isEmpty())
            return;
        // Ignored, as every failure of the bridge is (MCPBridgeService.h).
        (void)folders.responses.writeFileAtomically(formatStoredUuid(id).toLatin1() + ".json", json);
    }

private:
    // Where the time of writing stands in the file: right after {"updatedAt":
    static constexpr qsizetype kDateOffset = 13;

    // The snapshot file this worker wrote last, as it is on disk: its time of writing, the bytes
    // of its head after the time, and the file itself.
    struct WrittenSnapshot {
        QByteArray date;
        QByteArray rest;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
    };

    // Writes the new time of writing over the old one (of the same length) in the file written
    // last, when it is still that file as it was written; whether it did. A reader sees the old
    // time or the new one.
    bool overwriteDate(const MCPBridgeFolders &folders, const QByteArray &date) const
    {
        const int fd = ::openat(folders.root.fd(), snapshotFileName.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        struct stat now {};
        const bool same = ::fstat(fd, &now) == 0 && S_ISREG(now.st_mode) && now.st_dev == m_written->device
                          && now.st_ino == m_written->inode && now.st_size == m_written->size;
        const bool written = same && ::pwrite(fd, date.constData(), size_t(date.size()), kDateOffset) == date.size();
        ::close(fd);
        return written;
    }

    // The head's bytes after the time of writing: what a heartbeat leaves as it was.
    QByteArray headAfterDate(const MCPAppSnapshot &snapshot) const
    {
        const QByteArray head = MCPBridgeService::snapshotFileHead(snapshot, m_clock.now());
        const qsizetype dateEnd = head.indexOf(',', kDateOffset);
        return head.isEmpty() || dateEnd < 0 ? QByteArray() : head.sliced(dateEnd);
    }

    // How long a rewrite of the session's new utterances still waits, in milliseconds.
    qint64 paceWait() const
    {
        static constexpr qint64 pacedSize = 1 << 20;
        static constexpr qint64 bytesPerSecond = 2 << 20;
        static constexpr qint64 longestPace = 30'000;
        if (!m_lastContentWrite.isValid() || m_lastContentSize < pacedSize)
            return 0;
        const qint64 pace = std::min(longestPace, m_lastContentSize * 1000 / bytesPerSecond);
        return std::max<qint64>(0, pace - m_lastContentWrite.elapsed());
    }

    // A snapshot whose write waits for its time.
    struct Deferred {
        std::shared_ptr<const MCPBridgeFolders> folders;
        MCPAppSnapshot snapshot; // without its utterances: they are in m_sessionText
        QByteArray rest;         // headAfterDate
    };

    struct WaitingSnapshot {
        MCPAppSnapshot snapshot;
        quint64 contentRevision = 0;
        MCPTranscriptRevision transcriptRevision;
        qsizetype from = 0; // the active session's utterances start at this index of the session's
        quint64 ticket = 0; // of the queued write that takes it
    };

    // The active session's utterances this worker holds encoded, or will once the snapshot it took
    // is encoded: the window hands over only those after them.
    struct HeldTranscript {
        QUuid sessionID;
        quint64 revision = 0; // the view model's revision of those utterances
        qsizetype count = 0;
        QUuid lastID; // the last one's id
    };

    // Whether the session's utterances are those held and, after them, only appended ones.
    bool followsHeldTranscript(const MCPSessionSnapshot &session, MCPTranscriptRevision revision) const
    {
        return m_held && m_held->sessionID == session.id && m_held->revision != 0 && m_held->count > 0
               && revision.revision >= m_held->revision && revision.appendedOnlySince <= m_held->revision
               && session.transcripts.size() >= m_held->count
               && session.transcripts.at(m_held->count - 1).id == m_held->lastID;
    }

    // The utterances encoded are lost: the next snapshot offered carries the whole session.
    void forgetHeldTranscript()
    {
        std::lock_guard lock(m_waitingMutex);
        m_held.reset();
    }

    const Clock &m_clock;
    std::mutex m_waitingMutex;
    std::optional<WaitingSnapshot> m_waiting; // guarded by m_waitingMutex: handed over, not yet taken
    quint64 m_lastTicket = 0;                 // guarded by m_waitingMutex
    std::optional<HeldTranscript> m_held;     // guarded by m_waitingMutex
    MCPSnapshotSessionText m_sessionText;
    std::optional<quint64> m_cachedSessionRevision; // none: m_sessionText is not for a snapshot
    std::optional<QUuid> m_cachedSessionID;
    std::optional<WrittenSnapshot> m_written;
    QElapsedTimer m_lastContentWrite; // since the last whole write
    qint64 m_lastContentSize = 0;     // its bytes
    std::optional<Deferred> m_deferred;
    QTimer m_paceTimer{this};
};

MCPBridgeService::MCPBridgeService(const QString &rootDirectory, const Clock *clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock ? *clock : Clock::system())
    , m_rootDirectory(QDir::cleanPath(rootDirectory.isEmpty() ? defaultRootDirectory() : rootDirectory))
{
    openFolders();
    if (m_token.isEmpty()) // refused: a token of this run, written once the folder is usable
        m_token = formatStoredUuid(QUuid::createUuid()) + formatStoredUuid(QUuid::createUuid());
    m_worker = new MCPBridgeWorker(m_clock);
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

bool MCPBridgeService::refuse(const QString &path, const QString &reason, const QString &logReason)
{
    m_folders.reset();
    const QString problem =
        QStringLiteral("ローカルMCP連携を停止しました。%1 は%2ため使用できません。").arg(QDir::toNativeSeparators(path), reason);
    if (problem != m_folderProblem)
        qCWarning(lcMCPBridge).noquote() << "refusing the MCP bridge folder" << path << "because it" << logReason
                                         << "; nothing is read, written or removed there until it is a real folder"
                                            " of this user and the bridge is switched on again";
    m_folderProblem = problem;
    return false;
}

bool MCPBridgeService::openFolders()
{
    const QString parent = QFileInfo(m_rootDirectory).absolutePath();
    (void)makePrivateFolderPath(parent);
    auto refusal = [this](const QString &path, const FolderDescriptor::Opened &opened) {
        switch (opened.refusal.value_or(FolderDescriptor::Refusal::Unreadable)) {
        case FolderDescriptor::Refusal::Link:
            return refuse(path, QStringLiteral("シンボリックリンクの"), QStringLiteral("is a symbolic link"));
        case FolderDescriptor::Refusal::NotOurs:
            return refuse(path, QStringLiteral("別のユーザーのフォルダの"), QStringLiteral("belongs to another user"));
        case FolderDescriptor::Refusal::NotAFolder:
            return refuse(path, QStringLiteral("フォルダではない"), QStringLiteral("is not a folder"));
        case FolderDescriptor::Refusal::Missing:
        case FolderDescriptor::Refusal::Unreadable:
            break;
        }
        return refuse(path, QStringLiteral("開けない（%1）").arg(opened.errorText),
                      QStringLiteral("cannot be opened (%1)").arg(opened.errorText));
    };

    FolderDescriptor::Opened root = FolderDescriptor::open(m_rootDirectory, true, true);
    if (!root.folder.isOpen())
        return refusal(m_rootDirectory, root);
    FolderDescriptor::Opened commands = root.folder.openChild("commands", true, true);
    if (!commands.folder.isOpen())
        return refusal(commandsDirectory(), commands);
    FolderDescriptor::Opened responses = root.folder.openChild("responses", true, true);
    if (!responses.folder.isOpen())
        return refusal(responsesDirectory(), responses);

    auto folders = std::make_shared<MCPBridgeFolders>();
    folders->root = std::move(root.folder);
    folders->commands = std::move(commands.folder);
    folders->responses = std::move(responses.folder);
    loadOrCreateToken(*folders);
    if (!m_folderProblem.isEmpty())
        qCInfo(lcMCPBridge).noquote() << "the MCP bridge folder" << m_rootDirectory << "is usable again";
    m_folderProblem.clear();
    m_folders = std::move(folders);
    return true;
}

bool MCPBridgeService::foldersAreStillInPlace() const
{
    return m_folders && m_folders->root.isStillAt(m_rootDirectory)
        && m_folders->commands.isStillAt(m_folders->root, "commands")
        && m_folders->responses.isStillAt(m_folders->root, "responses");
}

void MCPBridgeService::loadOrCreateToken(const MCPBridgeFolders &folders)
{
    if (const auto bytes = folders.root.readFile("token", maximumCommandFileSize); bytes && !bytes->isEmpty()) {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder.decode(*bytes);
        if (!decoder.hasError() && !text.isEmpty()) {
            // A token file an earlier version left readable to others is made private.
            const int fd = ::openat(folders.root.fd(), "token", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                ::fchmod(fd, 0600);
                ::close(fd);
            }
            m_token = std::move(text);
            return;
        }
    }
    if (m_token.isEmpty())
        m_token = formatStoredUuid(QUuid::createUuid()) + formatStoredUuid(QUuid::createUuid());
    // Ignored, as every failure of the bridge is (MCPBridgeService.h).
    (void)folders.root.writeFileAtomically("token", m_token.toUtf8());
}

QByteArray MCPBridgeService::snapshotFileHead(const MCPAppSnapshot &snapshot, const QDateTime &updatedAt)
{
    const QByteArray app = encodeCompact(snapshot.toJsonWithoutActiveSession());
    const QByteArray date = encodeCompact(QJsonValue(formatStoredDate(updatedAt)));
    if (app.size() < 2 || date.isEmpty())
        return {};
    // {"updatedAt":<date>,<the app's keys in order>,"activeSession":
    QByteArray bytes;
    bytes.reserve(app.size() + date.size() + 32);
    bytes += "{\"updatedAt\":";
    bytes += date;
    bytes += ',';
    bytes += QByteArrayView(app).sliced(1, app.size() - 2);
    bytes += ",\"activeSession\":";
    return bytes;
}

QByteArray MCPBridgeService::snapshotFileBytes(const MCPAppSnapshot &snapshot, const QByteArray &sessionJson,
                                               const QDateTime &updatedAt)
{
    const QByteArray head = snapshotFileHead(snapshot, updatedAt);
    if (head.isEmpty() || sessionJson.isEmpty())
        return {};
    return head + sessionJson + '}';
}

void MCPBridgeService::publishSnapshot(const MCPAppSnapshot &snapshot, quint64 contentRevision,
                                       MCPTranscriptRevision transcriptRevision)
{
    // Each call used to queue its own snapshot, and with it its own copy of the transcript: a
    // bridge busy writing a long session held one per live result.
    const std::optional<quint64> ticket = m_worker->offerSnapshot(snapshot, contentRevision, transcriptRevision);
    if (!ticket)
        return;
    QMetaObject::invokeMethod(m_worker, [this, worker = m_worker, folders = m_folders, ticket = *ticket] {
        const bool written = worker->writeWaitingSnapshot(folders, ticket);
        QMetaObject::invokeMethod(this, [this, written] {
            if (!written)
                emit wholeSnapshotWanted();
            emit snapshotWritten();
        }, Qt::QueuedConnection);
    }, Qt::QueuedConnection);
}

void MCPBridgeService::clearSnapshot()
{
    m_worker->dropWaitingSnapshot();
    QMetaObject::invokeMethod(m_worker, [this, worker = m_worker, folders = m_folders] {
        worker->clearSnapshot(folders.get());
        QMetaObject::invokeMethod(this, &MCPBridgeService::snapshotCleared, Qt::QueuedConnection);
    }, Qt::QueuedConnection);
}

void MCPBridgeService::writeResponse(const MCPBridgeResponse &response)
{
    QMetaObject::invokeMethod(m_worker, [this, worker = m_worker, folders = m_folders, response] {
        if (folders)
            worker->writeResponse(*folders, response);
        const QUuid id = response.id;
        QMetaObject::invokeMethod(this, [this, id] { emit responseWritten(id); }, Qt::QueuedConnection);
    }, Qt::QueuedConnection);
}

void MCPBridgeService::writeEncodedResponse(const QUuid &id, const QByteArray &bytes)
{
    QMetaObject::invokeMethod(m_worker, [this, worker = m_worker, folders = m_folders, id, bytes] {
        if (folders)
            worker->writeResponse(*folders, id, bytes);
        QMetaObject::invokeMethod(this, [this, id] { emit responseWritten(id); }, Qt::QueuedConnection);
    }, Qt::QueuedConnection);
}

bool MCPBridgeService::isExpired(const MCPBridgeCommand &command) const
{
    return std::abs(m_clock.now().msecsTo(command.createdAt)) >= commandAcceptanceMilliseconds;
}

MCPBridgeResponse MCPBridgeService::expiredResponse(const MCPBridgeCommand &command)
{
    return MCPBridgeResponse::failed(command.id, kCommandExpired);
}

QList<MCPBridgeCommand> MCPBridgeService::pendingCommands()
{
    // A folder renamed, removed or swapped for a link since it was opened: opened again, which
    // refuses a link.
    if (!m_folders || (!foldersAreStillInPlace() && !openFolders()))
        return {};
    const std::shared_ptr<const MCPBridgeFolders> folders = m_folders;

    QList<CommandEntry> entries;
    for (QByteArray &name : folders->commands.entryNames())
        entries.append(CommandEntry{QFile::decodeName(name).toUcs4(), std::move(name)});
    std::sort(entries.begin(), entries.end(), commandEntryLess);

    QList<MCPBridgeCommand> accepted;
    for (const CommandEntry &entry : std::as_const(entries)) {
        std::optional<MCPBridgeCommand> command;
        if (const auto bytes = folders->commands.readFile(entry.name, maximumCommandFileSize))
            command = MCPBridgeCommand::decode(*bytes);
        folders->commands.removeEntry(entry.name);
        if (!command || command->token != m_token)
            continue;
        // Its client waits for an answer: it is told that the command was not carried out.
        if (isExpired(*command)) {
            writeResponse(expiredResponse(*command));
            continue;
        }
        accepted.append(std::move(*command));
    }
    return accepted;
}

} // namespace voxlane

#include "MCPBridgeService.moc"
