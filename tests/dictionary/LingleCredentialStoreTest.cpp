/*
 * Checks that the token store keeps one token in the desktop keyring and turns keyring failures
 * into its own errors. The first test writes through the store and reads back both through it and
 * through the separate `secret-tool` program, so a mistake shared by save and read would still
 * show. The second replaces the keyring with a stub whose answer the test sets.
 */
#include "dictionary/LingleCredentialStore.h"

#include "StandinControl.h"

#include <QProcess>

#include <gtest/gtest.h>

using namespace voxlane;

namespace {

// The keyring as the desktop's own tool sees it (QtKeychain files items by "server" and "user"
// and keeps the bytes base64-encoded).
QByteArray lookUpInKeyring()
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("server"),
                                               LingleCredentialStore::service, QStringLiteral("user"),
                                               LingleCredentialStore::item});
    tool.waitForFinished(10000);
    // fromBase64 skips characters outside its alphabet by default, so a line end after the output
    // does no harm.
    return QByteArray::fromBase64(tool.readAllStandardOutput());
}

int countInKeyring()
{
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), {QStringLiteral("search"), QStringLiteral("--all"),
                                               QStringLiteral("server"), LingleCredentialStore::service});
    tool.waitForFinished(10000);
    return int(QString::fromUtf8(tool.readAllStandardOutput() + tool.readAllStandardError())
                   .count(QStringLiteral("secret = ")));
}

// Gives the same preset answer to read, write and remove. The store refers to this object rather
// than copying it, so changing `answer` affects a store already built, and the keyring has to
// outlive that store.
class RefusingKeyring final : public SecretStore
{
public:
    SecretResult read(const QString &, const QString &) override { return answer; }
    SecretResult write(const QString &, const QString &, const QByteArray &) override { return answer; }
    SecretResult remove(const QString &, const QString &) override { return answer; }
    SecretResult answer;
};

} // namespace

TEST(LingleCredentialStore, TokenLivesInTheKeyring)
{
    test::application();
    const LingleCredentialStore store;
    ASSERT_TRUE(store.saveToken(QString())); // removing what is not there succeeds
    const LingleTokenResult none = store.readToken();
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(none.value(), QString());

    const QString token = QStringLiteral("  lingle-トークン-123 ");
    ASSERT_TRUE(store.saveToken(token));
    ASSERT_TRUE(store.saveToken(token)); // the second save replaces the first
    EXPECT_EQ(store.readToken().value(), token); // blanks kept: trimming is the caller's
    EXPECT_EQ(lookUpInKeyring(), token.toUtf8());
    // The search names only the service, so a leftover item under another user name would be
    // counted as well.
    EXPECT_EQ(countInKeyring(), 1);

    ASSERT_TRUE(store.saveToken(QString()));
    EXPECT_EQ(store.readToken().value(), QString());
    EXPECT_EQ(lookUpInKeyring(), QByteArray());
}

TEST(LingleCredentialStore, KeyringFailuresCarryTheirStatus)
{
    RefusingKeyring keyring;
    keyring.answer.status = SecretStatus::Failed;
    keyring.answer.code = 4;
    keyring.answer.errorText = QStringLiteral("access denied");
    const LingleCredentialStore store(keyring);
    const auto saved = store.saveToken(QStringLiteral("t"));
    ASSERT_FALSE(saved);
    // The message carries the status code but not the keyring's own `access denied` text.
    EXPECT_EQ(saved.error().errorDescription(), QStringLiteral("リングルのアクセストークンを安全に保存できませんでした（4）。"));
    EXPECT_EQ(store.readToken().error(), LingleCredentialError(4));
    EXPECT_EQ(LingleCredentialError(-25293).errorDescription(),
              QStringLiteral("リングルのアクセストークンを安全に保存できませんでした（-25293）。"));

    // The byte 0xff cannot occur in UTF-8. Such a secret reads as an empty token, just like a
    // missing one, and not as an error.
    keyring.answer = {SecretStatus::Ok, QByteArray("\xff\xfe broken"), {}, 0};
    const LingleTokenResult notUtf8 = store.readToken();
    ASSERT_TRUE(notUtf8.ok());
    EXPECT_EQ(notUtf8.value(), QString());
}
