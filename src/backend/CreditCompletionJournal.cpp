/*
 * Keeps usage-time completions that are still pending in one JSON file, so that they outlast the
 * process. Each operation on the entries runs inside serialised(), which holds m_mutex while the
 * file is loaded, changed in memory and written back whole; no list is cached between calls. The
 * methods ending in Locked rely on that lock being held. A file that cannot be read is renamed and
 * replaced by an empty journal, and the signal about it goes out once the lock is released.
 */
#include "CreditCompletionJournal.h"

#include "BackendJson.h"
#include "BackendLog.h"
#include "model/AtomicFile.h"
#include "model/StoredJson.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>

namespace voxlane {

std::optional<PendingCreditCompletion> PendingCreditCompletion::fromJson(const QJsonObject &object)
{
    JsonFieldReader read(object);
    PendingCreditCompletion entry;
    const auto id = parseStoredUuid(read.string(u"id"));
    entry.server = read.string(u"server");
    entry.ownerID = read.string(u"ownerID");
    entry.reservationID = read.string(u"reservationID");
    entry.consumedMilliseconds = read.integer(u"consumedMilliseconds");
    entry.cancelled = read.boolean(u"cancelled");
    // The id is checked apart from the reader: text that is a string but no UUID leaves ok() true
    // and shows only as an empty id.
    if (!read.ok() || !id)
        return std::nullopt;
    entry.id = *id;
    return entry;
}

// The keys must stay the same as those in fromJson(), where each one is required. An entry written
// without one of them would make the next load set the whole file aside.
QJsonObject PendingCreditCompletion::toJson() const
{
    return {{QStringLiteral("id"), formatStoredUuid(id)},
            {QStringLiteral("server"), server},
            {QStringLiteral("ownerID"), ownerID},
            {QStringLiteral("reservationID"), reservationID},
            {QStringLiteral("consumedMilliseconds"), consumedMilliseconds},
            {QStringLiteral("cancelled"), cancelled}};
}

CreditCompletionJournal::CreditCompletionJournal(QString path, const Clock &clock, QObject *parent)
    : QObject(parent), m_path(std::move(path)), m_clock(clock)
{
    for (const QString &removed : removeInterruptedWritesOf(m_path))
        qCInfo(lcBackend).noquote() << "removed what an interrupted write of the settlement journal left:" << removed;
}

CreditCompletionJournal &CreditCompletionJournal::shared()
{
    // Created on the first call and never deleted, so the reference stays valid even for code that
    // runs during program exit.
    static CreditCompletionJournal *journal = new CreditCompletionJournal(defaultPath());
    return *journal;
}

QString CreditCompletionJournal::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/Voxlane/pending-credit-completions.json");
}

QString CreditCompletionJournal::setAsideMessage(const QString &movedToPath)
{
    return QStringLiteral("未送信の利用時間の記録を読み取れなかったため、別名で保存して新しく始めました: ") + movedToPath;
}

// Runs the operation under the lock and reports a set-aside file afterwards. The signal is emitted
// without the lock, so a directly connected slot may call the journal again.
template <typename Operation>
auto CreditCompletionJournal::serialised(Operation operation)
{
    std::optional<SetAside> setAside;
    auto result = [&] {
        QMutexLocker locker(&m_mutex);
        auto value = operation();
        // Taken while the lock is still held, so the notice belongs to this call and is emitted
        // only once.
        setAside = std::exchange(m_setAside, std::nullopt);
        return value;
    }();
    if (setAside)
        emit unreadableJournalSetAside(setAside->movedToPath, setAside->reason);
    return result;
}

// Moves the unreadable file out of the way under a name with the UTC time, such as
// "pending-credit-completions.unreadable-20250401-090000.json". If that name is taken, the next
// attempts end in "-2", "-3" and so on, so an earlier set-aside file is kept.
Result<void, SystemError> CreditCompletionJournal::setAsideLocked(const QString &reason)
{
    const QFileInfo info(m_path);
    const QString stamp = m_clock.now().toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target;
    for (int attempt = 1;; ++attempt) {
        target = info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".unreadable-")
            + stamp + (attempt > 1 ? QStringLiteral("-%1").arg(attempt) : QString()) + QStringLiteral(".json");
        if (!QFileInfo::exists(target))
            break;
    }
    QFile file(m_path);
    if (!file.rename(target)) {
        qCWarning(lcBackend).noquote() << "settlement journal" << m_path << "is unreadable (" << reason
                                       << ") and could not be moved aside:" << file.errorString();
        // The caller gets the original read problem, while the rename error goes only to the log.
        // m_setAside stays empty, so no signal claims a move that did not happen.
        return SystemError::file(reason);
    }
    qCWarning(lcBackend).noquote() << "settlement journal" << m_path << "is unreadable (" << reason
                                   << "); moved to" << target;
    m_setAside = SetAside{target, reason};
    // A failure here is only logged, because loadLocked() reads a missing file as an empty
    // journal.
    if (const auto written = writeFileAtomically(m_path, "[]"); !written)
        qCWarning(lcBackend).noquote() << "could not start a new settlement journal:" << written.error();
    return {};
}

// Loads all entries or none: a missing file gives an empty list, and any other problem sets the
// whole file aside. One bad entry is enough, and entries decoded before it are not returned; they
// remain in the renamed file.
CreditResult<QList<PendingCreditCompletion>> CreditCompletionJournal::loadLocked()
{
    QFile file(m_path);
    if (!file.exists())
        return QList<PendingCreditCompletion>();
    QString problem;
    QList<PendingCreditCompletion> entries;
    if (!file.open(QIODevice::ReadOnly)) {
        problem = file.errorString();
    } else {
        const QByteArray data = file.readAll();
        file.close();
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
        if (parseError.error != QJsonParseError::NoError) {
            problem = parseError.errorString();
        } else if (!document.isArray()) {
            problem = QStringLiteral("not a JSON array");
        } else {
            for (const QJsonValue &value : document.array()) {
                const auto entry = value.isObject() ? PendingCreditCompletion::fromJson(value.toObject()) : std::nullopt;
                if (!entry) {
                    problem = QStringLiteral("an entry does not decode");
                    break;
                }
                entries.append(*entry);
            }
        }
    }
    if (problem.isEmpty())
        return entries;
    // If the file could not be moved, the error stops the caller from going on to write a new list
    // over the unreadable data.
    if (auto setAside = setAsideLocked(problem); !setAside)
        return setAside.error();
    return QList<PendingCreditCompletion>();
}

// Replaces the whole file, so entries must hold everything that is to be kept, not just the
// changes.
CreditResult<std::monostate> CreditCompletionJournal::writeLocked(const QList<PendingCreditCompletion> &entries)
{
    QJsonArray array;
    for (const PendingCreditCompletion &entry : entries)
        array.append(entry.toJson());
    const StoredJsonResult json = writeStoredJson(array, StoredJsonStyle::Compact);
    if (!json.ok())
        return SystemError::file(json.error());
    if (const auto written = writeFileAtomically(m_path, json.value()); !written)
        return SystemError::file(written.error());
    return std::monostate();
}

CreditResult<QList<PendingCreditCompletion>> CreditCompletionJournal::pendingCompletions(const QString &server,
                                                                                       const QString &ownerID)
{
    return serialised([&]() -> CreditResult<QList<PendingCreditCompletion>> {
        auto loaded = loadLocked();
        if (!loaded.ok())
            return loaded;
        QList<PendingCreditCompletion> matching;
        for (const PendingCreditCompletion &entry : loaded.value()) {
            // Server and owner are compared as exact text, so the server must be spelt the same
            // way as when the entry was recorded.
            if (entry.server == server && entry.ownerID == ownerID)
                matching.append(entry);
        }
        return matching;
    });
}

// Repeating a call is harmless: server, owner and reservation together identify a completion. If
// 90000 ms is stored for a reservation, recording 90000 with the same cancelled flag returns the
// stored entry with its old id and writes nothing, while 91000 gives COMPLETION_CONFLICT and
// leaves the stored entry as it was.
CreditResult<PendingCreditCompletion> CreditCompletionJournal::recordCompletion(const QString &server,
                                                                               const QString &ownerID,
                                                                               const QString &reservationID,
                                                                               qint64 consumedMilliseconds,
                                                                               bool cancelled)
{
    // Refused before the lock is taken or the file touched; zero is allowed.
    if (consumedMilliseconds < 0)
        return CreditServiceError::invalidResponse();
    return serialised([&]() -> CreditResult<PendingCreditCompletion> {
        auto loaded = loadLocked();
        if (!loaded.ok())
            return loaded.failure<PendingCreditCompletion>();
        QList<PendingCreditCompletion> entries = loaded.takeValue();
        for (const PendingCreditCompletion &entry : std::as_const(entries)) {
            if (entry.server != server || entry.ownerID != ownerID || entry.reservationID != reservationID)
                continue;
            if (entry.consumedMilliseconds == consumedMilliseconds && entry.cancelled == cancelled)
                return entry;
            return CreditServiceError::server(QStringLiteral("COMPLETION_CONFLICT"),
                                              QStringLiteral("保存済みの利用時間と確定内容が一致しません。"));
        }
        const PendingCreditCompletion entry{QUuid::createUuid(), server, ownerID, reservationID,
                                            consumedMilliseconds, cancelled};
        entries.append(entry);
        auto written = writeLocked(entries);
        // The new entry is returned only after it has been written, so a caller never holds an id
        // that was not saved.
        if (!written.ok())
            return written.failure<PendingCreditCompletion>();
        return entry;
    });
}

CreditResult<std::monostate> CreditCompletionJournal::remove(const QUuid &id)
{
    return serialised([&]() -> CreditResult<std::monostate> {
        auto loaded = loadLocked();
        if (!loaded.ok())
            return loaded.failure<std::monostate>();
        QList<PendingCreditCompletion> entries = loaded.takeValue();
        // An unknown id counts as success and skips the write, so removing the same entry twice
        // does no harm.
        if (entries.removeIf([&](const PendingCreditCompletion &entry) { return entry.id == id; }) == 0)
            return std::monostate();
        return writeLocked(entries);
    });
}

CreditResult<std::monostate> CreditCompletionJournal::removeAll(const QString &server, const QString &ownerID)
{
    return serialised([&]() -> CreditResult<std::monostate> {
        auto loaded = loadLocked();
        if (!loaded.ok())
            return loaded.failure<std::monostate>();
        QList<PendingCreditCompletion> entries = loaded.takeValue();
        // Both fields must match, so entries of the same owner on another server stay.
        const auto removed = entries.removeIf([&](const PendingCreditCompletion &entry) {
            return entry.server == server && entry.ownerID == ownerID;
        });
        if (removed == 0)
            return std::monostate();
        return writeLocked(entries);
    });
}

// Does not load first: whatever the file held is replaced, without the set-aside step and without
// the checks of recordCompletion().
CreditResult<std::monostate> CreditCompletionJournal::write(const QList<PendingCreditCompletion> &entries)
{
    return serialised([&] { return writeLocked(entries); });
}

} // namespace voxlane
