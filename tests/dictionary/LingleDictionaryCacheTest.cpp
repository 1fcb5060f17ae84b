#include "dictionary/LingleDictionaryCache.h"

#include "StandinControl.h"
#include "ManualClock.h"

#include "TestFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace voxlane;
using namespace voxlane::test;
using Accounts = QList<LingleDictionaryAccount>;

namespace {

using voxlane::test::readFileBytes;

const QString kLingle = QStringLiteral("tools/lingle-standin/lingle_standin.py");

// Both parts are taken as JSON values rather than strings so that a test can also send a number,
// such as the 7 below.
QJsonObject word(const QJsonValue &written, const QJsonValue &spoken)
{
    return QJsonObject{{"written", written}, {"spoken", spoken}};
}

// Five usable accounts among entries the cache must drop or repair.
QJsonObject fiveAccounts()
{
    // What should remain is acc-1, acc-2, acc-3, 42 and acc-5. The second acc-1 is a repeat, one
    // entry has no identifier and one has only a line break. The padded " acc-2 " is trimmed and
    // its blank name gives way to the identifier; the numeric 42 becomes text and serves as its
    // own name.
    const QJsonArray dictionaries = {
        QJsonObject{{"account", "acc-1"}, {"display_name", "辞書 10"}},
        QJsonObject{{"account", " acc-2 "}, {"display_name", "  "}},
        QJsonObject{{"account", "acc-3"}, {"display_name", "alpha"}},
        QJsonObject{{"account", "acc-1"}, {"display_name", "repeat"}},
        QJsonObject{{"account", 42}},
        QJsonObject{{"account", "acc-5"}, {"display_name", "Beta"}},
        QJsonObject{{"display_name", "no identifier"}},
        QJsonObject{{"account", "\n"}, {"display_name", "blank identifier"}},
    };
    // Spelled with a combining voiced mark, this equals "ガス" only after Unicode composition, so it
    // tests that words are normalised before they are compared.
    const QString ga = QStringLiteral("カ") + QChar(0x3099) + QStringLiteral("ス");
    // Of the seven acc-1 entries two survive. The first two become the same pair once trimmed and
    // composed, and 7 turns into "7". A blank written form, a "|" in the written form, a space in
    // the reading and a missing reading each cost their entry. The null for acc-2 means an account
    // without words, not an error.
    const QJsonObject words = {
        {"acc-1", QJsonArray{word(QStringLiteral(" ガス "), ga), word("ガス", "ガス"), word("  ", "から"), word("a|b", "えーびー"),
                             word(7, "なな"), word("ボックス", "ぼっくす れーん"), QJsonObject{{"written", "x"}}}},
        {"acc-2", QJsonValue()},
        {"acc-3", QJsonArray{word("猫", "ねこ")}},
        {"42", QJsonArray{word("犬", "いぬ")}},
        {"acc-5", QJsonArray{word("鳥", "とり")}},
    };
    return QJsonObject{{"tokens", QJsonObject{{"tk", QJsonObject{{"dictionaries", dictionaries}, {"words", words}}}}}};
}

// Each test gets its own server process, folder and clock, so no state passes from one test to the
// next except the default locale, which TearDown resets.
class LingleCacheTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
        // A fatal assertion in SetUp makes googletest skip the test body, so no test runs with the
        // null control and cache that an early return leaves behind.
        ASSERT_TRUE(lingle.start(kLingle)) << lingle.errorText().toStdString();
        control = std::make_unique<StandinControl>(lingle);
        control->setState(fiveAccounts());
        cache = makeCache();
    }
    void TearDown() override { QLocale::setDefault(QLocale::c()); }

    // An empty directory stands for the fixture's own folder. Calling this again on that folder
    // gives a cache with nothing in memory, which is how a restart is played.
    std::unique_ptr<LingleDictionaryCache> makeCache(const QString &directory = {})
    {
        return std::make_unique<LingleDictionaryCache>(directory.isEmpty() ? folder() : directory,
                                                       lingle.baseUrl().resolved(QUrl(QStringLiteral("api/"))), clock);
    }
    // The nested path does not exist in the fresh temporary directory, so its presence or absence
    // later shows what the cache itself did.
    QString folder() const { return QDir(root.path()).filePath(QStringLiteral("Voxlane/Dictionary/Lingle")); }

    // Waits for the callback and returns its value. The fixture's context object is the receiver
    // here and in the three wrappers below; a result is delivered only while its receiver lives.
    LingleDictionaryResult<Accounts> refresh(const QString &token = QStringLiteral("tk"))
    {
        return *await<LingleDictionaryResult<Accounts>>([&](auto done) { cache->refresh(token, &context, done); });
    }
    LingleDictionaryResult<LingleDictionaryCache::LoadedWords> load(const QStringList &ids)
    {
        return *await<LingleDictionaryResult<LingleDictionaryCache::LoadedWords>>(
            [&](auto done) { cache->loadWords(ids, &context, done); });
    }
    Accounts cached()
    {
        return *await<Accounts>([&](auto done) { cache->cachedAccounts(&context, done); });
    }
    Result<void, LingleDictionaryCacheError> clear()
    {
        return *await<Result<void, LingleDictionaryCacheError>>([&](auto done) { cache->clear(&context, done); });
    }
    QStringList files() const { return QDir(folder()).entryList(QDir::Files, QDir::Name); }

    // Members are constructed in the order of declaration, so this one has to stay first: it makes
    // the application object exist before the server process and the other Qt objects below it.
    struct ApplicationFirst {
        ApplicationFirst() { application(); }
    } applicationFirst;
    QTemporaryDir root;
    ManualClock clock;
    StandinProcess lingle;
    std::unique_ptr<StandinControl> control;
    QObject context;
    // Declared last and so destroyed first, while the clock it was given and the server it talks
    // to still exist.
    std::unique_ptr<LingleDictionaryCache> cache;
};

QStringList namesOf(const Accounts &accounts)
{
    QStringList names;
    for (const auto &a : accounts)
        names << a.displayName;
    return names;
}

} // namespace

TEST_F(LingleCacheTest, RefreshBatchesRequestsAndHashesEveryFile)
{
    const auto refreshed = refresh(QStringLiteral("  tk\n"));
    ASSERT_TRUE(refreshed.ok()) << refreshed.error().errorDescription().toStdString();
    // Display-name order: digits by value, case-insensitive.
    EXPECT_EQ(namesOf(refreshed.value()), (QStringList{QStringLiteral("42"), QStringLiteral("acc-2"), QStringLiteral("alpha"),
                                                      QStringLiteral("Beta"), QStringLiteral("辞書 10")}));

    const QJsonArray log = control->log();
    // One request for the account list plus three for words: five accounts go out in batches of
    // two, as 2 + 2 + 1. The loop below reads entry i + 1 to step over the list request.
    ASSERT_EQ(log.size(), 4);
    const QList<QStringList> batches = {{"acc-1", "acc-2"}, {"acc-3", "42"}, {"acc-5"}};
    for (int i = 0; i < 3; ++i) {
        const QJsonObject body = jsonBody(log[i + 1]);
        EXPECT_EQ(body.value(QStringLiteral("token")).toString(), QStringLiteral("tk")); // trimmed
        EXPECT_EQ(body.value(QStringLiteral("accounts")).toVariant().toStringList(), batches[i]);
    }

    const QJsonObject manifest = QJsonDocument::fromJson(readFileBytes(QDir(folder()).filePath("manifest.json"))).object();
    EXPECT_EQ(manifest.value(QStringLiteral("schemaVersion")).toInt(), 1);
    EXPECT_EQ(manifest.value(QStringLiteral("updatedAt")).toString(), QStringLiteral("2025-03-14T09:26:53Z"));
    const QJsonArray listed = manifest.value(QStringLiteral("accounts")).toArray();
    ASSERT_EQ(listed.size(), 5);
    EXPECT_EQ(listed[0].toObject().value(QStringLiteral("account")).toString(), QStringLiteral("acc-1")); // service order
    // Five account files and the manifest. An account without words, such as acc-2, still gets a
    // file.
    EXPECT_EQ(files().size(), 6);
    for (const QJsonValue &value : listed) {
        const QJsonObject account = value.toObject();
        const QString id = account.value(QStringLiteral("account")).toString();
        const QString hash = account.value(QStringLiteral("contentHash")).toString();
        const QByteArray bytes = readFileBytes(QDir(folder()).filePath(account.value(QStringLiteral("cacheFileName")).toString()));
        EXPECT_EQ(QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()), hash) << id.toStdString();
        // The name joins 16 hex digits of the identifier's SHA-256 with 16 of the content's. The
        // first half ties the file to its account whatever characters the identifier holds; the
        // second changes whenever the bytes do.
        EXPECT_EQ(account.value(QStringLiteral("cacheFileName")).toString(),
                  QString::fromLatin1(QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Sha256).toHex().left(16))
                      + QLatin1Char('-') + hash.left(16) + QStringLiteral(".json"));
    }

    // acc-1 keeps "ガス" once (composed, trimmed) and "7"; empty, refused and incomplete words are dropped.
    const auto one = load({QStringLiteral("acc-1")});
    ASSERT_TRUE(one.ok());
    // "7" comes first although the service sent it after "ガス", so the words of an account do not
    // keep the order of the answer.
    EXPECT_EQ(one->words, (QList<LingleDictionaryWord>{{"7", "なな"}, {"ガス", "ガス"}}));
    EXPECT_EQ(one->accounts.first().wordCount, 2);
    EXPECT_EQ(one->accounts.first().displayName, QStringLiteral("辞書 10")); // the first entry's name

    // Loading follows the request order; a repeat loads once.
    const auto some = load({QStringLiteral("acc-5"), QStringLiteral("42"), QStringLiteral("acc-5"), QStringLiteral("acc-2")});
    ASSERT_TRUE(some.ok());
    // acc-2 has no words but was requested and is cached, so it is still listed among the loaded
    // accounts.
    EXPECT_EQ(namesOf(some->accounts), (QStringList{QStringLiteral("Beta"), QStringLiteral("42"), QStringLiteral("acc-2")}));
    EXPECT_EQ(some->words, (QList<LingleDictionaryWord>{{"鳥", "とり"}, {"犬", "いぬ"}}));

    // The manifest survives a restart.
    cache = makeCache();
    // The comparison covers the order too: the manifest lists accounts as the service did, and
    // reading it has to sort them by display name again.
    EXPECT_EQ(cached(), refreshed.value());
}

TEST_F(LingleCacheTest, OneChangedByteIsCorruption)
{
    const auto refreshed = refresh();
    ASSERT_TRUE(refreshed.ok());
    const auto account = std::find_if(refreshed->cbegin(), refreshed->cend(),
                                      [](const auto &a) { return a.account == QStringLiteral("acc-3"); });
    const QString path = QDir(folder()).filePath(account->cacheFileName);
    QByteArray bytes = readFileBytes(path);
    // The lead byte 0xE3 becomes 0xE2, which also starts a three-byte UTF-8 character. The file
    // keeps its length and still parses as JSON, so the stored hash is what gives the damage away.
    bytes[bytes.indexOf("ねこ")] = char(0xE3 ^ 0x01);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();

    // Loading is all or nothing: the intact acc-1 does not turn this into a partial success, while
    // the next load, which leaves acc-3 out, works.
    const auto damaged = load({QStringLiteral("acc-1"), QStringLiteral("acc-3")});
    ASSERT_FALSE(damaged.ok());
    EXPECT_EQ(damaged.error().errorDescription(),
              QStringLiteral("「alpha」の辞書キャッシュを読み込めません。「辞書を更新」を実行してください。"));
    EXPECT_TRUE(load({QStringLiteral("acc-1"), QStringLiteral("42")}).ok());
    EXPECT_EQ(readFileBytes(path), bytes); // the damaged file stays where it is

    // Two identifiers are unknown, and the message names the first of them in request order.
    const auto missing = load({QStringLiteral("acc-1"), QStringLiteral("nope"), QStringLiteral("gone")});
    EXPECT_EQ(missing.error().errorDescription(),
              QStringLiteral("「nope」の辞書がまだ端末に保存されていません。「辞書を更新」を実行してください。"));
    EXPECT_TRUE(load({}).ok());
}

TEST_F(LingleCacheTest, LaterRefreshesReplaceAndPruneFiles)
{
    ASSERT_TRUE(refresh().ok());
    const QStringList first = files();
    // Same second, same words: byte-identical files under the same names.
    ASSERT_TRUE(refresh().ok());
    EXPECT_EQ(files(), first);

    // Pruning is limited to JSON files the new manifest does not name, so the stray one goes and
    // the text file stays.
    QFile(QDir(folder()).filePath("notes.txt")).open(QIODevice::WriteOnly);
    QFile(QDir(folder()).filePath("stray.json")).open(QIODevice::WriteOnly);
    clock.advance(std::chrono::seconds(1));
    const auto second = refresh();
    ASSERT_TRUE(second.ok());
    QStringList expected{QStringLiteral("manifest.json"), QStringLiteral("notes.txt")};
    for (const auto &account : second.value()) {
        expected << account.cacheFileName;
        EXPECT_EQ(account.cachedAt, clock.now());
        // The words are the same as before but the clock has moved by a second, and that alone
        // gives new content hashes and so new file names.
        EXPECT_FALSE(first.contains(account.cacheFileName));
        // Seventeen characters are the 16 digits of the identifier's hash and the dash. Exactly
        // one earlier file shares them, so the account half of the name is stable across
        // refreshes.
        EXPECT_EQ(std::count_if(first.cbegin(), first.cend(),
                                [&](const QString &old) { return old.left(17) == account.cacheFileName.left(17); }),
                  1);
    }
    expected.sort();
    EXPECT_EQ(files(), expected);

    // No usable account: an empty manifest with a date, no word request, no account files.
    control->setState({{"tokens", QJsonObject{{"tk", QJsonObject{{"dictionaries", QJsonValue()}}}}}});
    const qsizetype logged = control->log().size();
    const auto empty = refresh();
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->isEmpty());
    EXPECT_EQ(control->logAfter(logged).size(), 1);
    EXPECT_EQ(files(), (QStringList{QStringLiteral("manifest.json"), QStringLiteral("notes.txt")}));
    EXPECT_TRUE(QJsonDocument::fromJson(readFileBytes(QDir(folder()).filePath("manifest.json"))).object().contains(QStringLiteral("updatedAt")));
}

TEST_F(LingleCacheTest, FailedRefreshesChangeNothing)
{
    ASSERT_TRUE(refresh().ok());
    const Accounts before = cached();
    const QStringList filesBefore = files();
    const qsizetype logged = control->log().size();

    EXPECT_EQ(refresh(QStringLiteral(" \n\t")).error().errorDescription(),
              QStringLiteral("リングルのアクセストークンを設定してください。"));
    EXPECT_EQ(control->log().size(), logged); // nothing was sent

    control->script({{"path", "/api/get_user_words_by_access_token"}, {"status", 502}, {"times", 1}});
    // With the clock moved on, a rewrite would show in the dates and the file names even though
    // the words are unchanged.
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(refresh().error(), LingleDictionaryCacheError::requestFailed(502));
    EXPECT_EQ(cached(), before);
    EXPECT_EQ(files(), filesBefore);
}

TEST_F(LingleCacheTest, ClearWinsOverARefreshInFlight)
{
    ASSERT_TRUE(refresh().ok());
    // The word request answers late; the cache is cleared while it waits.
    control->script({{"path", "/api/get_user_words_by_access_token"}, {"delaySeconds", 0.3},
                     {"json", QJsonObject{{"acc-1", QJsonValue()}, {"acc-2", QJsonValue()}}}});
    std::optional<LingleDictionaryResult<Accounts>> refreshed;
    // Started without waiting, because the test has to act while the request is still open.
    cache->refresh(QStringLiteral("tk"), &context, [&](const auto &result) { refreshed = result; });
    // The first refresh made three word requests, so the fourth shows that the second refresh is
    // now waiting for its delayed answer.
    ASSERT_TRUE(runUntil([&] { return control->requests(QStringLiteral("/api/get_user_words_by_access_token")).size() == 4; }));
    EXPECT_TRUE(clear());
    EXPECT_FALSE(QFileInfo::exists(folder()));
    ASSERT_TRUE(runUntil([&] { return refreshed.has_value(); }));
    ASSERT_FALSE(refreshed->ok());
    // The late answer ends the refresh with an error of its own kind instead of writing, so the
    // folder that was just deleted does not come back.
    EXPECT_EQ(refreshed->error().kind(), LingleDictionaryCacheError::Kind::Superseded);
    EXPECT_FALSE(QFileInfo::exists(folder()));
    EXPECT_TRUE(cached().isEmpty());
    EXPECT_EQ(load({QStringLiteral("acc-1")}).error().kind(), LingleDictionaryCacheError::Kind::AccountNotCached);

    // A refresh started after the clear works again.
    EXPECT_TRUE(refresh().ok());
    EXPECT_EQ(cached().size(), 5);
}

TEST_F(LingleCacheTest, ResultsForACallerThatIsGoneAreDropped)
{
    bool reported = false;
    auto *caller = new QObject;
    cache->refresh(QStringLiteral("tk"), caller, [&](const auto &) { reported = true; });
    // The receiver goes before the event loop has had a chance to deliver the result. That must
    // silence the callback without stopping the refresh, whose outcome is read through the
    // fixture's own context.
    delete caller;
    ASSERT_TRUE(runUntil([&] { return cached().size() == 5; })); // the refresh itself went through
    EXPECT_FALSE(reported);
}

TEST_F(LingleCacheTest, ClearReportsAFolderItCannotDelete)
{
    // Nobody, not even the superuser, can delete the entries of /proc.
    cache = makeCache(QStringLiteral("/proc/self/fdinfo"));
    const auto cleared = clear();
    ASSERT_FALSE(cleared);
    EXPECT_EQ(cleared.error().kind(), LingleDictionaryCacheError::Kind::FileFailed);
    EXPECT_TRUE(cleared.error().errorDescription().startsWith(QStringLiteral("リングル辞書の端末内キャッシュを削除できませんでした")));
}

TEST(LingleSelection, StoredSortedByCodePoint)
{
    QTemporaryDir folder;
    QSettings settings(folder.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    LingleDictionaryCache::saveSelectedAccounts({QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("Z")}, settings);
    // A set has no order of its own, so sorting keeps the stored list the same from one save to
    // the next. By code point "Z" (0x5A) comes before "a" (0x61).
    EXPECT_EQ(settings.value(LingleDictionaryCache::selectedAccountsKey).toStringList(),
              (QStringList{QStringLiteral("Z"), QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(LingleDictionaryCache::selectedAccounts(settings), (QSet<QString>{"a", "b", "Z"}));
    LingleDictionaryCache::saveSelectedAccounts({QStringLiteral("only")}, settings);
    EXPECT_EQ(LingleDictionaryCache::selectedAccounts(settings), QSet<QString>{QStringLiteral("only")});
    LingleDictionaryCache::saveSelectedAccounts({}, settings);
    EXPECT_TRUE(LingleDictionaryCache::selectedAccounts(settings).isEmpty());
    // A stored value that is no list of identifiers reads as an empty selection rather than as an
    // account named "5".
    settings.setValue(LingleDictionaryCache::selectedAccountsKey, 5);
    EXPECT_TRUE(LingleDictionaryCache::selectedAccounts(settings).isEmpty());
}
