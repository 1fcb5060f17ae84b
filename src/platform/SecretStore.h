#pragma once

#include <QByteArray>
#include <QString>

namespace voxlane {

enum class SecretStatus { Ok, NotFound, Failed };

struct SecretResult {
    SecretStatus status = SecretStatus::Failed;
    QByteArray data;   // the secret, for a successful read
    QString errorText; // why it failed; never contains the secret
    int code = 0;      // the keyring's error number (QKeychain::Error) of a failure; 0 otherwise
    bool ok() const { return status == SecretStatus::Ok; }
};

// Generic passwords kept by service and item name (the keychain of the user's desktop session).
// Calls block the calling thread until the store answers; any thread may call.
class SecretStore
{
public:
    virtual ~SecretStore() = default;
    virtual SecretResult read(const QString &service, const QString &item) = 0;
    virtual SecretResult write(const QString &service, const QString &item, const QByteArray &data) = 0;
    // Removing an item that does not exist succeeds.
    virtual SecretResult remove(const QString &service, const QString &item) = 0;
};

// The Secret Service keyring of the desktop session (through QtKeychain, never with a plain-text
// fallback). The keyring jobs run on one private thread named "keychain" with its own event loop;
// the caller waits on a semaphore, so no nested event loop runs on the caller's thread.
class SystemKeychain final : public SecretStore
{
public:
    static SystemKeychain &shared();

    SecretResult read(const QString &service, const QString &item) override;
    SecretResult write(const QString &service, const QString &item, const QByteArray &data) override;
    SecretResult remove(const QString &service, const QString &item) override;

private:
    SystemKeychain() = default;
};

} // namespace voxlane
