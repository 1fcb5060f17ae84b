/*
 * Checks the user dictionary's word rules through the store's static functions and the free word
 * functions, with no store object created. Tables of inputs go through validation, which either
 * gives the forms to store or one error kind, and through the reading proposal, whose output is
 * fed back into validation. The other tests pin the error texts, the key that identifies a word,
 * the display order, and the JSON forms of words and mutations, which are written and then read
 * back. The tests share no state, except that the error text test changes the process-wide default
 * locale and restores it.
 */
#include "dictionary/UserDictionaryStore.h"
#include "dictionary/UserDictionaryWord.h"

#include <QJsonDocument>
#include <QLocale>

#include <gtest/gtest.h>

using namespace voxlane;
using Kind = UserDictionaryError::Kind;

namespace {

// One row of the validation table. An empty error means the input must be accepted, and only then
// are storedWritten and storedSpoken compared, so rejected rows leave them out.
struct ValidationCase {
    const char *name;
    QString written;
    QString spoken;
    std::optional<Kind> error;
    QString storedWritten = {};
    QString storedSpoken = {};
};

} // namespace

TEST(UserDictionaryValidation, TableOfInputs)
{
    // Two code points, U+30AB and U+3099, which the table expects to come back as the single
    // U+30AC. The mark is appended as a QChar so that the source text itself cannot be composed by
    // an editor.
    const QString ga = QStringLiteral("カ") + QChar(0x3099); // decomposed ガ
    const std::vector<ValidationCase> cases = {
        {"trims blanks, tabs, ideographic spaces and line breaks", QStringLiteral(" \t\u3000東京\n\u2028"),
         QStringLiteral("\u3000とうきょう "), std::nullopt, QStringLiteral("東京"), QStringLiteral("とうきょう")},
        {"only white space is empty, tested before the reading", QStringLiteral(" \u3000\r\n"), QString(),
         Kind::EmptyWritten},
        {"empty reading", QStringLiteral("東京"), QStringLiteral("  "), Kind::EmptySpoken},
        {"line break inside", QStringLiteral("東\n京"), QStringLiteral("トウキョウ"), Kind::InvalidWritten},
        {"U+2028 inside", QStringLiteral("東\u2028京"), QStringLiteral("トウキョウ"), Kind::InvalidWritten},
        {"vertical bar", QStringLiteral("A|B"), QStringLiteral("エービー"), Kind::InvalidWritten},
        {"quotation mark", QStringLiteral("A\"B"), QStringLiteral("エービー"), Kind::InvalidWritten},
        {"backslash", QStringLiteral("A\\B"), QStringLiteral("エービー"), Kind::InvalidWritten},
        {"control character", QStringLiteral("A\u0007B"), QStringLiteral("エービー"), Kind::InvalidWritten},
        {"inner tab", QStringLiteral("A\tB"), QStringLiteral("エービー"), Kind::InvalidWritten},
        {"full-width look-alikes pass", QStringLiteral("A｜＂＼B"), QStringLiteral("エー"), std::nullopt,
         QStringLiteral("A｜＂＼B"), QStringLiteral("エー")},
        {"blank inside the reading", QStringLiteral("東京"), QStringLiteral("とう きょう"), Kind::InvalidSpoken},
        {"Latin letter in the reading", QStringLiteral("東京"), QStringLiteral("とうkyo"), Kind::InvalidSpoken},
        {"U+3040 is not kana", QStringLiteral("x"), QStringLiteral("あ\u3040"), Kind::InvalidSpoken},
        {"half-width punctuation is not kana", QStringLiteral("x"), QStringLiteral("ｱ\uFF64"), Kind::InvalidSpoken},
        {"phonetic extensions are not kana", QStringLiteral("x"), QStringLiteral("ト\u31F0"), Kind::InvalidSpoken},
        {"half-width katakana with voicing marks kept as they are", QStringLiteral("ガス"),
         QStringLiteral("ｶﾞｽ"), std::nullopt, QStringLiteral("ガス"), QStringLiteral("ｶﾞｽ")},
        {"prolonged sound mark and middle dot", QStringLiteral("コーヒー・カップ"),
         QStringLiteral("コーヒー・カップ"), std::nullopt, QStringLiteral("コーヒー・カップ"),
         QStringLiteral("コーヒー・カップ")},
        {"decomposed reading is stored composed", QStringLiteral("画"), ga, std::nullopt, QStringLiteral("画"),
         QStringLiteral("ガ")},
        {"hiragana stays hiragana", QStringLiteral("猫"), QStringLiteral("ねこ"), std::nullopt,
         QStringLiteral("猫"), QStringLiteral("ねこ")},
    };
    for (const ValidationCase &c : cases) {
        // Adds the row's name to each failure message, since all rows fail at the same source
        // lines.
        SCOPED_TRACE(c.name);
        const ValidatedUserDictionaryWord result = UserDictionaryStore::validate(c.written, c.spoken);
        if (c.error) {
            // A fatal check, because error() is read next. It ends the whole test, so later rows
            // do not run after such a failure.
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error().kind(), *c.error);
        } else {
            ASSERT_TRUE(result.ok()) << result.error().errorDescription().toStdString();
            EXPECT_EQ(result->written, c.storedWritten);
            EXPECT_EQ(result->spoken, c.storedSpoken);
        }
    }
}

TEST(UserDictionaryValidation, ErrorTexts)
{
    // A default-constructed QLocale takes the current default, which is kept here to be put back.
    // The expected text writes 1000 as "1,000", so the locale is fixed to one that groups digits
    // with a comma, whatever the machine uses.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
    EXPECT_EQ(UserDictionaryError::limitReached(1000).errorDescription(),
              QStringLiteral("Voxlaneに登録できる単語は最大1,000語です。これ以上はリングル単語登録をご利用ください。"));
    // Reached even when the comparison above fails, because EXPECT_EQ does not return. An ASSERT
    // there would leave the Japanese locale set for later tests.
    QLocale::setDefault(saved);
    const std::vector<std::pair<Kind, QString>> texts = {
        {Kind::EmptyWritten, QStringLiteral("書き表記を入力してください。")},
        {Kind::EmptySpoken, QStringLiteral("読み表記を入力してください。")},
        {Kind::InvalidWritten, QStringLiteral("書き表記には改行、縦棒、引用符、バックスラッシュを使用できません。")},
        {Kind::InvalidSpoken, QStringLiteral("読み表記は、ひらがなまたはカタカナで入力してください。")},
        {Kind::Duplicate, QStringLiteral("同じ書き表記と読み表記の単語が既に登録されています。")},
        {Kind::WordNotFound, QStringLiteral("編集する単語が見つかりません。")},
    };
    // These kinds need no further value, so they are built from the kind alone, unlike the limit
    // error, which carries its number.
    for (const auto &[kind, text] : texts)
        EXPECT_EQ(UserDictionaryError(kind).errorDescription(), text);
}

TEST(UserDictionaryWords, WordKeySeparatesWrittenFromReading)
{
    // Joining the two parts without a boundary would give "ABC" for both pairs and make different
    // words look like duplicates.
    EXPECT_NE(userDictionaryWordKey(QStringLiteral("AB"), QStringLiteral("C")),
              userDictionaryWordKey(QStringLiteral("A"), QStringLiteral("BC")));
    // The decomposed and composed readings must share one key, or the same word could be entered
    // twice.
    EXPECT_EQ(userDictionaryWordKey(QStringLiteral("画"), QStringLiteral("カ") + QChar(0x3099)),
              userDictionaryWordKey(QStringLiteral("画"), QStringLiteral("ガ")));
}

TEST(UserDictionaryWords, DisplayOrderNewestFirstThenWrittenByCodePointStable)
{
    const QDateTime t0 = QDateTime(QDate(2025, 3, 14), QTime(9, 0), Qt::UTC);
    // Both dates get the same value, so the expected order does not depend on which of them the
    // comparison reads.
    auto word = [&](const char *written, int secondsLater, const char *spoken) {
        UserDictionaryWord w;
        w.id = QUuid::createUuid();
        w.written = QString::fromUtf8(written);
        w.spoken = QString::fromUtf8(spoken);
        w.updatedAt = w.createdAt = t0.addSecs(secondsLater);
        return w;
    };
    // "Z" < "a" < "あ" < "𠀋" (U+2000B) by code point; a UTF-16 order would put 𠀋 before "ｱ" (U+FF71).
    QList<UserDictionaryWord> words = {word("あ", 0, "あ"),  word("ｱ", 0, "ア"), word("𠀋", 0, "じょう"),
                                       word("a", 0, "え"),   word("Z", 0, "ぜっと"), word("新", 5, "しん"),
                                       word("a", 0, "えー")};
    // The two "a" words have equal dates and written forms. If the comparison puts neither first,
    // the stable sort keeps their input order, え before えー. In UTF-16, 𠀋 starts with the unit
    // D840, which is below FF71; hence the need to compare whole code points.
    std::stable_sort(words.begin(), words.end(), userDictionaryDisplayOrderLess);
    QStringList order;
    for (const auto &w : words)
        order << w.written + QLatin1Char('/') + w.spoken;
    EXPECT_EQ(order, (QStringList{QStringLiteral("新/しん"), QStringLiteral("Z/ぜっと"), QStringLiteral("a/え"),
                                  QStringLiteral("a/えー"), QStringLiteral("あ/あ"), QStringLiteral("ｱ/ア"),
                                  QStringLiteral("𠀋/じょう")}));
}

TEST(UserDictionaryWords, JsonFormsAndStrictReading)
{
    UserDictionaryWord word;
    word.id = QUuid(QStringLiteral("6f1c2b7e-0a4d-4c1e-9b2a-3d4e5f607182"));
    word.written = QStringLiteral("東京/タワー");
    word.spoken = QStringLiteral("トウキョウタワー");
    // The 700 ms are there to be lost: the JSON text must say 53 seconds, cut off and not rounded
    // up to 54.
    word.createdAt = QDateTime(QDate(2025, 3, 14), QTime(9, 26, 53, 700), Qt::UTC);
    word.updatedAt = word.createdAt;
    // This is 2^53 + 1, which a double cannot hold. A revision passed through a double would come
    // back as 9007199254740992.
    word.serverRevision = 9007199254740993LL;
    const QJsonObject json = userDictionaryWordToJson(word);
    EXPECT_EQ(json.keys().size(), 8);
    // Upper case without braces, whereas QUuid::toString() by default gives lower case with
    // braces.
    EXPECT_EQ(json.value(QStringLiteral("id")).toString(), QStringLiteral("6F1C2B7E-0A4D-4C1E-9B2A-3D4E5F607182"));
    EXPECT_EQ(json.value(QStringLiteral("createdAt")).toString(), QStringLiteral("2025-03-14T09:26:53Z"));
    const auto back = userDictionaryWordFromJson(json);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->serverRevision, 9007199254740993LL);
    // The word read back equals the original only to the whole second.
    EXPECT_EQ(back->createdAt, QDateTime(QDate(2025, 3, 14), QTime(9, 26, 53), Qt::UTC));

    // Optional keys default; required ones and whole-second dates are enforced.
    QJsonObject minimal = json;
    minimal.remove(QStringLiteral("isEnabled"));
    minimal.remove(QStringLiteral("serverRevision"));
    minimal.remove(QStringLiteral("isDeleted"));
    const auto defaults = userDictionaryWordFromJson(minimal);
    ASSERT_TRUE(defaults);
    EXPECT_TRUE(defaults->isEnabled);
    EXPECT_EQ(defaults->serverRevision, 0);
    EXPECT_FALSE(defaults->isDeleted);
    // Each round starts from the full object and drops one key, so a rejection can only come from
    // that key.
    for (const char *required : {"id", "written", "spoken", "createdAt", "updatedAt"}) {
        QJsonObject missing = json;
        missing.remove(QString::fromLatin1(required));
        EXPECT_FALSE(userDictionaryWordFromJson(missing)) << required;
    }
    QJsonObject fractional = json;
    fractional.insert(QStringLiteral("updatedAt"), QStringLiteral("2025-03-14T09:26:53.5Z"));
    EXPECT_FALSE(userDictionaryWordFromJson(fractional));
    QJsonObject wrongType = json;
    // A missing isEnabled falls back to true, but one that is present with the wrong type rejects
    // the word instead of being defaulted.
    wrongType.insert(QStringLiteral("isEnabled"), QStringLiteral("yes"));
    EXPECT_FALSE(userDictionaryWordFromJson(wrongType));

    // A deletion carries just its sequence number and the word's id. The three empty members must
    // leave no keys in the JSON, and reading it back must yield them empty again for the equality
    // below to hold.
    UserDictionaryMutation deletion{4, word.id, UserDictionaryMutation::Operation::Delete, {}, {}, {}};
    const QJsonObject deletionJson = userDictionaryMutationToJson(deletion);
    // QJsonObject::keys() returns sorted keys, so the expected list is alphabetical.
    EXPECT_EQ(deletionJson.keys(), (QStringList{QStringLiteral("operation"), QStringLiteral("sequence"),
                                                QStringLiteral("wordID")}));
    EXPECT_EQ(userDictionaryMutationFromJson(deletionJson), deletion);
    QJsonObject unknownOperation = deletionJson;
    unknownOperation.insert(QStringLiteral("operation"), QStringLiteral("rename"));
    EXPECT_FALSE(userDictionaryMutationFromJson(unknownOperation));
}

TEST(UserDictionaryReading, ProposalFromTheTokenizer)
{
    // An empty expected value means that no reading can be proposed, as for blanks, digits or
    // punctuation alone. Otherwise the proposal is katakana with blanks dropped: "東京 sushi" gives
    // トウキョウスシ, without the inner space that validation would reject.
    const std::vector<std::pair<QString, std::optional<QString>>> cases = {
        {QStringLiteral(" 東京タワー "), QStringLiteral("トウキョウタワー")},
        {QStringLiteral("音声認識"), QStringLiteral("オンセイニンシキ")},
        {QStringLiteral("すし"), QStringLiteral("スシ")},
        {QStringLiteral("東京 sushi"), QStringLiteral("トウキョウスシ")},
        {QStringLiteral(" \u3000\n"), std::nullopt},
        {QStringLiteral("123"), std::nullopt},
        {QStringLiteral("、。!?"), std::nullopt},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(UserDictionaryStore::normalizeReading(text), expected) << text.toStdString();

    // Whatever the proposal, it is a reading that validation takes.
    for (const QString &text : {QStringLiteral("Voxlane"), QStringLiteral("ｶﾀｶﾅ"), QStringLiteral("令和の𠮷野家")}) {
        // The exact readings are left open here; what must hold is that a proposal exists and
        // passes validation with its own text. 𠮷 lies outside the BMP, so it also covers a
        // surrogate pair.
        const auto reading = UserDictionaryStore::normalizeReading(text);
        ASSERT_TRUE(reading) << text.toStdString();
        EXPECT_TRUE(UserDictionaryStore::validate(text, *reading).ok()) << reading->toStdString();
    }
}
