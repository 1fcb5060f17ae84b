/*
 * Checks how a session is read from JSON and written back: defaults, normalising, and the exact
 * bytes of the stored form. Most tests start from the minimal document or the full fixture, change
 * a key or a field, and pass the result through the helpers decoded and encoded. Several rules
 * hold in one direction only, for example real-time translations are normalised on reading but not
 * on writing, so the tests look at the text and the record separately.
 */
#include "SessionTestData.h"

#include "model/VoxlaneSession.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <limits>

using namespace voxlane;
using namespace session_test;

namespace {

// The keys come back sorted, whatever their order in the text. Text that does not parse gives an
// empty list.
QStringList topLevelKeys(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object().keys();
}

// Records a failure and returns a default session, so the calling test goes on. ASSERT_TRUE cannot
// be used here, since it needs a function that returns void. The streamed error is evaluated only
// when the check fails, so a successful result is never asked for its error.
VoxlaneSession decoded(const QByteArray &json)
{
    auto result = decodeSession(json);
    EXPECT_TRUE(result.ok()) << result.error().description().toStdString();
    return result.ok() ? result.value() : VoxlaneSession{};
}

// The counterpart of decoded: a failed write is recorded and gives empty bytes.
QByteArray encoded(const VoxlaneSession &session)
{
    const StoredJsonResult result = encodeSession(session);
    EXPECT_TRUE(result.ok()) << (result.ok() ? std::string() : result.error().toStdString());
    return result.ok() ? result.value() : QByteArray();
}

// Parses the document and serialises it anew with one top-level key set, so the spacing of the
// original text is not kept.
QByteArray withTopLevel(const QByteArray &document, const QString &key, const QByteArray &valueJson)
{
    return compact(withValueAt(QJsonDocument::fromJson(document).object(), {key}, parseValue(valueJson)));
}

} // namespace

TEST(SessionDocument, MinimalDocumentReadsWithDefaultsAndWritesFifteenSortedKeys)
{
    const VoxlaneSession session = decoded(minimalDocument());
    EXPECT_EQ(session.id, QUuid::fromString(QStringLiteral("6F1C2B7E-0A4D-4C1E-9B2A-3D4E5F607182")));
    EXPECT_EQ(session.title, QStringLiteral("会議"));
    EXPECT_EQ(session.schemaVersion, 4);
    EXPECT_EQ(session.sessionRole, VoxlaneSessionRole::source);
    EXPECT_EQ(session.sessionType, VoxlaneSessionType::live);
    EXPECT_EQ(session.state, VoxlaneSessionState::ready);
    EXPECT_EQ(session.durationMilliseconds, 0);
    EXPECT_TRUE(session.inputs.isEmpty() && session.transcripts.isEmpty() && session.translations.isEmpty()
                && session.realtimeTranslations.isEmpty() && session.recordings.isEmpty()
                && session.recognitionRuns.isEmpty());
    // These optional fields are unset, and none of them appears in the text below; the lists above
    // are empty but are written as [].
    EXPECT_FALSE(session.playbackGain || session.mediaTrimStartMilliseconds || session.mediaTrimEndMilliseconds
                 || session.ownerAccountID || session.translationMetadata || session.subtitleMetadata
                 || session.subtitleSources || session.realtimeTranslationConfiguration || session.mediaSource);

    // The comparison covers the layout as well as the values: sorted keys, two-space indents, a
    // space on both sides of each colon, the title as plain UTF-8 without escapes, and no newline
    // at the end.
    EXPECT_EQ(encoded(session).toStdString(),
              "{\n"
              "  \"createdAt\" : \"2025-03-14T09:26:53Z\",\n"
              "  \"durationMilliseconds\" : 0,\n"
              "  \"id\" : \"6F1C2B7E-0A4D-4C1E-9B2A-3D4E5F607182\",\n"
              "  \"inputs\" : [],\n"
              "  \"realtimeTranslations\" : [],\n"
              "  \"recognitionRuns\" : [],\n"
              "  \"recordings\" : [],\n"
              "  \"schemaVersion\" : 4,\n"
              "  \"sessionRole\" : \"source\",\n"
              "  \"sessionType\" : \"live\",\n"
              "  \"state\" : \"ready\",\n"
              "  \"title\" : \"会議\",\n"
              "  \"transcripts\" : [],\n"
              "  \"translations\" : [],\n"
              "  \"updatedAt\" : \"2025-03-14T09:30:00Z\"\n"
              "}");
}

TEST(SessionDocument, FullFixtureRoundTripsByteForByte)
{
    const QByteArray stored = readData(QStringLiteral("full-session.json"));
    ASSERT_FALSE(stored.isEmpty());
    const VoxlaneSession session = decoded(stored);
    EXPECT_EQ(encoded(session), stored);
    // Compares the records as well, after a second trip through text.
    EXPECT_EQ(decoded(encoded(session)), session);

    // The fixture reaches every nested record.
    ASSERT_EQ(session.transcripts.size(), 3);
    EXPECT_EQ(session.transcripts[0].acp->tokens.size(), 5);
    EXPECT_EQ(session.transcripts[1].edit->revisions.size(), 1);
    EXPECT_EQ(session.transcripts[1].subtitleTiming->offsets.characters.size(), 2);
    EXPECT_EQ(session.recordings[0].segments.size(), 2);
    EXPECT_EQ(session.recognitionRuns.size(), 2);
    // This size is above 2147483647, so it would not fit a signed 32-bit integer.
    EXPECT_EQ(session.mediaSource->fileSize, 3221225472LL);
    EXPECT_EQ(session.subtitleSources->size(), 1);
}

TEST(SessionDocument, LooseInputNormalisesToTheStoredForm)
{
    // Lower-case UUIDs, dates with fractions and zone offsets, unknown keys at several levels, an
    // out-of-range gain, schemaVersion 3 and real-time translations that need normalising.
    const VoxlaneSession session = decoded(readData(QStringLiteral("full-session-input.json")));
    // The loose input has to end up as exactly the bytes of the stored fixture, so the two files
    // must be changed together.
    EXPECT_EQ(encoded(session), readData(QStringLiteral("full-session.json")));
    // Read from the decoded record, so the limit is already applied on reading and not first on
    // writing.
    EXPECT_EQ(session.inputs[1].recognitionGainDecibels, 18);
    ASSERT_EQ(session.realtimeTranslations.size(), 2);
    EXPECT_EQ(session.realtimeTranslations[0].text, QStringLiteral("Fine weather today."));
}

TEST(SessionDocument, SchemaVersionIsCheckedAsAnIntegerThenSetToFour)
{
    // 4.0 has no fractional part and passes as an integer, whereas the decoding error table
    // refuses 4.5. An older or a higher number is no reason to refuse the document.
    for (const QByteArray version : {"3", "99", "4.0"}) {
        const auto result = decodeSession(withTopLevel(minimalDocument(), QStringLiteral("schemaVersion"), version));
        ASSERT_TRUE(result.ok()) << version.toStdString();
        EXPECT_EQ(result.value().schemaVersion, 4);
    }
    VoxlaneSession session = decoded(minimalDocument());
    // The writer does not trust the field either: 7 in memory is still written as 4.
    session.schemaVersion = 7;
    EXPECT_TRUE(encoded(session).contains("\"schemaVersion\" : 4"));
}

// Three inputs, two states: a missing key and null both give no list, while [] gives a list that
// is present and empty. Only the present list is written back, so the difference survives saving.
TEST(SessionDocument, SubtitleSourcesKeepAbsentAndEmptyApart)
{
    const VoxlaneSession absent = decoded(minimalDocument());
    EXPECT_FALSE(topLevelKeys(encoded(absent)).contains(QStringLiteral("subtitleSources")));

    const VoxlaneSession empty = decoded(withTopLevel(minimalDocument(), QStringLiteral("subtitleSources"), "[]"));
    ASSERT_TRUE(empty.subtitleSources.has_value());
    EXPECT_TRUE(empty.subtitleSources->isEmpty());
    EXPECT_TRUE(encoded(empty).contains("\"subtitleSources\" : []"));

    const VoxlaneSession null = decoded(withTopLevel(minimalDocument(), QStringLiteral("subtitleSources"), "null"));
    EXPECT_FALSE(null.subtitleSources.has_value());
}

TEST(SessionDocument, NullMeansAbsentForOptionalAndDefaultedKeys)
{
    QByteArray document = minimalDocument();
    // The nulls pile up in one document. They cover optional keys (playbackGain, mediaSource) and
    // keys with a default (sessionRole, state, transcripts, durationMilliseconds); a required key
    // such as title does not accept null.
    for (const QString &key : {QStringLiteral("playbackGain"), QStringLiteral("sessionRole"),
                              QStringLiteral("transcripts"), QStringLiteral("state"), QStringLiteral("mediaSource"),
                              QStringLiteral("durationMilliseconds")}) {
        document = withTopLevel(document, key, "null");
    }
    const VoxlaneSession session = decoded(document);
    EXPECT_EQ(encoded(session), encoded(decoded(minimalDocument())));
}

TEST(SessionDocument, DatesLoseTheirFractionAndReadBackWithout)
{
    const VoxlaneSession session =
        decoded(withTopLevel(minimalDocument(), QStringLiteral("createdAt"), "\"2025-03-14T09:26:53.750Z\""));
    // Reading keeps the 750 ms; only writing drops them, by cutting and not rounding, so 53.750
    // becomes 53 and not 54. A session with fractions in its dates therefore differs from its own
    // round trip.
    EXPECT_EQ(session.createdAt.time().msec(), 750);
    const QByteArray text = encoded(session);
    EXPECT_TRUE(text.contains("\"createdAt\" : \"2025-03-14T09:26:53Z\""));
    EXPECT_EQ(decoded(text).createdAt, QDateTime::fromString(QStringLiteral("2025-03-14T09:26:53Z"), Qt::ISODate));
}

TEST(SessionDocument, RealtimeTranslationsAreNormalisedOnReadingOnly)
{
    const VoxlaneSession session = decoded(readData(QStringLiteral("full-session.json")));
    VoxlaneSession changed = session;
    // The copy still points to the same source transcript as the original, and only its ID and
    // pass-through flag differ. Reading has to drop it and keep the original.
    RealtimeTranscriptTranslation duplicate = changed.realtimeTranslations.first();
    duplicate.id = QUuid::createUuid();
    duplicate.isPassThrough = true;
    changed.realtimeTranslations.append(duplicate);
    // Writing keeps the list as it is; reading it again normalises.
    const QByteArray text = encoded(changed);
    // Looks at the raw JSON, because decoding would already have normalised the list: the two
    // entries of the fixture plus the copy make three.
    EXPECT_EQ(QJsonDocument::fromJson(text).object().value(QStringLiteral("realtimeTranslations")).toArray().size(), 3);
    EXPECT_EQ(decoded(text), session);
    // The constructor normalises too.
    EXPECT_EQ(makeSession(changed).realtimeTranslations, session.realtimeTranslations);
}

TEST(SessionDocument, WritingFailsForNonFiniteNumbersAndInvalidDates)
{
    const VoxlaneSession base = decoded(readData(QStringLiteral("full-session.json")));

    // Each copy gets one bad value at a different depth, so every part of the writer must pass its
    // failure up to the top. JSON has no notation for NaN or infinity, and a default QDateTime is
    // invalid.
    VoxlaneSession gain = base;
    gain.playbackGain = std::numeric_limits<double>::quiet_NaN();
    VoxlaneSession tokenConfidence = base;
    tokenConfidence.transcripts[0].acp->tokens[0].confidence = std::numeric_limits<double>::infinity();
    VoxlaneSession inputGain = base;
    inputGain.inputs[0].recognitionGainDecibels = -std::numeric_limits<double>::infinity();
    VoxlaneSession date = base;
    date.recordings[1].recognitionStartedAt = QDateTime();

    for (const VoxlaneSession &session : {gain, tokenConfidence, inputGain, date}) {
        const StoredJsonResult result = encodeSession(session);
        EXPECT_FALSE(result.ok());
        EXPECT_FALSE(result.error().isEmpty());
    }
}

TEST(SessionDocument, RepeatedInputsAndDictionaryAccountsKeepTheirFirstEntry)
{
    VoxlaneSession session = decoded(readData(QStringLiteral("full-session.json")));
    ASSERT_FALSE(session.inputs.isEmpty());
    ASSERT_FALSE(session.recognitionRuns.isEmpty());
    // Taken before the session is changed below, so it has the repeated input in neither form. The
    // order "b", "a" also shows that the accounts are not sorted.
    const VoxlaneSession expected = [&] {
        VoxlaneSession copy = session;
        copy.recognitionRuns.first().dictionaryAccountIDs = QStringList{"b", "a"};
        return copy;
    }();
    InputConfiguration repeated = session.inputs.first();
    // The same ID with another label: if the later entry won, the label would give it away.
    repeated.label = QStringLiteral("later copy");
    session.inputs.append(repeated);
    session.recognitionRuns.first().dictionaryAccountIDs = QStringList{"b", "a", "b"};
    // Written as it is; read back with each input ID and each account once, first wins.
    const QByteArray text = encoded(session);
    EXPECT_EQ(decoded(text), expected);
}
