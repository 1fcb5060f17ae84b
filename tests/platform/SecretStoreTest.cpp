#include "platform/SecretStore.h"

#include <QCoreApplication>
#include <QProcess>
#include <QUuid>

#include <gtest/gtest.h>

using namespace voxlane;

namespace {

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
    int argc = 0;
    QCoreApplication app(argc, nullptr);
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
    EXPECT_TRUE(store.remove(service, QStringLiteral("item")).ok());
}
