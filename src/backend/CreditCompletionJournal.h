#pragma once

#include "CreditServiceError.h"
#include "model/Clock.h"
#include "model/Result.h"

#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>
#include <variant>

namespace voxlane {

// One settlement of a usage reservation still to be sent to the backend.
struct PendingCreditCompletion {
    QUuid id;              // identity of the entry, random; stored in upper case
    QString server;        // the backend it belongs to (backendServerText of the base URL)
    QString ownerID;       // the account that recorded it (the "sub" of its access token)
    QString reservationID; // the reservation to settle
    qint64 consumedMilliseconds = 0;
    bool cancelled = false; // true: cancel the reservation; false: complete it

    // All six keys required.
    static std::optional<PendingCreditCompletion> fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
    bool operator==(const PendingCreditCompletion &) const = default;
};

// The journal of settlements not yet accepted by the backend: the file
// <data folder>/Voxlane/pending-credit-completions.json, a compact JSON array of
// PendingCreditCompletion in the order they were recorded. A missing file is an empty journal;
// after the last entry is removed the file holds [].
//
// A file that cannot be read or decoded is set aside, never lost: it is renamed beside itself to
// "pending-credit-completions.unreadable-<yyyyMMdd-HHmmss>.json", an empty journal takes its place,
// the setting aside is logged and signalled, and the operation goes on with the empty journal, so
// that reservations and new settlements are not blocked. Only when it cannot even be renamed does
// the operation fail (and the file stays where it is).
//
// Any thread: every operation, from reading the file to writing it back, runs alone under the
// journal's lock, so operations never overlap. unreadableJournalSetAside is emitted on the calling
// thread after the lock is released.
class CreditCompletionJournal : public QObject
{
    Q_OBJECT

public:
    // Removes what interrupted writes of the file left beside it; reads nothing.
    explicit CreditCompletionJournal(QString path, const Clock &clock = Clock::system(), QObject *parent = nullptr);

    // The program's one journal, at defaultPath(), created on first use.
    static CreditCompletionJournal &shared();
    // QStandardPaths::GenericDataLocation + "/Voxlane/pending-credit-completions.json".
    static QString defaultPath();

    QString path() const { return m_path; }

    // The entries of one backend and account, in stored order. Writes nothing.
    CreditResult<QList<PendingCreditCompletion>> pendingCompletions(const QString &server, const QString &ownerID);
    // Finds the entry of this settlement (same server, owner and reservation) or appends a new one.
    // A stored entry with another amount or choice fails with "COMPLETION_CONFLICT" and stays; a
    // negative amount fails with InvalidResponse before anything is read.
    CreditResult<PendingCreditCompletion> recordCompletion(const QString &server, const QString &ownerID,
                                                           const QString &reservationID,
                                                           qint64 consumedMilliseconds, bool cancelled);
    // Removes the entries with this id; writes only when there was one.
    CreditResult<std::monostate> remove(const QUuid &id);
    // Removes every entry of one backend and account (after the account's deletion); writes only
    // when something was removed.
    CreditResult<std::monostate> removeAll(const QString &server, const QString &ownerID);
    // Replaces the file with the list.
    CreditResult<std::monostate> write(const QList<PendingCreditCompletion> &entries);

    // The text for the user when the journal had to be set aside.
    static QString setAsideMessage(const QString &movedToPath);

signals:
    // The journal file could not be read or decoded (`reason`) and was moved to `movedToPath`.
    void unreadableJournalSetAside(const QString &movedToPath, const QString &reason);

private:
    struct SetAside {
        QString movedToPath;
        QString reason;
    };

    // Runs one operation under the lock, then reports a setting aside that happened in it.
    template <typename Operation>
    auto serialised(Operation operation);

    // Called with m_mutex held.
    CreditResult<QList<PendingCreditCompletion>> loadLocked();
    CreditResult<std::monostate> writeLocked(const QList<PendingCreditCompletion> &entries);
    Result<void, SystemError> setAsideLocked(const QString &reason);

    const QString m_path;
    const Clock &m_clock;
    QMutex m_mutex;                       // guards the file and m_setAside
    std::optional<SetAside> m_setAside;   // a setting aside not yet reported
};

} // namespace voxlane
