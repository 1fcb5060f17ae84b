/*
 * Checks how enumerations are turned into stored text and back. Most tests go through the raw
 * value, the exact string that stands for a case in JSON, and expect any other spelling or JSON
 * type to be refused. The appearance setting differs: a value it does not recognize gives the
 * system preference instead of an error. Since stored data depends on these strings, changing a
 * raw value makes values written earlier unreadable.
 */
#include "model/JsonCoding.h"
#include "model/StoredEnumerations.h"

#include <QSet>

#include <gtest/gtest.h>

#include <unordered_set>

using namespace voxlane;

namespace {

// Each value gets a fresh decoder, so an earlier error cannot affect it. A failed ASSERT_TRUE
// leaves only this function: the remaining values of E are skipped, but the calling test goes on
// with the next enumeration.
template <StoredEnumeration E>
void expectEveryCaseRoundTrips()
{
    for (const E value : allCases<E>()) {
        JsonDecoder decoder;
        E read{};
        ASSERT_TRUE(decoder.read(toJsonValue(value), read));
        EXPECT_EQ(read, value) << rawValue(value).data();
    }
}

} // namespace

TEST(StoredEnumerations, EveryCaseRoundTripsThroughJson)
{
    // A new stored enumeration needs its own line here, as nothing collects the types
    // automatically.
    expectEveryCaseRoundTrips<VoxlaneSessionRole>();
    expectEveryCaseRoundTrips<VoxlaneSessionType>();
    expectEveryCaseRoundTrips<VoxlaneSessionState>();
    expectEveryCaseRoundTrips<RecognitionLanguage>();
    expectEveryCaseRoundTrips<InputKind>();
    expectEveryCaseRoundTrips<ExternalMediaKind>();
    expectEveryCaseRoundTrips<RecognitionRunMode>();
    expectEveryCaseRoundTrips<RecognitionRunState>();
    expectEveryCaseRoundTrips<TranslationGenerationState>();
    expectEveryCaseRoundTrips<TranscriptEditSpanKind>();
    expectEveryCaseRoundTrips<TranscriptTimingQuality>();
}

TEST(StoredEnumerations, RawValuesAreExactAndCaseSensitive)
{
    EXPECT_EQ(rawValue(RecognitionLanguage::english), QLatin1StringView("en"));
    EXPECT_EQ(enumFromRawValue<RecognitionLanguage>(u"en"), RecognitionLanguage::english);
    // Refused in turn: other case, a leading space, the C++ name instead of the raw value, and the
    // empty string. Nothing is trimmed or folded before the comparison.
    for (const char16_t *bad : {u"EN", u" en", u"english", u""})
        EXPECT_FALSE(enumFromRawValue<RecognitionLanguage>(bad).has_value());
    EXPECT_EQ(enumFromRawValue<RecognitionRunState>(u"cancelled"), RecognitionRunState::cancelled);
    EXPECT_FALSE(enumFromRawValue<RecognitionRunState>(u"canceled").has_value());
    EXPECT_EQ(enumFromRawValue<VoxlaneSessionState>(u"awaitingCredit"), VoxlaneSessionState::awaitingCredit);
    EXPECT_FALSE(enumFromRawValue<VoxlaneSessionState>(u"awaitingcredit").has_value());
    // The display name is separate from the raw value and is not what gets stored.
    EXPECT_EQ(displayName(RecognitionLanguage::korean), QStringLiteral("韓国語"));
}

TEST(StoredEnumerations, UsableAsHashedKeys)
{
    // The repeated japanese collapses, so three entries leave two. This needs hashing and equality
    // to agree for the enumeration.
    const QSet<RecognitionLanguage> languages{RecognitionLanguage::japanese, RecognitionLanguage::korean,
                                              RecognitionLanguage::japanese};
    EXPECT_EQ(languages.size(), 2);
    const std::unordered_set<RecognitionRunState> states{RecognitionRunState::queued, RecognitionRunState::running};
    EXPECT_TRUE(states.contains(RecognitionRunState::running));
}

TEST(StoredEnumerations, AllCasesInDeclarationOrder)
{
    // Adding, removing or moving a case changes these lists, so they must be updated along with
    // the enumeration. The parentheses around std::array keep the macro from splitting its
    // arguments at the commas inside the braces.
    EXPECT_EQ(allCases<InputKind>(), (std::array{InputKind::application, InputKind::device}));
    EXPECT_EQ(allCases<RecognitionLanguage>(), (std::array{RecognitionLanguage::japanese, RecognitionLanguage::english,
                                                          RecognitionLanguage::chinese, RecognitionLanguage::korean}));
    EXPECT_EQ(allCases<VoxlaneSessionType>(), (std::array{VoxlaneSessionType::live, VoxlaneSessionType::media}));
    EXPECT_EQ(allCases<VoxlaneAppearancePreference>(),
              (std::array{VoxlaneAppearancePreference::system, VoxlaneAppearancePreference::light,
                          VoxlaneAppearancePreference::dark}));
}

TEST(StoredEnumerations, JsonRefusesUnknownStringsAndOtherTypes)
{
    // The error kind tells the two failures apart: a string that names no case is corrupted data,
    // while a number, boolean or object is the wrong type. The number 1 is not accepted as a case
    // index.
    const struct {
        QJsonValue value;
        DecodingErrorKind kind;
    } cases[] = {
        {QJsonValue(QStringLiteral("korean")), DecodingErrorKind::dataCorrupted},
        {QJsonValue(1), DecodingErrorKind::typeMismatch},
        {QJsonValue(true), DecodingErrorKind::typeMismatch},
        {QJsonValue(QJsonObject()), DecodingErrorKind::typeMismatch},
    };
    for (const auto &c : cases) {
        JsonDecoder decoder;
        RecognitionLanguage language{};
        EXPECT_FALSE(decoder.read(c.value, language));
        EXPECT_EQ(decoder.error().kind, c.kind);
    }
    JsonDecoder decoder;
    RecognitionLanguage language{};
    // The result is ignored because the loop above already covers the refusal. What counts here is
    // that the message names both the type and the rejected string.
    decoder.read(QJsonValue(QStringLiteral("korean")), language);
    EXPECT_TRUE(decoder.error().message.contains(QStringLiteral("RecognitionLanguage")));
    EXPECT_TRUE(decoder.error().message.contains(QStringLiteral("korean")));
}

TEST(StoredEnumerations, AppearancePreferenceFallsBackToSystem)
{
    EXPECT_EQ(appearancePreferenceFromSetting(QStringLiteral("dark")), VoxlaneAppearancePreference::dark);
    EXPECT_EQ(appearancePreferenceFromSetting(QStringLiteral("light")), VoxlaneAppearancePreference::light);
    // The match is case-sensitive, so "Dark" falls back just like an unset value. The integer 2 is
    // not read as a position in the enumeration.
    EXPECT_EQ(appearancePreferenceFromSetting(QStringLiteral("Dark")), VoxlaneAppearancePreference::system);
    EXPECT_EQ(appearancePreferenceFromSetting(QVariant()), VoxlaneAppearancePreference::system);
    EXPECT_EQ(appearancePreferenceFromSetting(QVariant(2)), VoxlaneAppearancePreference::system);
}
