#include "SecretStore.h"

#include <qt6keychain/keychain.h>

#include <QCoreApplication>
#include <QSemaphore>
#include <QThread>

#include <memory>

namespace voxlane {

namespace {

constexpr int kKeyringTimeoutMilliseconds = 20000;

enum class Operation { Read, Write, Remove };

QThread *keychainThread()
{
    static QThread *thread = [] {
        auto *t = new QThread;
        t->setObjectName(QStringLiteral("keychain"));
        t->start();
        // The thread lives as long as the process; it holds no state between calls.
        return t;
    }();
    return thread;
}

SecretResult run(Operation operation, const QString &service, const QString &item, const QByteArray &data)
{
    struct Shared {
        QSemaphore done;
        SecretResult result;
    };
    auto shared = std::make_shared<Shared>();
    auto *context = new QObject;
    context->moveToThread(keychainThread());
    QMetaObject::invokeMethod(context, [=] {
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
        job->setAutoDelete(true);
        job->setInsecureFallback(false);
        job->setKey(item);
        QObject::connect(job, &QKeychain::Job::finished, context, [=](QKeychain::Job *finished) {
            SecretResult &result = shared->result;
            switch (finished->error()) {
            case QKeychain::NoError:
                result.status = SecretStatus::Ok;
                if (operation == Operation::Read)
                    result.data = static_cast<QKeychain::ReadPasswordJob *>(finished)->binaryData();
                break;
            case QKeychain::EntryNotFound:
                result.status = operation == Operation::Remove ? SecretStatus::Ok : SecretStatus::NotFound;
                break;
            default:
                result.status = SecretStatus::Failed;
                result.errorText = finished->errorString();
                result.code = int(finished->error());
                break;
            }
            shared->done.release();
            context->deleteLater();
        });
        job->start();
    }, Qt::QueuedConnection);
    if (!shared->done.tryAcquire(1, kKeyringTimeoutMilliseconds)) {
        SecretResult timedOut;
        timedOut.errorText = QStringLiteral("キーリングが応答しません。");
        timedOut.code = int(QKeychain::OtherError);
        return timedOut;
    }
    return shared->result;
}

} // namespace

SystemKeychain &SystemKeychain::shared()
{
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

} // namespace voxlane
