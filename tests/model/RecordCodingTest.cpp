/*
 * Pins how single session records are read from JSON and written back, one record type at a time.
 * Hand-written JSON goes through read, the decoded fields are compared with the defaults expected
 * for missing keys, and the record is then encoded again to check its key set or values. Absent
 * optionals stay out of the output, while defaulted plain fields and empty lists are written. The
 * tests share the small helpers but no state, so their order does not matter.
 */
#include "SessionTestData.h"

#include "model/VoxlaneSession.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace voxlane;
using namespace session_test;

namespace {

// Decodes one record and reports a failure without ending the test, because a helper that returns
// a value cannot use the ASSERT macros. After a failure the caller goes on with a default T, so
// later mismatches in the same test may just follow from the first. The error text is built on
// failure alone, as the streamed part of the macro is skipped on success.
template <typename T>
T read(const QByteArray &json)
{
    auto result = fromJson<T>(parseValue(json));
    EXPECT_TRUE(result.ok()) << json.toStdString() << ": " << result.error().description().toStdString();
    return result.ok() ? result.value() : T{};
}

// Comparing the whole key list catches an unexpected extra key as well as a missing one.
template <typename T>
QStringList writtenKeys(const T &record)
{
    return toJson(record).keys(); // sorted
}

// Sorts the expected names because QJsonObject::keys() returns them sorted, which lets callers
// list them in whatever order reads best.
QStringList keys(std::initializer_list<const char *> names)
{
    QStringList list;
    for (const char *name : names)
        list << QString::fromLatin1(name);
    list.sort();
    return list;
}

// The JSON quotes are part of the constant, so templates write $A bare, as in "id":$A, and still
// get a JSON string.
constexpr const char *uuidA = "\"0A000000-0000-4000-8000-000000000001\"";

// Replaces each $A, so all ids within one record are equal; a test that must tell two ids apart
// needs another placeholder.
QByteArray json(const char *text)
{
    return QByteArray(text).replace("$A", uuidA);
}

} // namespace

TEST(RecordCoding, TranscriptItemDefaultsAndOptionalKeys)
{
    // The explicit null for confidence must read as absent, and it is then dropped on writing
    // instead of coming back as null. The missing recognitionLanguage takes the other path: it is
    // filled with Japanese and written out as "ja".
    const auto item = read<TranscriptItem>(json(
        R"({"id":$A,"inputID":$A,"recordingID":$A,"label":"L","colorHex":"10B981",
            "recognitionStartedAt":"2025-03-14T09:26:53Z","startMilliseconds":-20,"endMilliseconds":10,
            "text":"t","createdAt":"2025-03-14T09:26:53Z","confidence":null})"));
    EXPECT_EQ(item.recognitionLanguage, RecognitionLanguage::japanese);
    EXPECT_FALSE(item.recognitionRunID || item.confidence || item.acp || item.edit || item.confirmedAt);
    // A start before zero is legal and must survive reading without being clamped.
    EXPECT_EQ(item.startMilliseconds, -20);
    EXPECT_EQ(toJson(item).value(QStringLiteral("recognitionLanguage")).toString(), QStringLiteral("ja"));
    EXPECT_EQ(writtenKeys(item), keys({"id", "inputID", "recordingID", "recognitionLanguage", "label", "colorHex",
                                       "recognitionStartedAt", "startMilliseconds", "endMilliseconds", "text",
                                       "createdAt"}));
}

TEST(RecordCoding, TokensAndMetadataKeepTheirKeys)
{
    // A token with a single key must decode, and the fields it lacks must not appear when it is
    // written.
    const auto token = read<ACPRecognitionToken>(R"({"written":"本日"})");
    EXPECT_EQ(writtenKeys(token), QStringList{QStringLiteral("written")});

    // Empty strings and an empty token list are real values here, so all seven keys come back,
    // unlike the absent optionals of a token.
    const auto metadata = read<ACPRecognitionMetadata>(
        R"({"eventType":"A","code":"","message":"","detectedStartMilliseconds":0,"detectedEndMilliseconds":5,
            "tokens":[],"rawResponseJSON":"{}"})");
    EXPECT_TRUE(toJson(metadata).value(QStringLiteral("tokens")).isArray());
    EXPECT_EQ(writtenKeys(metadata), keys({"eventType", "code", "message", "detectedStartMilliseconds",
                                           "detectedEndMilliseconds", "tokens", "rawResponseJSON"}));
}

TEST(RecordCoding, RecordingDefaultsAndOpenRole)
{
    const auto recording = read<AudioRecording>(json(
        R"({"id":$A,"recognitionRunID":$A,"inputID":$A,"recognitionStartedAt":"2025-03-14T09:26:53Z",
            "relativePath":"audio/a.wav","timelineOffsetMilliseconds":0,"durationMilliseconds":0,
            "codec":"opus","sampleRate":16000,"bitRate":1})"));
    // A recording without a role is read as a live channel, and without segments as an empty list.
    EXPECT_EQ(recording.role, QStringLiteral("liveChannel"));
    EXPECT_TRUE(recording.segments.isEmpty());
    EXPECT_EQ(recording.waveformSampleCount, 0);
    const QJsonObject written = toJson(recording);
    EXPECT_EQ(written.value(QStringLiteral("segments")).toArray().size(), 0);
    // The size check above would also pass for a missing key, since toArray() then gives an empty
    // array; this line proves that the key is written.
    EXPECT_TRUE(written.contains(QStringLiteral("segments")));
    EXPECT_EQ(written.value(QStringLiteral("waveformSampleCount")).toInteger(), 0);
    EXPECT_FALSE(written.contains(QStringLiteral("waveformRelativePath")) || written.contains(QStringLiteral("label"))
                 || written.contains(QStringLiteral("colorHex")));
    EXPECT_EQ(written.value(QStringLiteral("relativePath")).toString(), QStringLiteral("audio/a.wav"));

    // The role is kept as an open string: a value unknown to this code is carried through instead
    // of being rejected or replaced by the default.
    const auto imported = read<AudioRecording>(json(
        R"({"id":$A,"recognitionRunID":$A,"inputID":$A,"recognitionStartedAt":"2025-03-14T09:26:53Z",
            "relativePath":"a.wav","timelineOffsetMilliseconds":0,"durationMilliseconds":0,
            "codec":"x","sampleRate":1,"bitRate":1,"role":"somethingElse"})"));
    EXPECT_EQ(imported.role, QStringLiteral("somethingElse"));
}

TEST(RecordCoding, InputDefaultsAndGainClamp)
{
    const auto input = read<InputConfiguration>(json(R"({"id":$A,"kind":"device","label":"L","colorHex":"10B981"})"));
    EXPECT_FALSE(input.sourceID || input.outputDeviceUID);
    EXPECT_FALSE(input.isInputMuted || input.isOutputMuted);
    // Echo cancellation is on when the key is missing, while both mute flags are off, so the three
    // booleans do not share one default.
    EXPECT_TRUE(input.isEchoCancellationEnabled);
    EXPECT_EQ(input.recognitionLanguage, RecognitionLanguage::japanese);
    EXPECT_EQ(input.recognitionGainDecibels, 0);
    EXPECT_EQ(writtenKeys(input), keys({"id", "kind", "isInputMuted", "isOutputMuted", "isEchoCancellationEnabled",
                                        "recognitionLanguage", "recognitionGainDecibels", "label", "colorHex"}));

    // An explicit false must win over the default of true.
    const auto echoOff = read<InputConfiguration>(
        json(R"({"id":$A,"kind":"application","label":"L","colorHex":"1","isEchoCancellationEnabled":false,
                 "recognitionLanguage":"ko"})"));
    EXPECT_FALSE(echoOff.isEchoCancellationEnabled);
    EXPECT_EQ(echoOff.recognitionLanguage, RecognitionLanguage::korean);

    // Reading limits the gain to 0 through 18: 25 becomes 18, -6 becomes 0, and 7.5 passes
    // unchanged. The stored side is text so that null can be tried as well, which reads as 0.
    const struct {
        const char *stored;
        double read;
    } gains[] = {{"25", 18}, {"18", 18}, {"7.5", 7.5}, {"0", 0}, {"-6", 0}, {"null", 0}};
    for (const auto &gain : gains) {
        // The template stops after the last colon; the gain text and the closing brace complete
        // the object.
        const QByteArray text =
            json(R"({"id":$A,"kind":"device","label":"L","colorHex":"1","recognitionGainDecibels":)") + gain.stored + "}";
        EXPECT_EQ(read<InputConfiguration>(text).recognitionGainDecibels, gain.read) << gain.stored;
    }
    // Writing keeps whatever the caller set.
    InputConfiguration loud = input;
    // 30 lies above the reading limit, so decoding this output again would give 18.
    loud.recognitionGainDecibels = 30;
    EXPECT_EQ(toJson(loud).value(QStringLiteral("recognitionGainDecibels")).toDouble(), 30);
}

TEST(RecordCoding, RunOptionalListsKeepAbsentAndEmptyApart)
{
    // Holds just the required keys and lacks the closing brace, so each case can append its own
    // optional keys before closing the object.
    const char *sevenKeys = R"({"id":$A,"mode":"mediaFile","state":"queued","startedAt":"2025-03-14T09:26:53Z",
                                "audioRecordingIDs":[],"billableMilliseconds":0)";
    const auto minimal = read<RecognitionRun>(json(sevenKeys) + "}");
    EXPECT_FALSE(minimal.completedAt || minimal.creditReservationID || minimal.providerJobIDs
                 || minimal.providerStatus || minimal.dictionaryAccountIDs || minimal.dictionaryCacheHashes);
    EXPECT_EQ(writtenKeys(minimal),
              keys({"id", "mode", "state", "startedAt", "audioRecordingIDs", "billableMilliseconds"}));

    // The first of the two final braces closes the empty map and the second closes the run.
    const auto empty = read<RecognitionRun>(json(sevenKeys) + R"(,"providerJobIDs":[],"dictionaryCacheHashes":{}})");
    // The optionals test true although their containers are empty; absent and empty are different
    // stored states and must both survive a round trip.
    ASSERT_TRUE(empty.providerJobIDs && empty.dictionaryCacheHashes);
    EXPECT_TRUE(toJson(empty).value(QStringLiteral("providerJobIDs")).isArray());
    EXPECT_TRUE(toJson(empty).value(QStringLiteral("dictionaryCacheHashes")).isObject());
}

TEST(RecordCoding, MediaReferenceCarriesForeignTokenAndLargeSizes)
{
    const auto media = read<ExternalMediaReference>(
        json(R"({"id":$A,"kind":"audio","displayName":"a.m4a","originalAbsolutePath":"/x/a.m4a",
                 "durationMilliseconds":1000,"isAvailable":false})"));
    EXPECT_FALSE(media.bookmarkDataBase64 || media.windowsFutureAccessToken || media.fileSize || media.modifiedAt);
    EXPECT_EQ(writtenKeys(media),
              keys({"id", "kind", "displayName", "originalAbsolutePath", "durationMilliseconds", "isAvailable"}));

    // The file size is 2^53 + 1, the first whole number a double cannot hold. Passing through a
    // double anywhere would turn it into 9007199254740992, so this pins integer handling on
    // reading and in the written text.
    const auto big = read<ExternalMediaReference>(
        json(R"({"id":$A,"kind":"video","displayName":"a","originalAbsolutePath":"/a","durationMilliseconds":1,
                 "isAvailable":true,"fileSize":9007199254740993,"windowsFutureAccessToken":"tok"})"));
    EXPECT_EQ(big.fileSize, 9007199254740993LL);
    // Looks at the final text, because digits could still be lost after toJson while the value is
    // being printed.
    EXPECT_EQ(writeStoredJson(toJson(big), StoredJsonStyle::Compact).value().contains("\"fileSize\":9007199254740993"), true);
    EXPECT_EQ(toJson(big).value(QStringLiteral("windowsFutureAccessToken")).toString(), QStringLiteral("tok"));
}

TEST(RecordCoding, ChildMetadataDefaults)
{
    const auto configuration =
        read<RealtimeTranslationConfiguration>(R"({"targetLanguageCode":"en","targetLanguageName":"英語"})");
    // The two flags default in opposite directions, and both are written even when they came from
    // defaults.
    EXPECT_FALSE(configuration.isEnabled);
    EXPECT_TRUE(configuration.isVisible);
    EXPECT_EQ(toJson(configuration).value(QStringLiteral("isEnabled")), QJsonValue(false));
    EXPECT_EQ(toJson(configuration).value(QStringLiteral("isVisible")), QJsonValue(true));

    const auto metadata = read<TranslationSessionMetadata>(json(
        R"({"sourceSessionID":$A,"targetLanguageCode":"en","targetLanguageName":"英語","artifactOwnerSessionID":$A,
            "provider":"unknown","generationState":"updating","sourceRevisionFingerprint":"f"})"));
    EXPECT_EQ(metadata.generationState, TranslationGenerationState::updating);
    // A missing segmentation version stays unknown: it is neither filled with a number on reading
    // nor added on writing.
    EXPECT_FALSE(metadata.blockSegmentationVersion || metadata.generatedAt);
    EXPECT_FALSE(toJson(metadata).contains(QStringLiteral("blockSegmentationVersion")));
}

TEST(RecordCoding, TranslationsAndEditSpans)
{
    const auto translation = read<TranscriptTranslation>(json(
        R"({"id":$A,"transcriptID":$A,"sourceTextFingerprint":"f","targetLanguage":"en","text":"t",
            "provider":"p","createdAt":"2025-03-14T09:26:53Z"})"));
    // The source language is optional and gets no default, unlike the recognition language of a
    // transcript item.
    EXPECT_FALSE(translation.sourceLanguage);
    EXPECT_FALSE(toJson(translation).contains(QStringLiteral("sourceLanguage")));

    // An insertion may start and end at the same millisecond, here 5 and 5, so a span of zero
    // length has to decode.
    const auto insertion = read<TranscriptEditSpan>(json(
        R"({"id":$A,"text":"。","startMilliseconds":5,"endMilliseconds":5,"kind":"insertion","timingQuality":"estimated"})"));
    EXPECT_EQ(writtenKeys(insertion),
              keys({"id", "text", "startMilliseconds", "endMilliseconds", "kind", "timingQuality"}));
    // Goes through real JSON text and back, then relies on the record's own equality to compare
    // all fields at once.
    EXPECT_EQ(read<TranscriptEditSpan>(compact(toJson(insertion))), insertion);
}

TEST(RecordCoding, SubtitleTimingOptionalFields)
{
    const auto timing = read<SubtitleCueTiming>(
        R"({"referenceStartMilliseconds":0,"referenceDurationMilliseconds":1,
            "offsets":{"characters":[{"text":"あ","startMilliseconds":0,"endMilliseconds":1,"quality":"estimated"}],
                       "boundaries":[]}})");
    // The three adjustment fields stay absent until set, so a reader can tell an untouched cue
    // from one stored with explicit values.
    EXPECT_FALSE(timing.isTimeAdjusted || timing.originalStartMilliseconds || timing.originalEndMilliseconds);
    EXPECT_EQ(writtenKeys(timing), keys({"referenceStartMilliseconds", "referenceDurationMilliseconds", "offsets"}));
    EXPECT_EQ(writtenKeys(timing.offsets.characters[0]), keys({"text", "startMilliseconds", "endMilliseconds", "quality"}));
    // The empty boundaries list is still written next to the filled characters list.
    EXPECT_EQ(writtenKeys(timing.offsets), keys({"characters", "boundaries"}));
}
