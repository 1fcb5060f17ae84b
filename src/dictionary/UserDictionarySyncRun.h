#pragma once

#include "dictionary/UserDictionaryStore.h"
#include "dictionary/UserDictionarySyncService.h"

#include <QObject>
#include <QPointer>

namespace voxlane {

// One synchronisation of the signed-in account's dictionary with the backend: pushes the queued
// mutations in batches of at most 100 until the queue is empty, then fetches the changes after
// the store's server revision and merges them, and goes round again while new local edits have
// been queued meanwhile. Nothing is retried; a failed run leaves what was not acknowledged
// queued for the next one.
//
// The run captures the store's account when it starts. After every answer it checks that it was
// not cancelled and that the store still holds that account before it touches the store.
//
// Main thread: the store, the service and the run live there. The caller owns the run and keeps
// the store and the service alive while it runs; deleting the run aborts its request.
class UserDictionarySyncRun : public QObject
{
    Q_OBJECT
public:
    static constexpr qsizetype batchSize = 100;

    struct Outcome {
        enum class Kind {
            Synced,         // the queue is empty and the backend's changes are merged
            Failed,         // message: the user-facing description
            Cancelled,      // cancel() was called
            AccountChanged, // the store no longer holds the run's account: nothing was touched
        };
        Kind kind = Kind::Failed;
        QDateTime syncedAt; // Synced
        QString message;    // Failed
    };

    UserDictionarySyncRun(UserDictionaryStore &store, UserDictionarySyncService &service, const QUuid &deviceID,
                          const Clock &clock = Clock::system(), QObject *parent = nullptr);

    // Starts the run; `finished` follows exactly once, never from within start() itself.
    void start();
    // Aborts the request under way; `finished` follows with Cancelled.
    void cancel();

    std::optional<QString> accountID() const { return m_accountID; }
    bool isRunning() const { return m_running; }

signals:
    // A merge changed the words: the new snapshot, to be applied to recognition.
    void dictionaryChanged(const voxlane::UserDictionarySnapshot &snapshot);
    void finished(const voxlane::UserDictionarySyncRun::Outcome &outcome);

private:
    void pushPhase();
    void fetchPhase();
    // False, having finished the run, when it was cancelled or the account changed.
    bool mayContinue();
    void finish(Outcome outcome);
    QObject *newRequestContext();

    UserDictionaryStore &m_store;
    UserDictionarySyncService &m_service;
    QUuid m_deviceID;
    const Clock &m_clock;
    std::optional<QString> m_accountID;
    QPointer<QObject> m_request; // the context of the request under way
    bool m_running = false;
    bool m_cancelled = false;
};

} // namespace voxlane

Q_DECLARE_METATYPE(voxlane::UserDictionarySyncRun::Outcome)
Q_DECLARE_METATYPE(voxlane::UserDictionarySnapshot)
