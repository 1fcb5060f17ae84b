/*
 * Exercises the system keychain with real secrets: write, read and remove, first as blocking calls
 * and then as asynchronous ones. An independent command-line lookup confirms that the secret
 * reaches the keyring. The asynchronous half depends on the event loop of the test's own thread,
 * which it runs by hand until the answers are in or a deadline passes.
 */
#include "platform/SecretStore.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QProcess>
#include <QUuid>

#include <gtest/gtest.h>

using namespace voxlane;

namespace {

// Returns whatever the tool printed within ten seconds. The exit code is not consulted, so a
// failed lookup shows only as output that differs from the secret.
QByteArray secretToolLookup(const QString &service, const QString &item)
{
    QProcess tool;
    // QtKeychain's Secret Service backend files items by the attributes "server" and "user".
    tool.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("server"), service,
                                               QStringLiteral("user"), item});
    tool.waitForFinished(10000);
    return tool.readAllStandardOutput();
}

} // namespace

TEST(SystemKeychain, WritesReadsAndRemovesARealSecret)
{
    // QCoreApplication keeps a reference to argc, so the variable must outlive app.
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    // A fresh UUID gives each run its own service name, so the first read can expect NotFound and
    // runs cannot disturb each other's items.
    const QString service = QStringLiteral("jp.fernhill-studios.voxlane.test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    SecretStore &store = SystemKeychain::shared();

    EXPECT_EQ(store.read(service, QStringLiteral("item")).status, SecretStatus::NotFound);
    ASSERT_TRUE(store.write(service, QStringLiteral("item"), QByteArrayLiteral("s3cret")).ok());
    const SecretResult read = store.read(service, QStringLiteral("item"));
    ASSERT_TRUE(read.ok()) << read.errorText.toStdString();
    EXPECT_EQ(read.data, QByteArrayLiteral("s3cret"));
    // The secret is really in the keyring, readable by the desktop's own tool.
    // (QtKeychain keeps binary secrets base64-encoded.)
    EXPECT_EQ(QByteArray::fromBase64(secretToolLookup(service, QStringLiteral("item"))), QByteArrayLiteral("s3cret"));

    ASSERT_TRUE(store.remove(service, QStringLiteral("item")).ok());
    EXPECT_EQ(store.read(service, QStringLiteral("item")).status, SecretStatus::NotFound);
    // Removing an item that is already gone counts as success.
    EXPECT_TRUE(store.remove(service, QStringLiteral("item")).ok());

    // The asynchronous forms: the answer comes later, on the asking object's thread, in the order
    // the calls were made.
    QObject context;
    QList<SecretResult> answers;
    QList<Qt::HANDLE> threads;
    const auto collect = [&](const SecretResult &result) {
        answers.append(result);
        threads.append(QThread::currentThreadId());
    };
    // The sequence proves its own order: the first read must see "later", and the second must find
    // nothing because the removal came before it.
    store.writeAsync(service, QStringLiteral("async"), QByteArrayLiteral("later"), &context, collect);
    store.readAsync(service, QStringLiteral("async"), &context, collect);
    store.removeAsync(service, QStringLiteral("async"), &context, collect);
    store.readAsync(service, QStringLiteral("async"), &context, collect);
    EXPECT_TRUE(answers.isEmpty()) << "never answered inside the call";
    const QDeadlineTimer deadline(20000);
    while (answers.size() < 4 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ASSERT_EQ(answers.size(), 4);
    EXPECT_TRUE(answers[0].ok()) << answers[0].errorText.toStdString();
    ASSERT_TRUE(answers[1].ok());
    EXPECT_EQ(answers[1].data, QByteArrayLiteral("later"));
    EXPECT_TRUE(answers[2].ok());
    EXPECT_EQ(answers[3].status, SecretStatus::NotFound);
    // Comparing with a list of four copies of this thread's id checks every answer's thread at
    // once.
    EXPECT_EQ(threads, QList<Qt::HANDLE>(4, QThread::currentThreadId()));

    // An asking object that is gone by the time of the answer hears nothing, and nothing breaks.
    bool answeredTheGone = false;
    auto *gone = new QObject;
    store.readAsync(service, QStringLiteral("async"), gone, [&](const SecretResult &) { answeredTheGone = true; });
    // Deleted before the event loop runs again, so the answer has no receiver left when it falls
    // due.
    delete gone;
    bool answeredAfter = false;
    // Acts as a marker: answers keep the order of the calls, so once this one is in, the turn of
    // the deleted object's answer has passed and the flag can be judged.
    store.readAsync(service, QStringLiteral("async"), &context, [&](const SecretResult &) { answeredAfter = true; });
    const QDeadlineTimer second(20000);
    while (!answeredAfter && !second.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_TRUE(answeredAfter);
    EXPECT_FALSE(answeredTheGone);
}
