/*
 * Checks the parts of the translation client that need no server: how idempotency keys are
 * derived, which fields requests write, how answers decode, and which error text and request
 * headers result. Fixture segments and blocks go through the static key functions or the JSON
 * encoders and decoders, and the results are compared with literal values, so a change of the wire
 * format or the key recipe shows up here. The tests share no state; the helpers build their values
 * anew on each call, which lets a test alter its copy freely. The service itself is built just
 * once, to inspect requests that are not sent.
 */
#include "BackendTestSupport.h"
#include "TranslationFixtures.h"
#include "backend/TranslationService.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

using namespace voxlane;
using namespace voxlane::test;

namespace {

// Text that does not parse gives an empty object rather than a failure, so a typo in a test
// literal looks like an answer with all its fields missing.
QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// QUuid prints lower case, while the expected keys are written in upper case without braces.
QString keyText(const QUuid &key)
{
    return key.toString(QUuid::WithoutBraces).toUpper();
}

// The first segment has a recognition run and the second has none, so both forms of the optional
// field are covered.
QList<FormalTranslationSegmentRequest> fixtureSegments()
{
    return {fixtureSegment(1), fixtureSegment(2)};
}

// Leaving out the blocks means one reusable block, not none; pass {} for a request without any.
QString fixtureFormalKey(const QList<FormalTranslationSegmentRequest> &segments,
                         const QList<ReusableFormalTranslationBlock> &blocks = {fixtureReusableBlock()})
{
    return keyText(TranslationService::formalIdempotencyKey(fixtureSessionID(), QStringLiteral("en"), segments, blocks));
}

} // namespace

TEST(TranslationIdempotencyKey, IsTheVersion5UuidOfTheLengthPrefixedPieces)
{
    // The material is written out by hand; the expected keys were computed outside this code base.
    struct Case {
        QStringList pieces;
        QByteArray material;
        const char *key;
    };
    // Each piece is written as its length, a colon and its text, with nothing between pieces: "ja"
    // and "abc" become 2:ja3:abc. In the last case the second piece has two characters but the
    // prefix 6.
    const Case cases[] = {
        {{QStringLiteral("ja"), QStringLiteral("abc")}, "2:ja3:abc", "A9BF84A5-8E3E-521A-9356-A0F295347BF4"},
        {{QStringLiteral("ab"), QStringLiteral("c")}, "2:ab1:c", "430FB1B4-AC43-516E-8A81-FAB27A1930AB"},
        {{QStringLiteral("a"), QStringLiteral("bc")}, "1:a2:bc", "5310A587-8878-5AB2-9D5A-D7C3F8503582"},
        // Lengths count UTF-8 bytes, not characters.
        {{QStringLiteral("voxlane-realtime-translation-v1"), QStringLiteral("日本")},
         "31:voxlane-realtime-translation-v16:\xe6\x97\xa5\xe6\x9c\xac", "1C39C7F6-36F1-564B-BB84-B04B55DF2CB4"},
    };
    for (const Case &c : cases) {
        const QUuid key = TranslationService::idempotencyKey(c.pieces);
        EXPECT_EQ(keyText(key).toStdString(), c.key);
        // Rebuilds the key a second way: the first 16 bytes of the SHA-256 digest, with the
        // version and variant bits overwritten.
        QByteArray expected = QCryptographicHash::hash(c.material, QCryptographicHash::Sha256).left(16);
        // The upper half of byte 6 becomes 5 and the top two bits of byte 8 become 10. In the
        // first key these bytes are 52 and 93, the starts of its third and fourth groups.
        expected[6] = char((quint8(expected[6]) & 0x0F) | 0x50);
        expected[8] = char((quint8(expected[8]) & 0x3F) | 0x80);
        EXPECT_EQ(key.toRfc4122(), expected);
        // Qt names version 5 after SHA-1; only the version number is compared here, as the digest
        // is SHA-256.
        EXPECT_EQ(key.version(), QUuid::Sha1); // version nibble 5
        EXPECT_EQ(key.variant(), QUuid::DCE);
        // The same pieces must give the same key again, or a repeated request could not be
        // recognised as the same one.
        EXPECT_EQ(TranslationService::idempotencyKey(c.pieces), key);
    }
    // Both lists join to "abc"; only the length prefixes keep 2:ab1:c and 1:a2:bc apart.
    EXPECT_NE(TranslationService::idempotencyKey({QStringLiteral("ab"), QStringLiteral("c")}),
              TranslationService::idempotencyKey({QStringLiteral("a"), QStringLiteral("bc")}));
}

TEST(TranslationIdempotencyKey, FormalKeyFollowsTheSegmentAndBlockRecipe)
{
    // Two segments (the second without a run), one reusable block; identifiers written in lower
    // case, the date as a whole-second UTC date-time.
    EXPECT_EQ(fixtureFormalKey(fixtureSegments()).toStdString(), "A16F8884-C1D9-5AE2-97B5-417F467544C0");

    // Everything that identifies a segment or its place changes the key.
    const QString base = fixtureFormalKey(fixtureSegments());
    // Each entry changes one field, so a failure points to a field that dropped out of the key.
    // Resetting the run has an effect only because the first segment has one.
    const std::vector<std::function<void(FormalTranslationSegmentRequest &)>> changes = {
        [](auto &s) { s.text += QStringLiteral("。"); },
        [](auto &s) { s.startMilliseconds += 1; },
        [](auto &s) { s.endMilliseconds += 1; },
        [](auto &s) { s.label = QStringLiteral("マイク2"); },
        [](auto &s) { s.colorHex = QStringLiteral("10b981"); },
        [](auto &s) { s.sourceTranscriptID = QUuid::createUuid(); },
        [](auto &s) { s.recognitionRunID.reset(); },
        [](auto &s) { s.recognitionStartedAt = s.recognitionStartedAt.addSecs(1); },
        [](auto &s) { s.sourceTextFingerprint += QLatin1Char('0'); },
    };
    // The segments are built anew in each round; otherwise the changes would pile up and a field
    // missing from the key would be hidden by earlier ones.
    for (const auto &change : changes) {
        auto segments = fixtureSegments();
        change(segments[0]);
        EXPECT_NE(fixtureFormalKey(segments), base);
    }
    // The order of the segments counts, and so does offering a reusable block.
    EXPECT_NE(fixtureFormalKey({fixtureSegment(2), fixtureSegment(1)}), base);
    EXPECT_NE(fixtureFormalKey(fixtureSegments(), {}), base);
    // Unchanged input still gives the base key, so the differences above come from the changes and
    // not from something that varies between calls.
    EXPECT_EQ(fixtureFormalKey(fixtureSegments()), base);
    // A fraction of a second is not part of the key.
    auto segments = fixtureSegments();
    // The time is written in whole seconds, so 12:34:56 plus 400 ms is still 12:34:56 in the key.
    segments[0].recognitionStartedAt = segments[0].recognitionStartedAt.addMSecs(400);
    EXPECT_EQ(fixtureFormalKey(segments), base);
}

TEST(TranslationIdempotencyKey, PiecesThatOnlySplitDifferentlyGiveDifferentFormalKeys)
{
    // The label "AB" + colour "C" against "A" + "BC": same concatenation, different fields.
    auto first = fixtureSegments();
    auto second = fixtureSegments();
    // The two lists are equal in everything else, so only the boundary between label and colour
    // can make the keys differ.
    first[0].label = QStringLiteral("AB");
    first[0].colorHex = QStringLiteral("C");
    second[0].label = QStringLiteral("A");
    second[0].colorHex = QStringLiteral("BC");
    EXPECT_NE(fixtureFormalKey(first), fixtureFormalKey(second));
}

TEST(TranslationRecords, RequestBodiesCarryTheKeysTheBackendReads)
{
    // The key is computed from the same session, language, segments and block that the request
    // carries.
    FormalRequest request{fixtureSessionID(), QStringLiteral("en"), fixtureSegments(), {fixtureReusableBlock()},
                          fixtureFormalKey(fixtureSegments())};
    const QJsonObject body = QJsonDocument::fromJson(encodeRequestBody(toJson(request))).object();
    // QJsonObject returns its keys sorted, so the expected list is alphabetical. Comparing the
    // whole list also catches a key too many.
    EXPECT_EQ(body.keys(), (QStringList{"idempotencyKey", "reusableBlocks", "segments", "sourceSessionID",
                                        "targetLanguageCode"}));
    EXPECT_EQ(body["sourceSessionID"].toString(), QStringLiteral("6F1C2B7E-0A4D-4C1E-9B2A-3D4E5F607182"));
    const QJsonObject first = body["segments"][0].toObject();
    const QJsonObject second = body["segments"][1].toObject();
    EXPECT_EQ(first["recognitionStartedAt"].toString(), QStringLiteral("2025-03-01T12:34:56Z"));
    EXPECT_EQ(first["recognitionRunID"].toString(), QStringLiteral("44444444-4444-4444-8444-444444444444"));
    EXPECT_EQ(first["endMilliseconds"].toInteger(), 1500);
    // The count catches fields that no line here names; the second segment has one fewer because
    // its run is absent.
    EXPECT_EQ(first.size(), 12);
    EXPECT_FALSE(second.contains("recognitionRunID")); // left out, never null
    EXPECT_EQ(second.size(), 11);
    const QJsonObject block = body["reusableBlocks"][0].toObject();
    EXPECT_EQ(block["sourceTranscriptIDs"].toArray(), QJsonArray{"11111111-1111-4111-8111-111111111111"});
    // Compared as a JSON value, because toBool() would also give false for a missing key.
    EXPECT_EQ(block["isPassThrough"], QJsonValue(false));
    EXPECT_EQ(block.size(), 8);

    // An estimate has no idempotency key, and an empty block list is still written as a key of its
    // own.
    FormalEstimateRequest estimate{fixtureSessionID(), QStringLiteral("en"), fixtureSegments(), {}};
    EXPECT_EQ(toJson(estimate).keys(),
              (QStringList{"reusableBlocks", "segments", "sourceSessionID", "targetLanguageCode"}));
}

TEST(TranslationRecords, RealtimeAnswerPrefersTranslatedText)
{
    struct Case {
        const char *json;
        std::optional<RealtimeTranslationResponse> expected;
    };
    // A null or missing translatedText falls back to text, and a null or missing provider becomes
    // "unknown". A value of the wrong type is not treated as missing: the number 5 rejects the
    // answer although text is usable, and so does "yes" for isPassThrough.
    const Case cases[] = {
        {R"({"translatedText":"Hi","text":"ignored","provider":"p","isPassThrough":true})",
         RealtimeTranslationResponse{"Hi", "p", true}},
        {R"({"text":"Hi"})", RealtimeTranslationResponse{"Hi", "unknown", false}},
        {R"({"translatedText":null,"text":"Hi","provider":null})", RealtimeTranslationResponse{"Hi", "unknown", false}},
        {R"({"provider":"p"})", std::nullopt},
        {R"({"translatedText":5,"text":"Hi"})", std::nullopt},
        {R"({"text":"Hi","isPassThrough":"yes"})", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(RealtimeTranslationResponse::fromJson(object(c.json)), c.expected) << c.json;
}

TEST(TranslationRecords, FormalAnswersDecodeWithTheirDefaults)
{
    // This block names its translation "text", starts before zero and has an unknown key; all
    // three are accepted. The run, provider, both flags and reuse token are left out so that their
    // defaults show.
    const auto block = FormalTranslationBlock::fromJson(object(R"({
        "sourceTranscriptIDs": ["11111111-1111-4111-8111-111111111111", "55555555-5555-4555-8555-555555555555"],
        "sourceText": "こんにちは", "sourceTextFingerprint": "f", "sourceLanguageCode": "ja",
        "text": "Hello", "startMilliseconds": -20, "endMilliseconds": 1500,
        "inputID": "22222222-2222-4222-8222-222222222222", "recordingID": "33333333-3333-4333-8333-333333333333",
        "label": "マイク", "colorHex": "10B981", "extra": 1})"));
    // Must stop the test on failure, as the lines below dereference the optional.
    ASSERT_TRUE(block);
    EXPECT_EQ(block->translatedText, QStringLiteral("Hello"));
    EXPECT_EQ(block->sourceTranscriptIDs.size(), 2);
    EXPECT_EQ(block->startMilliseconds, -20);
    EXPECT_FALSE(block->recognitionRunID);
    EXPECT_EQ(block->provider, QStringLiteral("unknown"));
    EXPECT_FALSE(block->isPassThrough);
    EXPECT_FALSE(block->isReused);
    EXPECT_FALSE(block->reuseToken);

    // Broken blocks: a fraction where an integer belongs, a bad identifier, no text at all.
    for (const char *broken : {
             R"({"sourceTranscriptIDs":[],"sourceText":"","sourceTextFingerprint":"","sourceLanguageCode":"ja","translatedText":"x","startMilliseconds":1.5,"endMilliseconds":2,"inputID":"22222222-2222-4222-8222-222222222222","recordingID":"33333333-3333-4333-8333-333333333333","label":"","colorHex":""})",
             R"({"sourceTranscriptIDs":["nope"],"sourceText":"","sourceTextFingerprint":"","sourceLanguageCode":"ja","translatedText":"x","startMilliseconds":1,"endMilliseconds":2,"inputID":"22222222-2222-4222-8222-222222222222","recordingID":"33333333-3333-4333-8333-333333333333","label":"","colorHex":""})",
             R"({"sourceTranscriptIDs":[],"sourceText":"","sourceTextFingerprint":"","sourceLanguageCode":"ja","startMilliseconds":1,"endMilliseconds":2,"inputID":"22222222-2222-4222-8222-222222222222","recordingID":"33333333-3333-4333-8333-333333333333","label":"","colorHex":""})",
         })
        EXPECT_FALSE(FormalTranslationBlock::fromJson(object(broken))) << broken;

    // The session identifier is in lower case here and still equals the fixture's, since it is
    // compared as a QUuid. The figures agree with each other: 2500 ms at a rate of 1.5 bills 3750
    // ms.
    const auto estimate = FormalTranslationEstimate::fromJson(object(R"({
        "sourceSessionID": "6f1c2b7e-0a4d-4c1e-9b2a-3d4e5f607182", "targetLanguageCode": "en",
        "targetMilliseconds": 2500, "billingRate": 1.5, "billableMilliseconds": 3750, "totalBlockCount": 2,
        "translationBlockCount": 1, "reusedBlockCount": 1, "passThroughBlockCount": 0,
        "noTranslationRequired": false})"));
    ASSERT_TRUE(estimate);
    EXPECT_EQ(estimate->sourceSessionID, fixtureSessionID());
    EXPECT_EQ(estimate->billingRate, 1.5);
    // The session identifier alone is not enough: unlike a block's provider or flags, the missing
    // estimate fields do not all have defaults.
    EXPECT_FALSE(FormalTranslationEstimate::fromJson(object(R"({"sourceSessionID":"6f1c2b7e-0a4d-4c1e-9b2a-3d4e5f607182"})")));

    EXPECT_EQ(FormalTranslationJobResponse::fromJson(object(R"({"jobID":"j","status":"processing"})")),
              (FormalTranslationJobResponse{"j", "processing"}));
    EXPECT_FALSE(FormalTranslationJobResponse::fromJson(object(R"({"jobID":"j"})")));
}

TEST(TranslationServiceError, ErrorAnswersMapToTheEnvelopeOrAFixedText)
{
    struct Case {
        int status;
        QByteArray body;
        std::optional<QString> code;
        QString message;
    };
    const QString temporary = QStringLiteral("翻訳サーバーが一時的に応答できませんでした。しばらく待ってから再試行してください。");
    // A message in the error envelope wins over the status, as the second 503 shows, and its code
    // is optional. Without a message, 503 and 504 share the temporary text and other statuses are
    // named by number; an empty error object counts as no message.
    const Case cases[] = {
        {503, "<html>busy</html>", std::nullopt, temporary},
        {504, "", std::nullopt, temporary},
        {500, "<html>oops</html>", std::nullopt, QStringLiteral("翻訳サーバーとの通信に失敗しました（HTTP 500）。")},
        {404, R"({"error":{}})", std::nullopt, QStringLiteral("翻訳サーバーとの通信に失敗しました（HTTP 404）。")},
        {503, R"({"error":{"message":"混雑中"}})", std::nullopt, QStringLiteral("混雑中")},
        {402, R"({"error":{"code":"insufficient_credit","message":"残高不足"}})", QStringLiteral("insufficient_credit"),
         QStringLiteral("残高不足")},
    };
    for (const Case &c : cases) {
        const TranslationServiceError error = TranslationService::serverError(c.status, c.body);
        EXPECT_EQ(error.kind, TranslationServiceError::Kind::Server);
        EXPECT_EQ(error.code, c.code) << c.body.toStdString();
        EXPECT_EQ(error.description(), c.message) << c.body.toStdString();
    }
    EXPECT_EQ(TranslationServiceError::invalidResponse().description(),
              QStringLiteral("翻訳サーバーから不正な応答を受信しました。"));
    EXPECT_EQ(TranslationServiceError::emptyTranslation().description(), QStringLiteral("翻訳結果が空でした。"));
    EXPECT_EQ(TranslationServiceError::processingTimedOut().description(),
              QStringLiteral("翻訳処理の確認を3分で終了しました。自動再送は行っていません。状態を確認してから手動で再実行してください。"));
}

TEST(TranslationService, RequestsGoBelowTheBasePathWithBearerAndJsonHeaders)
{
    // Comes before the network manager, because Qt networking relies on an application object.
    coreApplication();
    QNetworkAccessManager network;
    // The base address has a path without a trailing slash; plain URL resolution would replace its
    // last segment "voxlane". The token source returns nothing, so "tok" below can only come from
    // the argument.
    const TranslationService service(QUrl("https://example.test/api/voxlane"), network, [] { return QString(); });
    const BackendRequest post = service.makeJSONPostRequest("translation/realtime", "tok", "{}");
    EXPECT_EQ(post.method, QByteArray("POST"));
    EXPECT_EQ(post.url().toString(), QStringLiteral("https://example.test/api/voxlane/translation/realtime"));
    EXPECT_EQ(post.header("Authorization"), QByteArray("Bearer tok"));
    EXPECT_EQ(post.header("Accept"), QByteArray("application/json"));
    EXPECT_EQ(post.header("Content-Type"), QByteArray("application/json"));
    EXPECT_EQ(post.request.transferTimeout(), 60000);
    EXPECT_EQ(post.body, QByteArray("{}"));

    // The identifier contains the three characters that would otherwise start a new path segment,
    // a query and a fragment.
    const BackendRequest poll = service.makeJobPollRequest("job/1?x#y", "tok");
    EXPECT_EQ(poll.method, QByteArray("GET"));
    // Fully encoded output is needed to see the escapes as they are sent: "/", "?" and "#" become
    // %2F, %3F and %23.
    EXPECT_EQ(poll.url().toString(QUrl::FullyEncoded),
              QStringLiteral("https://example.test/api/voxlane/translation/formal/jobs/job%2F1%3Fx%23y"));
    EXPECT_EQ(poll.header("Authorization"), QByteArray("Bearer tok"));
    // A poll names the JSON content type too, although its body is empty.
    EXPECT_EQ(poll.header("Content-Type"), QByteArray("application/json"));
    EXPECT_TRUE(poll.body.isEmpty());
}
