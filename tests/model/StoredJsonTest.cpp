/*
 * Checks the exact text of stored JSON and the text forms of stored ids and dates. The writer
 * takes a whole object, or an object plus arrays whose elements are fetched one at a time through
 * a callback, and both ways must give identical bytes. It returns either the complete text or an
 * error message, so a value JSON cannot express yields no partial output. The expected strings are
 * compared character by character, which makes spacing, key order and escaping part of the format.
 */
#include "model/StoredJson.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <limits>

using namespace voxlane;

TEST(StoredJson, PrettySortedEscapesSlashesAndSortsEveryLevel)
{
    QJsonObject inner{{QStringLiteral("z"), 1}, {QStringLiteral("a"), QStringLiteral("audio/x.wav")}};
    QJsonObject root{{QStringLiteral("b"), QJsonArray{1.5, true, QJsonValue()}},
                     {QStringLiteral("a"), inner},
                     {QStringLiteral("e"), QJsonArray()},
                     {QStringLiteral("t"), QStringLiteral("日本語\n\"q\"")}};
    const auto result = writeStoredJson(root, StoredJsonStyle::PrettySorted);
    ASSERT_TRUE(result.ok());
    // Pinned here: two spaces per level, a space on both sides of the colon, "/" written as "\/",
    // Japanese text left as UTF-8, [] for an empty array and no newline at the end.
    EXPECT_EQ(result.value().toStdString(),
              "{\n"
              "  \"a\" : {\n"
              "    \"a\" : \"audio\\/x.wav\",\n"
              "    \"z\" : 1\n"
              "  },\n"
              "  \"b\" : [\n"
              "    1.5,\n"
              "    true,\n"
              "    null\n"
              "  ],\n"
              "  \"e\" : [],\n"
              "  \"t\" : \"日本語\\n\\\"q\\\"\"\n"
              "}");
}

TEST(StoredJson, CompactAndNumbers)
{
    // 9007199254740993 is 2^53 + 1, which a double cannot hold; passing through one would turn it
    // into ...992. So integers must be written from their integer form. 2.0 has no fraction and is
    // written as 2.
    QJsonObject root{{QStringLiteral("big"), QJsonValue(qint64(9007199254740993LL))},
                     {QStringLiteral("d"), 0.1},
                     {QStringLiteral("whole"), 2.0},
                     {QStringLiteral("neg"), -3}};
    const auto result = writeStoredJson(root, StoredJsonStyle::Compact);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.value().toStdString(), R"({"big":9007199254740993,"d":0.1,"neg":-3,"whole":2})");
}

TEST(StoredJson, NonFiniteNumberFailsAndWritesNothing)
{
    // JSON has no notation for NaN or infinity. The value sits in an array inside the object, so
    // the failure has to travel up from a nested level.
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        const auto result = writeStoredJson(QJsonObject{{QStringLiteral("x"), QJsonArray{bad}}},
                                            StoredJsonStyle::PrettySorted);
        EXPECT_FALSE(result.ok());
        EXPECT_FALSE(result.error().isEmpty());
    }
}

TEST(StoredJson, StreamedArraysWriteTheSameTextAsWholeArrays)
{
    const QJsonArray elements{QJsonObject{{QStringLiteral("y"), 2}, {QStringLiteral("x"), QStringLiteral("a/b")}},
                              QJsonArray{1, 2}, 3.25};
    // The callback captures the array by value and so keeps its own copy, independent of the
    // reference passed in.
    const auto streamed = [&](const QString &key, const QJsonArray &array) {
        return StoredJsonStreamedArray{key, array.size(), [array](qsizetype index) { return array.at(index); }};
    };
    // The streamed keys fall before, between and after the object's own keys; "b" is also in the
    // object and is replaced; an empty streamed array is written as [].
    const QJsonObject object{{QStringLiteral("b"), QStringLiteral("replaced")}, {QStringLiteral("m"), 1}};
    for (const StoredJsonStyle style : {StoredJsonStyle::PrettySorted, StoredJsonStyle::Compact}) {
        const auto result = writeStoredJson(
            object, {streamed(QStringLiteral("z"), elements), streamed(QStringLiteral("b"), elements),
                     streamed(QStringLiteral("e"), QJsonArray())},
            style);
        // The reference result: insert replaces the existing "b", just as the streamed array must.
        // The keys come out as b, e, m, z in both styles.
        QJsonObject whole = object;
        whole.insert(QStringLiteral("z"), elements);
        whole.insert(QStringLiteral("b"), elements);
        whole.insert(QStringLiteral("e"), QJsonArray());
        ASSERT_TRUE(result.ok());
        EXPECT_EQ(result.value(), writeStoredJson(whole, style).value());
    }
    EXPECT_EQ(writeStoredJson(QJsonObject(), {}, StoredJsonStyle::PrettySorted).value(), "{}");
}

TEST(StoredJson, NonFiniteNumberInAStreamedElementFailsAndWritesNothing)
{
    const auto result = writeStoredJson(
        QJsonObject{{QStringLiteral("a"), 1}},
        {StoredJsonStreamedArray{QStringLiteral("items"), 3,
                                 [](qsizetype index) {
                                     // Elements 0 and 1 are valid and only the last one fails, so
                                     // the error appears after part of the array has been
                                     // produced. The result must still be an error.
                                     return QJsonValue(index == 2 ? std::numeric_limits<double>::infinity() : 1.0);
                                 }}},
        StoredJsonStyle::PrettySorted);
    EXPECT_FALSE(result.ok());
    EXPECT_FALSE(result.error().isEmpty());
}

TEST(StoredJson, UuidsAndDates)
{
    const auto lower = parseStoredUuid(QStringLiteral("6f1c2b7e-0a4d-4c1e-9b2a-3d4e5f607182"));
    ASSERT_TRUE(lower.has_value());
    // Parsing accepts lower case, but formatting gives upper case, so text compared with a stored
    // id must be formatted the same way. The form in braces is refused.
    EXPECT_EQ(formatStoredUuid(*lower), QStringLiteral("6F1C2B7E-0A4D-4C1E-9B2A-3D4E5F607182"));
    EXPECT_FALSE(parseStoredUuid(QStringLiteral("{6f1c2b7e-0a4d-4c1e-9b2a-3d4e5f607182}")).has_value());
    EXPECT_FALSE(parseStoredUuid(QStringLiteral("not-a-uuid")).has_value());

    const auto withFraction = parseStoredDate(QStringLiteral("2025-03-14T09:26:53.750Z"));
    ASSERT_TRUE(withFraction.has_value());
    // The fraction is cut off, not rounded: 53.750 s stays 53. A date that is written and read
    // back can therefore be up to a second earlier.
    EXPECT_EQ(formatStoredDate(*withFraction), QStringLiteral("2025-03-14T09:26:53Z"));
    const auto offset = parseStoredDate(QStringLiteral("2025-03-14T18:26:53+09:00"));
    ASSERT_TRUE(offset.has_value());
    // Dates are written in UTC: 18:26:53 at +09:00 is the same moment as 09:26:53Z.
    EXPECT_EQ(formatStoredDate(*offset), QStringLiteral("2025-03-14T09:26:53Z"));
    EXPECT_FALSE(parseStoredDate(QStringLiteral("yesterday")).has_value());
    EXPECT_FALSE(parseStoredDate(QStringLiteral("2025-13-14T09:26:53Z")).has_value());
}
