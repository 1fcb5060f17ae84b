#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

class QObject;

namespace voxlane {

enum class SecretStatus { Ok, NotFound, Failed };

struct SecretResult {
    SecretStatus status = SecretStatus::Failed;
    QByteArray data;   // the secret, for a successful read
    QString errorText; // why it failed; never contains the secret
    int code = 0;      // the keyring's error number (QKeychain::Error) of a failure; 0 otherwise
    bool ok() const { return status == SecretStatus::Ok; }
};

using SecretCallback = std::function<void(const SecretResult &)>;

// Generic passwords kept by service and item name (the keychain of the user's desktop session).
//
// Two forms of every call. The blocking ones wait until the store answers; they are for other
// threads and tools, never for the GUI thread (a keyring that shows an unlock prompt answers only
// once the user has). The asynchronous ones return at once; `done` runs later on the thread of
// `context` through a queued call (never inside the call itself), and not at all once `context`
// is gone. A call without `context` or `done` is carried out without anyone being told.
class SecretStore
{
public:
    virtual ~SecretStore() = default;
    virtual SecretResult read(const QString &service, const QString &item) = 0;
    virtual SecretResult write(const QString &service, const QString &item, const QByteArray &data) = 0;
    // Removing an item that does not exist succeeds.
    virtual SecretResult remove(const QString &service, const QString &item) = 0;

    // These run the blocking form on the calling thread and post its answer: stores that answer
    // at once (test doubles) need nothing else; a store that waits on another process overrides them.
    virtual void readAsync(const QString &service, const QString &item, QObject *context, SecretCallback done);
    virtual void writeAsync(const QString &service, const QString &item, const QByteArray &data, QObject *context,
                            SecretCallback done);
    virtual void removeAsync(const QString &service, const QString &item, QObject *context, SecretCallback done);

protected:
    // Hands `result` to `done` by a queued call on `context`'s thread.
    static void post(QObject *context, SecretCallback done, SecretResult result);
};

// The Secret Service keyring of the desktop session (through QtKeychain, never with a plain-text
// fallback). The keyring jobs run on one private thread named "keychain" with its own event loop.
// A blocking call waits on a semaphore (no nested event loop runs on the caller's thread) for at
// most 20 s; an asynchronous one gets its answer by a queued call whenever the keyring gives it.
class SystemKeychain final : public SecretStore
{
public:
    static SystemKeychain &shared();

    SecretResult read(const QString &service, const QString &item) override;
    SecretResult write(const QString &service, const QString &item, const QByteArray &data) override;
    SecretResult remove(const QString &service, const QString &item) override;

    void readAsync(const QString &service, const QString &item, QObject *context, SecretCallback done) override;
    void writeAsync(const QString &service, const QString &item, const QByteArray &data, QObject *context,
                    SecretCallback done) override;
    void removeAsync(const QString &service, const QString &item, QObject *context, SecretCallback done) override;

private:
    SystemKeychain() = default;
};

} // namespace voxlane
