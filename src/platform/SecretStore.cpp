/*
 * Runs keyring jobs through QtKeychain on one dedicated thread and brings their answers back in
 * two ways. startJob is the shared core: it queues the job onto the thread where the KeychainCall
 * lives and hands the result to a callback there. run blocks its caller on a semaphore until that
 * callback releases it or the time limit passes, while runAsync forwards the result through the
 * answered signal to the context's thread. The SystemKeychain methods pick an operation and one of
 * these two paths; the SecretStore defaults call the blocking form and post its result.
 */
#include "SecretStore.h"

#include <qt6keychain/keychain.h>

#include <QCoreApplication>
#include <QPointer>
#include <QSemaphore>
#include <QThread>

#include <memory>

namespace voxlane {

namespace {

// Limits run alone; runAsync waits as long as the keyring takes.
constexpr int kKeyringTimeoutMilliseconds = 20000;

enum class Operation { Read, Write, Remove };

QThread *keychainThread()
{
    // The static initialiser runs once even when two threads make the first call together.
    // QThread's default run() is an event loop, which the queued calls below depend on.
    static QThread *thread = [] {
        auto *t = new QThread;
        t->setObjectName(QStringLiteral("keychain"));
        t->start();
        // The thread lives as long as the process; it holds no state between calls.
        return t;
    }();
    return thread;
}

// Lives on the keychain thread for one call; its signal carries the answer to the caller's
// context by a queued connection (which Qt drops when that context is destroyed).
class KeychainCall final : public QObject
{
    Q_OBJECT

signals:
    // Carries no argument: the result travels in the shared object that runAsync's slot captures.
    void answered();
};

// Starts one keyring job on the keychain thread for `call` (already living there); `finished`
// runs there with the answer, after which the call object deletes itself.
void startJob(Operation operation, const QString &service, const QString &item, const QByteArray &data,
              KeychainCall *call, std::function<void(const SecretResult &)> finished)
{
    // Captures by value, because the caller may have returned before this runs. Being queued to
    // call, it runs on the thread call was moved to, so the job is created and started there.
    QMetaObject::invokeMethod(call, [=] {
        QKeychain::Job *job = nullptr;
        switch (operation) {
        case Operation::Read: job = new QKeychain::ReadPasswordJob(service); break;
        case Operation::Write: {
            auto *write = new QKeychain::WritePasswordJob(service);
            write->setBinaryData(data);
            job = write;
            break;
        }
        case Operation::Remove: job = new QKeychain::DeletePasswordJob(service); break;
        }
        // The job deletes itself after finishing, so the handler below has to copy out whatever it
        // needs.
        job->setAutoDelete(true);
        job->setInsecureFallback(false);
        job->setKey(item);
        QObject::connect(job, &QKeychain::Job::finished, call, [=](QKeychain::Job *done) {
            SecretResult result;
            switch (done->error()) {
            case QKeychain::NoError:
                result.status = SecretStatus::Ok;
                // The cast is valid only for a read job; operation tells which class was created
                // above.
                if (operation == Operation::Read)
                    result.data = static_cast<QKeychain::ReadPasswordJob *>(done)->binaryData();
                break;
            case QKeychain::EntryNotFound:
                // An absent item is what a removal wants to achieve, so only the other operations
                // report NotFound.
                result.status = operation == Operation::Remove ? SecretStatus::Ok : SecretStatus::NotFound;
                break;
            default:
                result.status = SecretStatus::Failed;
                result.errorText = done->errorString();
                result.code = int(done->error());
                break;
            }
            finished(result);
            // Deferred deletion, since this handler is still running on a connection whose context
            // is call.
            call->deleteLater();
        });
        job->start();
    }, Qt::QueuedConnection);
}

SecretResult run(Operation operation, const QString &service, const QString &item, const QByteArray &data)
{
    struct Shared {
        QSemaphore done;
        SecretResult result;
    };
    // Shared with the callback: after a timeout this function returns while the job may still
    // answer, and that late answer needs a live semaphore and result to write to.
    auto shared = std::make_shared<Shared>();
    auto *call = new KeychainCall;
    // A QObject can be pushed to another thread only from the one it lives in, so the creating
    // thread does it before queuing work for it.
    call->moveToThread(keychainThread());
    startJob(operation, service, item, data, call, [shared](const SecretResult &result) {
        shared->result = result;
        shared->done.release();
    });
    if (!shared->done.tryAcquire(1, kKeyringTimeoutMilliseconds)) {
        // The status stays at its default, Failed. The job is not cancelled, so a write or removal
        // reported as timed out may still take effect later.
        SecretResult timedOut;
        timedOut.errorText = QStringLiteral("キーリングが応答しません。");
        timedOut.code = int(QKeychain::OtherError);
        return timedOut;
    }
    return shared->result;
}

void runAsync(Operation operation, const QString &service, const QString &item, const QByteArray &data,
              QObject *context, SecretCallback done)
{
    // Written on the keychain thread before `answered` is emitted, read by the queued slot after.
    auto answer = std::make_shared<SecretResult>();
    auto *call = new KeychainCall;
    // Connected before the job is queued, so that a quick answer cannot be missed.
    if (context && done)
        QObject::connect(call, &KeychainCall::answered, context, [answer, done = std::move(done)] { done(*answer); },
                         Qt::QueuedConnection);
    call->moveToThread(keychainThread());
    startJob(operation, service, item, data, call, [call, answer](const SecretResult &result) {
        *answer = result;
        // The queued delivery belongs to context and its slot holds answer, so it survives the
        // deletion of call that follows.
        emit call->answered();
    });
}

} // namespace

void SecretStore::post(QObject *context, SecretCallback done, SecretResult result)
{
    if (!context || !done)
        return;
    QMetaObject::invokeMethod(context, [done = std::move(done), result = std::move(result)] { done(result); },
                              Qt::QueuedConnection);
}

void SecretStore::readAsync(const QString &service, const QString &item, QObject *context, SecretCallback done)
{
    post(context, std::move(done), read(service, item));
}

void SecretStore::writeAsync(const QString &service, const QString &item, const QByteArray &data, QObject *context,
                             SecretCallback done)
{
    post(context, std::move(done), write(service, item, data));
}

void SecretStore::removeAsync(const QString &service, const QString &item, QObject *context, SecretCallback done)
{
    post(context, std::move(done), remove(service, item));
}

SystemKeychain &SystemKeychain::shared()
{
    // Built on first use; the private constructor keeps others from making a second one.
    static SystemKeychain keychain;
    return keychain;
}

SecretResult SystemKeychain::read(const QString &service, const QString &item)
{
    return run(Operation::Read, service, item, {});
}

SecretResult SystemKeychain::write(const QString &service, const QString &item, const QByteArray &data)
{
    return run(Operation::Write, service, item, data);
}

SecretResult SystemKeychain::remove(const QString &service, const QString &item)
{
    return run(Operation::Remove, service, item, {});
}

void SystemKeychain::readAsync(const QString &service, const QString &item, QObject *context, SecretCallback done)
{
    // Replaces the inherited version, which would hold up the calling thread inside read().
    runAsync(Operation::Read, service, item, {}, context, std::move(done));
}

void SystemKeychain::writeAsync(const QString &service, const QString &item, const QByteArray &data,
                                QObject *context, SecretCallback done)
{
    runAsync(Operation::Write, service, item, data, context, std::move(done));
}

void SystemKeychain::removeAsync(const QString &service, const QString &item, QObject *context, SecretCallback done)
{
    runAsync(Operation::Remove, service, item, {}, context, std::move(done));
}

} // namespace voxlane

#include "SecretStore.moc"
