#include "dictionary/UserDictionaryStore.h"

#include <gtest/gtest.h>

using namespace voxlane;

namespace {

UserDictionaryWord userWord(const QString &written, const QString &spoken, bool enabled = true)
{
    UserDictionaryWord word;
    word.id = QUuid::createUuid();
    word.written = written;
    word.spoken = spoken;
    word.isEnabled = enabled;
    return word;
}

} // namespace

TEST(ProfileWords, EntriesOrderBlanksAndDuplicates)
{
    EXPECT_EQ(UserDictionaryStore::profileWordsString({}, {}), QString());
    EXPECT_EQ(UserDictionaryStore::profileWordsString({userWord(QStringLiteral("x"), QStringLiteral("エックス"), false)}, {}),
              QString());

    const QString ga = QStringLiteral("カ") + QChar(0x3099);
    const QList<UserDictionaryWord> words = {
        userWord(QStringLiteral("A B"), QStringLiteral("エービー")),
        userWord(QStringLiteral("東京\u3000駅"), QStringLiteral("とうきょうえき")),
        userWord(QStringLiteral("画"), QStringLiteral("ガ")),
        userWord(QStringLiteral("画"), QStringLiteral("エ")),          // same written form, other reading
        userWord(QStringLiteral("停止"), QStringLiteral("テイシ"), false), // disabled: left out
    };
    const QList<LingleDictionaryWord> lingle = {
        {QStringLiteral("画"), ga},                              // canonically equal to a user word: dropped
        {QStringLiteral("停止"), QStringLiteral("テイシ")},       // kept: the equal user word is disabled
        {QStringLiteral("Voxlane"), QStringLiteral("ボックス レーン")}, // a blank in the reading stays
        {QStringLiteral("停止"), QStringLiteral("テイシ")},       // a repeat: the first stays
    };
    EXPECT_EQ(UserDictionaryStore::profileWordsString(words, lingle),
              QStringLiteral("A_B エービー|東京_駅 とうきょうえき|画 ガ|画 エ|停止 テイシ|Voxlane ボックス レーン"));
}

TEST(ProfileWords, WordsThatWouldBreakTheStartCommandAreLeftOut)
{
    // Words from outside (the backend, the cloud dictionary) may hold anything.
    const QList<LingleDictionaryWord> lingle = {
        {QStringLiteral("ok"), QStringLiteral("オーケー")},
        {QStringLiteral("say \"hi\""), QStringLiteral("セイ")},
        {QStringLiteral("a|b"), QStringLiteral("エービー")},
        {QStringLiteral("line\nbreak"), QStringLiteral("ライン")},
        {QStringLiteral("tab"), QStringLiteral("タ\tブ")},
        {QStringLiteral("para"), QStringLiteral("パラ\u2029")},
        {QStringLiteral("reading"), QStringLiteral("よ\"み")},
        {QStringLiteral("＂ｆｕｌｌ｜"), QStringLiteral("フル")}, // full-width forms pass
        {QStringLiteral("back\\slash"), QStringLiteral("バック")},  // passes unchanged
    };
    EXPECT_EQ(UserDictionaryStore::profileWordsString({}, lingle),
              QStringLiteral("ok オーケー|＂ｆｕｌｌ｜ フル|back\\slash バック"));
}
