/*
 * Checks that decoding a session refuses a damaged document and says what is wrong and where. Each
 * table row makes one change to the valid full fixture, decodes the result and compares the kind
 * and path of the error. A separate test covers texts that hold no top-level object, for which the
 * error has no path.
 */
#include "SessionTestData.h"

#include "model/VoxlaneSession.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace voxlane;
using namespace session_test;

namespace {

// One row of the table. The two paths use different notations for the same place:
// "transcripts/0/acp/tokens/1/written" says where to make the change,
// "transcripts[0].acp.tokens[1].written" is how the error must name it.
struct BrokenDocument {
    const char *change;      // slash-separated path into the full fixture
    const char *valueJson;   // the value put there; nullptr removes the key
    DecodingErrorKind kind;
    const char *errorPath;   // the path the error names
};

// GoogleTest finds this operator by argument-dependent lookup and uses it to print the row of a
// failing test, so it has to stay in the namespace of BrokenDocument. A null valueJson must not
// reach the stream as a char pointer, hence the substitute text.
std::ostream &operator<<(std::ostream &out, const BrokenDocument &c)
{
    return out << c.change << " = " << (c.valueJson ? c.valueJson : "(removed)");
}

// Holds no state; it only ties the row type to TEST_P.
class SessionDecodingErrors : public testing::TestWithParam<BrokenDocument>
{
};

constexpr auto keyNotFound = DecodingErrorKind::keyNotFound;
constexpr auto valueNotFound = DecodingErrorKind::valueNotFound;
constexpr auto typeMismatch = DecodingErrorKind::typeMismatch;
constexpr auto dataCorrupted = DecodingErrorKind::dataCorrupted;

} // namespace

TEST_P(SessionDecodingErrors, RefusesTheWholeDocumentWithKindAndPath)
{
    const BrokenDocument &c = GetParam();
    const QJsonObject fixture = QJsonDocument::fromJson(readData(QStringLiteral("full-session.json"))).object();
    // Text that does not parse gives an empty object, so a damaged or unreadable fixture stops the
    // test here instead of passing for a document refused on purpose.
    ASSERT_FALSE(fixture.isEmpty());
    // An empty optional removes the key, while the text "null" gives a value that is present and
    // is JSON null. The rows need both: "id" removed expects keyNotFound, "title" set to null
    // expects valueNotFound.
    std::optional<QJsonValue> value;
    if (c.valueJson)
        value = parseValue(c.valueJson);
    // Each row starts again from the intact fixture, so its one change is the only reason for the
    // refusal.
    const QByteArray broken = compact(withValueAt(fixture, QString::fromLatin1(c.change).split(u'/'), value));

    const auto result = decodeSession(broken);
    // An assertion that ends the test, because the lines below read the error, which only a failed
    // result has.
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, c.kind);
    EXPECT_EQ(result.error().path.toStdString(), c.errorPath);
    EXPECT_FALSE(result.error().message.isEmpty());
    // The readable description must open with the path, so that a reader sees the place before the
    // reason.
    EXPECT_TRUE(result.error().description().startsWith(QString::fromLatin1(c.errorPath)));
}

// How the kinds divide: a missing key is keyNotFound, a null where a value is required is
// valueNotFound, a wrong JSON type is typeMismatch, and the right type with unacceptable content
// is dataCorrupted. A fraction in an integer field counts as a wrong type, as with 4.5 for
// schemaVersion. Enumeration texts must match in case too, so "Live" and "EN" are refused. Keys
// that may be left out, such as playbackGain, are still refused when their type is wrong.
INSTANTIATE_TEST_SUITE_P(
    Table, SessionDecodingErrors,
    testing::Values(
        // the session's own keys
        BrokenDocument{"id", nullptr, keyNotFound, "id"},
        BrokenDocument{"title", "null", valueNotFound, "title"},
        BrokenDocument{"id", "\"not-a-uuid\"", dataCorrupted, "id"},
        BrokenDocument{"createdAt", "\"yesterday\"", dataCorrupted, "createdAt"},
        BrokenDocument{"schemaVersion", "\"4\"", typeMismatch, "schemaVersion"},
        BrokenDocument{"schemaVersion", "4.5", typeMismatch, "schemaVersion"},
        BrokenDocument{"transcripts", "{}", typeMismatch, "transcripts"},
        BrokenDocument{"sessionRole", "1", typeMismatch, "sessionRole"},
        BrokenDocument{"sessionType", "\"Live\"", dataCorrupted, "sessionType"},
        BrokenDocument{"state", "\"awaitingcredit\"", dataCorrupted, "state"},
        BrokenDocument{"playbackGain", "\"loud\"", typeMismatch, "playbackGain"},
        BrokenDocument{"durationMilliseconds", "65000.5", typeMismatch, "durationMilliseconds"},
        // transcript items and what they own
        BrokenDocument{"transcripts/2/label", nullptr, keyNotFound, "transcripts[2].label"},
        BrokenDocument{"transcripts/0/createdAt", nullptr, keyNotFound, "transcripts[0].createdAt"},
        BrokenDocument{"transcripts/0/recognitionLanguage", "\"english\"", dataCorrupted, "transcripts[0].recognitionLanguage"},
        BrokenDocument{"transcripts/0/recognitionLanguage", "\"EN\"", dataCorrupted, "transcripts[0].recognitionLanguage"},
        BrokenDocument{"transcripts/0/startMilliseconds", "1.5", typeMismatch, "transcripts[0].startMilliseconds"},
        BrokenDocument{"transcripts/0/acp/tokens/1/written", nullptr, keyNotFound, "transcripts[0].acp.tokens[1].written"},
        BrokenDocument{"transcripts/0/acp/tokens", nullptr, keyNotFound, "transcripts[0].acp.tokens"},
        BrokenDocument{"transcripts/1/edit/revisions", nullptr, keyNotFound, "transcripts[1].edit.revisions"},
        BrokenDocument{"transcripts/1/edit/updatedAt", "null", valueNotFound, "transcripts[1].edit.updatedAt"},
        BrokenDocument{"transcripts/1/edit/spans/0/kind", "\"deletion\"", dataCorrupted, "transcripts[1].edit.spans[0].kind"},
        BrokenDocument{"transcripts/1/subtitleTiming/offsets/characters/1/quality", "\"exact\"", dataCorrupted,
                       "transcripts[1].subtitleTiming.offsets.characters[1].quality"},
        BrokenDocument{"transcripts/1/subtitleTiming/offsets/boundaries", nullptr, keyNotFound,
                       "transcripts[1].subtitleTiming.offsets.boundaries"},
        BrokenDocument{"transcripts/2/translationSource/isPassThrough", "\"no\"", typeMismatch,
                       "transcripts[2].translationSource.isPassThrough"},
        BrokenDocument{"subtitleSources/0/text", nullptr, keyNotFound, "subtitleSources[0].text"},
        // recordings, runs, inputs, media, translations, metadata
        BrokenDocument{"recordings/1/codec", nullptr, keyNotFound, "recordings[1].codec"},
        BrokenDocument{"recordings/0/segments/1/bitRate", nullptr, keyNotFound, "recordings[0].segments[1].bitRate"},
        BrokenDocument{"recordings/0/timelineOffsetMilliseconds", nullptr, keyNotFound, "recordings[0].timelineOffsetMilliseconds"},
        BrokenDocument{"recognitionRuns/1/state", "\"canceled\"", dataCorrupted, "recognitionRuns[1].state"},
        BrokenDocument{"recognitionRuns/0/billableMilliseconds", nullptr, keyNotFound, "recognitionRuns[0].billableMilliseconds"},
        BrokenDocument{"recognitionRuns/0/audioRecordingIDs/0", "null", valueNotFound, "recognitionRuns[0].audioRecordingIDs[0]"},
        BrokenDocument{"recognitionRuns/0/dictionaryCacheHashes/lingle-2", "2", typeMismatch,
                       "recognitionRuns[0].dictionaryCacheHashes.lingle-2"},
        BrokenDocument{"inputs/1/kind", "\"microphone\"", dataCorrupted, "inputs[1].kind"},
        BrokenDocument{"inputs/0/recognitionLanguage", "\"korean\"", dataCorrupted, "inputs[0].recognitionLanguage"},
        BrokenDocument{"inputs/0/label", nullptr, keyNotFound, "inputs[0].label"},
        BrokenDocument{"mediaSource/isAvailable", nullptr, keyNotFound, "mediaSource.isAvailable"},
        BrokenDocument{"mediaSource/fileSize", "\"3 GB\"", typeMismatch, "mediaSource.fileSize"},
        BrokenDocument{"translations/1/provider", nullptr, keyNotFound, "translations[1].provider"},
        BrokenDocument{"realtimeTranslations/0/isPassThrough", nullptr, keyNotFound, "realtimeTranslations[0].isPassThrough"},
        BrokenDocument{"translationMetadata/generationState", "\"done\"", dataCorrupted, "translationMetadata.generationState"},
        BrokenDocument{"subtitleMetadata/artifactOwnerSessionID", nullptr, keyNotFound, "subtitleMetadata.artifactOwnerSessionID"},
        BrokenDocument{"realtimeTranslationConfiguration/targetLanguageName", nullptr, keyNotFound,
                       "realtimeTranslationConfiguration.targetLanguageName"}));

TEST(SessionDecodingErrorsText, TextThatIsNoObjectIsRefused)
{
    // The first three texts are not complete JSON: nothing at all, an object cut off after a key,
    // and the fixture without its last two bytes, which takes away the closing brace. "[]" parses
    // but is not an object, so it counts as a wrong type and not as corrupt data.
    const struct {
        QByteArray text;
        DecodingErrorKind kind;
    } cases[] = {
        {"", dataCorrupted},
        {"{\"id\": ", dataCorrupted},
        {readData(QStringLiteral("full-session.json")).chopped(2), dataCorrupted},
        {"[]", typeMismatch},
    };
    for (const auto &c : cases) {
        const auto result = decodeSession(c.text);
        ASSERT_FALSE(result.ok()) << c.text.toStdString();
        EXPECT_EQ(result.error().kind, c.kind);
        // No key had been reached when these failed, so there is no place to name.
        EXPECT_TRUE(result.error().path.isEmpty());
    }
}
