/*
 * Checks how the list of translation languages is cleaned, sorted, cached on disk and fetched.
 * Normalising merges codes that mean the same language and is applied both to a fetched answer and
 * before a save. A fetched list is then sorted by name, and the cache keeps the order it is given.
 * A cache file that can't be fully read counts as absent, and whether a readable one is recent
 * enough is a separate question, asked with the current time.
 */
#include "TranslationTestSupport.h"
#include "backend/TranslationLanguageCache.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QLocale>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace voxlane;
using namespace voxlane::test;

namespace {

// Keeps codes and names exactly as written, blanks and odd case included, because the tests need
// raw input as well as expected output.
QList<TranslationLanguage> languages(std::initializer_list<std::pair<const char *, const char *>> entries)
{
    QList<TranslationLanguage> result;
    for (const auto &[code, name] : entries)
        result.append({QString::fromUtf8(code), QString::fromUtf8(name)});
    return result;
}

} // namespace

// The first entry for a language fixes its position. A later one replaces it only if its trimmed
// code equals the code already carried, ignoring case; other aliases are dropped.
TEST(TranslationLanguage, NormalizedListKeepsOneEntryPerKeyInFirstPosition)
{
    struct Case {
        QList<TranslationLanguage> input;
        QList<TranslationLanguage> expected;
    };
    // In the first case zh_CN is carried as zh-CN, and zh-Hans and zh-SG have the same key but
    // another code, so their names are lost. With " en " and then "EN" the codes match apart from
    // case, so the later code and name take over the first place, ahead of "fr".
    const Case cases[] = {
        // Chinese aliases collapse at the first position; "zh-hans" never replaces "zh-CN".
        {languages({{"zh_CN", "簡体1"}, {"en", "英語"}, {"zh-Hans", "簡体2"}, {"zh-SG", "簡体3"}}),
         languages({{"zh-CN", "簡体1"}, {"en", "英語"}})},
        // A later zh-cn or ZH-CN is already the carried form: it replaces the name in place.
        {languages({{"zh-Hans", "簡体1"}, {"ko", "韓国語"}, {"zh-cn", "簡体2"}}),
         languages({{"zh-CN", "簡体2"}, {"ko", "韓国語"}})},
        {languages({{"zh-Hans", "簡体1"}, {"ZH-CN", "簡体3"}}), languages({{"zh-CN", "簡体3"}})},
        {languages({{"zh-TW", "繁体1"}, {"zh-HK", "繁体2"}, {"zh-Hant", "繁体3"}}), languages({{"zh-TW", "繁体1"}})},
        {languages({{"zh-hant", "繁体"}}), languages({{"zh-TW", "繁体"}})},
        // Trimmed codes; a later case variant of the same code wins in place.
        {languages({{" en ", "英語"}, {"fr", "仏語"}, {"EN", "English"}}), languages({{"EN", "English"}, {"fr", "仏語"}})},
        // Blank codes go, blank names stay.
        {languages({{"  ", "空"}, {"de", ""}}), languages({{"de", ""}})},
        {{}, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TranslationLanguage::normalizedList(c.input), c.expected);
}

TEST(TranslationLanguage, SortedByNameAsTheLocaleOrdersNames)
{
    // Sorting follows the default locale, so it is pinned here. Otherwise the expected order would
    // depend on the machine that runs the test.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // The last name starts with a full-width B, which must sort as a plain B, between "apple" and
    // the items. Compared by code point it would come last.
    auto list = languages({{"b", "item 10"}, {"a", "Item 2"}, {"c", "apple"}, {"d", "ITEM 2"}, {"e", "Ｂanana"}});
    sortTranslationLanguagesByName(list);
    QStringList codes;
    for (const auto &language : list)
        codes << language.code;
    // Case and width ignored, digits by value; the two spellings of "item 2" differ only in case,
    // so the literal comparison puts the upper-case one first.
    EXPECT_EQ(codes, (QStringList{"c", "e", "d", "a", "b"}));
    // The default locale belongs to the whole process, so it is put back for the tests that
    // follow. EXPECT_EQ does not end the test, so this line is reached even after a mismatch.
    QLocale::setDefault(QLocale::system());
}

TEST(TranslationLanguageCache, SavesNormalisedListAndReadsItBack)
{
    QTemporaryDir folder;
    // The Voxlane subfolder does not exist yet in a fresh temporary folder, so saving has to
    // create it.
    const QString path = folder.filePath(QStringLiteral("Voxlane/translation-languages-ja.json"));
    ManualClock clock;
    TranslationLanguageCache::save(languages({{"zh_CN", "中国語（簡体字）"}, {"en", "英語/English"}, {" ", "x"}}),
                                   path, clock);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // Closed so that the same object can be opened again further down; opening a QFile that is
    // already open fails.
    file.close();
    // Pretty-printed with sorted keys, escaped slashes, a whole-second UTC date.
    EXPECT_EQ(text.toStdString(),
              "{\n"
              "  \"languages\" : [\n"
              "    {\n"
              "      \"code\" : \"zh-CN\",\n"
              "      \"name\" : \"中国語（簡体字）\"\n"
              "    },\n"
              "    {\n"
              "      \"code\" : \"en\",\n"
              "      \"name\" : \"英語\\/English\"\n"
              "    }\n"
              "  ],\n"
              "  \"savedAt\" : \"2025-03-14T09:26:53Z\"\n"
              "}");
    const auto loaded = TranslationLanguageCache::load(path);
    ASSERT_TRUE(loaded);
    // The file stores whole seconds only, so this equality holds because the manual clock stands
    // on a full second. A time with milliseconds would come back cut off.
    EXPECT_EQ(loaded->savedAt, clock.now());
    EXPECT_EQ(loaded->languages, languages({{"zh-CN", "中国語（簡体字）"}, {"en", "英語/English"}}));

    // Nothing left after normalising: the file stays as it was.
    TranslationLanguageCache::save(languages({{"  ", "空"}}), path, clock);
    TranslationLanguageCache::save({}, path, clock);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), text);
}

TEST(TranslationLanguageCache, UnreadableFilesCountAsAbsent)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("cache.json"));
    // Nothing has been written yet: a missing file gives the same empty result as a damaged one,
    // and callers need not tell them apart.
    EXPECT_FALSE(TranslationLanguageCache::load(path));
    // In turn: a date that can't be parsed, a missing list, an entry with a numeric code and no
    // name, an array instead of an object, and text that breaks off. One bad entry discards the
    // whole file, so a partial list is never returned.
    for (const QByteArray &broken : {QByteArray("{\"savedAt\": \"yesterday\", \"languages\": []}"),
                                     QByteArray("{\"savedAt\": \"2025-03-14T09:26:53Z\"}"),
                                     QByteArray("{\"savedAt\": \"2025-03-14T09:26:53Z\", \"languages\": [{\"code\": 1}]}"),
                                     QByteArray("[]"), QByteArray("{\"savedAt\"")}) {
        QFile file(path);
        // Truncated each time, so no rest of a longer earlier text stays behind the new one and
        // changes what is being tested.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(broken);
        file.close();
        EXPECT_FALSE(TranslationLanguageCache::load(path)) << broken.toStdString();
    }
}

TEST(TranslationLanguageCache, FreshForLessThanADayAndNotFromTheFuture)
{
    const QDateTime now(QDate(2025, 3, 14), QTime(12, 0), Qt::UTC);
    const auto one = languages({{"en", "英語"}});
    struct Case {
        QDateTime savedAt;
        QList<TranslationLanguage> languages;
        bool fresh;
    };
    // Fresh means an age from zero up to, but not including, 24 hours, and a list that is not
    // empty. An age of 86,340 s passes and 86,400 s fails. A date one second ahead fails as well,
    // so a clock that was set back can't keep a list fresh for long.
    const Case cases[] = {
        {now.addSecs(-(24 * 3600 - 60)), one, true},
        {now, one, true},
        {now.addSecs(-24 * 3600), one, false},
        {now.addSecs(1), one, false},
        {now.addSecs(-60), {}, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ((TranslationLanguageCache::Payload{c.savedAt, c.languages}.isFresh(now)), c.fresh)
            << c.savedAt.toString(Qt::ISODate).toStdString();
}

TEST(TranslationLanguageCache, LivesInTheDataFolder)
{
    // The display language "ja" is part of the file name, the same language that the fetch test
    // asks for.
    EXPECT_EQ(TranslationLanguageCache::fileURL(),
              QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                  + QStringLiteral("/Voxlane/translation-languages-ja.json"));
}

TEST(TranslationLanguageFetch, ListIsRequestedNormalisedAndSortedByName)
{
    BackendStandin standin;
    ASSERT_TRUE(standin.start());
    QNetworkAccessManager network;
    ManualClock clock;
    // The service gets a function that reads this variable, not a copy of the token. Assigning it
    // later is enough to sign in, with no need to build a new service.
    QString token;
    TranslationService service(standin.baseUrl(), network, [&] { return token; }, clock);
    // Five entries shrink to three: zh-Hans becomes zh-CN, " en " is trimmed, zh_CN is dropped as
    // an alias, and the entry with the empty code is removed.
    standin.mergeState({{"translationLanguages",
                       QJsonArray{QJsonObject{{"code", "zh-Hans"}, {"name", "中国語（簡体字）"}},
                                  QJsonObject{{"code", " en "}, {"name", "英語"}},
                                  QJsonObject{{"code", "zh_CN"}, {"name", "中国語"}},
                                  QJsonObject{{"code", "ko"}, {"name", "韓国語"}},
                                  QJsonObject{{"code", ""}, {"name", "空"}}}}});

    // Without a token no Authorization header is sent.
    const auto anonymous = awaitTranslation<QList<TranslationLanguage>>(
        [&](auto handler) { service.fetchLanguages(QStringLiteral("ja"), handler); });
    ASSERT_TRUE(anonymous.ok()) << anonymous.errorDescription().toStdString();
    // "zh_CN" is not the carried form "zh-CN", so it does not replace the earlier "zh-Hans".
    QList<TranslationLanguage> expected = languages({{"zh-CN", "中国語（簡体字）"}, {"en", "英語"}, {"ko", "韓国語"}});
    // Sorted with the same function as the service uses, because the order of these names depends
    // on the locale of the machine. The order itself is checked in the sorting test above.
    sortTranslationLanguagesByName(expected);
    EXPECT_EQ(anonymous.value(), expected);

    // The cache keeps the fetched order.
    QTemporaryDir folder;
    const QString cachePath = folder.filePath(QStringLiteral("translation-languages-ja.json"));
    // The list is already normalised, so saving changes nothing in it and the loaded list must
    // equal the fetched one, order included.
    TranslationLanguageCache::save(anonymous.value(), cachePath, clock);
    const auto cached = TranslationLanguageCache::load(cachePath);
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->languages, expected);

    token = QStringLiteral("access-2");
    const auto signedIn = awaitTranslation<QList<TranslationLanguage>>(
        [&](auto handler) { service.fetchLanguages(QStringLiteral("ja"), handler); });
    ASSERT_TRUE(signedIn.ok()) << signedIn.errorDescription().toStdString();

    const auto logged = loggedRequests(standin, "GET", "/translation/languages");
    // Must stop the test if it fails, because the lines below index both entries. The log is in
    // order of arrival: first the request without a token, then the one with it.
    ASSERT_EQ(logged.size(), 2);
    // The log holds a list of values for each query parameter, hence the array around "ja".
    EXPECT_EQ(logged[0]["query"].toObject(), (QJsonObject{{"displayLanguage", QJsonArray{"ja"}}}));
    EXPECT_FALSE(logged[0]["headers"].toObject().contains("authorization"));
    EXPECT_EQ(logged[1]["headers"].toObject()["authorization"].toString(), QStringLiteral("Bearer access-2"));
    EXPECT_EQ(logged[1]["headers"].toObject()["accept"].toString(), QStringLiteral("application/json"));

    // A list entry without a name breaks the whole answer.
    standin.mergeState({{"translationLanguages", QJsonArray{QJsonObject{{"code", "en"}}}}});
    const auto broken = awaitTranslation<QList<TranslationLanguage>>(
        [&](auto handler) { service.fetchLanguages(QStringLiteral("ja"), handler); });
    // Both parts are asserted together because the next line dereferences the client error. The
    // test has to end here if the fetch succeeded or failed in another way.
    ASSERT_TRUE(!broken.ok() && broken.error().clientError());
    EXPECT_EQ(*broken.error().clientError(), TranslationServiceError::invalidResponse());
}
