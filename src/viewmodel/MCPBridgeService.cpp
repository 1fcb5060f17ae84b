#include "MCPBridgeService.h"

#include "model/Clock.h"
#include "model/StoredJson.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringDecoder>

#include <algorithm>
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

QByteArray encodeCompact(const QJsonValue &value)
{
    StoredJsonResult json = writeStoredJson(value, StoredJsonStyle::Compact);
    return json.ok() ? std::move(json.text) : QByteArray();
}

QByteArray nativePath(const QString &path)
{
    return QFile::encodeName(path);
}

// Creates the folder 0700 when it is missing and takes every permission of others away from it.
void makePrivateFolder(const QString &path)
{
    const QByteArray native = nativePath(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return;
    ::chmod(native.constData(), 0700);
}

// The whole content of a regular file (never a link, a folder or a pipe), or none.
std::optional<QByteArray> readRegularFile(const QString &path, qint64 maximumSize)
{
    const int fd = ::open(nativePath(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > maximumSize) {
        ::close(fd);
        return std::nullopt;
    }
    QByteArray data;
    char buffer[16384];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 || data.size() + count > maximumSize) {
            ::close(fd);
            return std::nullopt;
        }
        if (count == 0)
            break;
        data.append(buffer, count);
    }
    ::close(fd);
    return data;
}

void removeEntry(const QString &path)
{
    struct stat status {};
    if (::lstat(nativePath(path).constData(), &status) == 0 && S_ISDIR(status.st_mode))
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

// Code point order (QString compares UTF-16 units, which puts U+10000 and above before U+E000).
bool codePointLess(const QString &a, const QString &b)
{
    const QList<uint> left = a.toUcs4();
    const QList<uint> right = b.toUcs4();
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
}

} // namespace

// The bridge's serial queue: owns the encoded active session between writes; used on the
// bridge's thread only.
class MCPBridgeWorker : public QObject
{
    Q_OBJECT

public:
    MCPBridgeWorker(const Clock &clock, QString snapshotPath, QString responsesDirectory)
        : m_clock(clock), m_snapshotPath(std::move(snapshotPath)), m_responsesDirectory(std::move(responsesDirectory))
    {
    }

    void writeSnapshot(const MCPAppSnapshot &snapshot, quint64 contentRevision)
    {
        const std::optional<QUuid> sessionID =
            snapshot.activeSession ? std::optional<QUuid>(snapshot.activeSession->id) : std::nullopt;
        if (!m_cachedSessionData || m_cachedSessionRevision != contentRevision || m_cachedSessionID != sessionID) {
            // Once per content revision: every heartbeat in between reuses these bytes.
            QByteArray sessionJson = snapshot.activeSession ? snapshot.activeSession->toCompactJsonText()
                                                            : QByteArrayLiteral("null");
            if (sessionJson.isEmpty())
                return;
            m_cachedSessionData = std::move(sessionJson);
            m_cachedSessionRevision = contentRevision;
            m_cachedSessionID = sessionID;
        }
        // The bytes of snapshotFileBytes, written in pieces: the session's bytes are never copied.
        const QByteArray head = MCPBridgeService::snapshotFileHead(snapshot, m_clock.now());
        if (!head.isEmpty())
            MCPBridgeService::writePrivateFileAtomically(
                m_snapshotPath, QList<QByteArrayView>{head, *m_cachedSessionData, QByteArrayView("}")});
    }

    void clearSnapshot()
    {
        m_cachedSessionData.reset();
        m_cachedSessionRevision.reset();
        m_cachedSessionID.reset();
        QFile::remove(m_snapshotPath);
    }

    void writeResponse(const MCPBridgeResponse &response)
    {
        const QByteArray json = encodeCompact(response.toJson());
        if (json.isEmpty())
            return;
        MCPBridgeService::writePrivateFileAtomically(
            m_responsesDirectory + u'/' + formatStoredUuid(response.id) + QStringLiteral(".json"), json);
    }

private:
    const Clock &m_clock;
    const QString m_snapshotPath;
    const QString m_responsesDirectory;
    std::optional<QByteArray> m_cachedSessionData;
    std::optional<quint64> m_cachedSessionRevision;
    std::optional<QUuid> m_cachedSessionID;
};

MCPBridgeService::MCPBridgeService(const QString &rootDirectory, const Clock *clock, QObject *parent)
    : QObject(parent)
    , m_clock(clock ? *clock : Clock::system())
    , m_rootDirectory(QDir::cleanPath(rootDirectory.isEmpty() ? defaultRootDirectory() : rootDirectory))
{
    prepareFolders();
    m_token = loadOrCreateToken();
    m_worker = new MCPBridgeWorker(m_clock, snapshotFilePath(), responsesDirectory());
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

void MCPBridgeService::prepareFolders()
{
    QDir().mkpath(QFileInfo(m_rootDirectory).absolutePath());
    makePrivateFolder(m_rootDirectory);
    makePrivateFolder(commandsDirectory());
    makePrivateFolder(responsesDirectory());
}

QString MCPBridgeService::loadOrCreateToken()
{
    const QString path = tokenFilePath();
    if (const auto bytes = readRegularFile(path, maximumCommandFileSize); bytes && !bytes->isEmpty()) {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder.decode(*bytes);
        if (!decoder.hasError() && !text.isEmpty()) {
            // A token file an earlier version left readable to others is made private.
            ::chmod(nativePath(path).constData(), 0600);
            return text;
        }
    }
    const QString token = formatStoredUuid(QUuid::createUuid()) + formatStoredUuid(QUuid::createUuid());
    writePrivateFileAtomically(path, token.toUtf8());
    return token;
}

QString MCPBridgeService::writePrivateFileAtomically(const QString &path, const QByteArray &data)
{
    return writePrivateFileAtomically(path, QList<QByteArrayView>{data});
}

QString MCPBridgeService::writePrivateFileAtomically(const QString &path, const QList<QByteArrayView> &parts)
{
    const QFileInfo info(path);
    QByteArray temporary = nativePath(info.absolutePath() + QStringLiteral("/.") + info.fileName()) + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC); // created 0600
    if (fd < 0)
        return QString::fromLocal8Bit(strerror(errno));
    auto fail = [&](int error) {
        ::close(fd);
        ::unlink(temporary.constData());
        return QString::fromLocal8Bit(strerror(error));
    };
    if (::fchmod(fd, 0600) != 0)
        return fail(errno);
    for (const QByteArrayView part : parts) {
        const char *cursor = part.data();
        qint64 remaining = part.size();
        while (remaining > 0) {
            const ssize_t written = ::write(fd, cursor, size_t(remaining));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return fail(written < 0 ? errno : EIO);
            cursor += written;
            remaining -= written;
        }
    }
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        return QString::fromLocal8Bit(strerror(error));
    }
    if (::rename(temporary.constData(), nativePath(path).constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        return QString::fromLocal8Bit(strerror(error));
    }
    return {};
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

void MCPBridgeService::publishSnapshot(const MCPAppSnapshot &snapshot, quint64 contentRevision)
{
    QMetaObject::invokeMethod(m_worker, [this, worker = m_worker, snapshot, contentRevision] {
        worker->writeSnapshot(snapshot, contentRevision);
        QMetaObject::invokeMethod(this, &MCPBridgeService::snapshotWritten, Qt::QueuedConnection);
    }, Qt::QueuedConnection);
}

void MCPBridgeService::clearSnapshot()
{
    QMetaObject::invokeMethod(m_worker, [this, worker = m_worker] {
        worker->clearSnapshot();
        QMetaObject::invokeMethod(this, &MCPBridgeService::snapshotCleared, Qt::QueuedConnection);
    }, Qt::QueuedConnection);
}

void MCPBridgeService::writeResponse(const MCPBridgeResponse &response)
{
    QMetaObject::invokeMethod(m_worker, [this, worker = m_worker, response] {
        worker->writeResponse(response);
        const QUuid id = response.id;
        QMetaObject::invokeMethod(this, [this, id] { emit responseWritten(id); }, Qt::QueuedConnection);
    }, Qt::QueuedConnection);
}

QList<MCPBridgeCommand> MCPBridgeService::pendingCommands()
{
    const QString folder = commandsDirectory();
    QDir directory(folder);
    if (!directory.exists())
        return {};
    QStringList names = directory.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                            QDir::Unsorted);
    std::sort(names.begin(), names.end(), codePointLess);

    const QDateTime now = m_clock.now();
    QList<MCPBridgeCommand> accepted;
    for (const QString &name : std::as_const(names)) {
        const QString path = folder + u'/' + name;
        std::optional<MCPBridgeCommand> command;
        if (const auto bytes = readRegularFile(path, maximumCommandFileSize))
            command = MCPBridgeCommand::decode(*bytes);
        removeEntry(path);
        if (!command || command->token != m_token)
            continue;
        if (std::abs(now.msecsTo(command->createdAt)) >= commandAcceptanceMilliseconds)
            continue;
        accepted.append(std::move(*command));
    }
    return accepted;
}

} // namespace voxlane

#include "MCPBridgeService.moc"
