#include "model/ChildSessionMetadata.h"
#include "model/SessionSummary.h"
#include "model/Timecode.h"
#include "model/VoxlaneSession.h"

#include "RecordBuilders.h"

#include <gtest/gtest.h>

#include <limits>

using namespace voxlane;

namespace {

QDateTime at(const char *text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
}

using test::uuid;

RealtimeTranscriptTranslation realtime(const char *id, const QUuid &item, const char *createdAt, bool passThrough = false)
{
    RealtimeTranscriptTranslation translation;
    translation.id = uuid(id);
    translation.sourceTranscriptID = item;
    translation.createdAt = at(createdAt);
    translation.isPassThrough = passThrough;
    return translation;
}

} // namespace

TEST(DerivedValues, FormatTimecode)
{
    EXPECT_EQ(formatTimecode(3'723'004), QStringLiteral("01:02:03.004"));
    EXPECT_EQ(formatTimecode(0), QStringLiteral("00:00:00.000"));
    EXPECT_EQ(formatTimecode(-1), QStringLiteral("00:00:00.000"));
    EXPECT_EQ(formatTimecode(360'000'000), QStringLiteral("100:00:00.000"));
}

TEST(DerivedValues, FileRecognitionCompletionMessage)
{
    EXPECT_EQ(fileRecognitionCompletionMessage(65'000, 65'000, 30'500),
              QStringLiteral("ファイル認識が完了しました。\n動画・音声の長さ: 00:01:05.000\n"
                             "実際に認識で使用した時間（発話時間）: 00:00:30.500"));
    EXPECT_EQ(fileRecognitionCompletionMessage(65'000, 60'000, 30'500),
              QStringLiteral("ファイル認識が完了しました。\n動画・音声の長さ: 00:01:05.000\n認識対象の長さ: 00:01:00.000\n"
                             "実際に認識で使用した時間（発話時間）: 00:00:30.500"));
}

TEST(DerivedValues, MediaTrimRange)
{
    const struct {
        qint64 duration;
        std::optional<qint64> start;
        std::optional<qint64> end;
        qint64 expectedStart;
        qint64 expectedEnd;
    } cases[] = {
        {0, std::nullopt, std::nullopt, 0, 1},
        {10'000, 12'000, 20'000, 9'999, 10'000},
        {10'000, -5, std::nullopt, 0, 10'000},
        {10'000, std::nullopt, 0, 0, 1},
        {10'000, 4'000, 3'000, 2'999, 3'000},
        {10'000, 1'000, 8'000, 1'000, 8'000},
    };
    for (const auto &c : cases) {
        VoxlaneSession session;
        session.durationMilliseconds = c.duration;
        session.mediaTrimStartMilliseconds = c.start;
        session.mediaTrimEndMilliseconds = c.end;
        EXPECT_EQ(session.mediaTrimRange(), (VoxlaneSession::TrimRange{c.expectedStart, c.expectedEnd}))
            << c.duration << " " << c.start.value_or(-1) << " " << c.end.value_or(-1);
    }
}

TEST(DerivedValues, SourceSessionAndArtifactOwner)
{
    const QUuid translationSource = uuid("{00000000-0000-4000-8000-0000000000A1}");
    const QUuid subtitleSource = uuid("{00000000-0000-4000-8000-0000000000B2}");
    const QUuid owner = uuid("{00000000-0000-4000-8000-0000000000C3}");
    VoxlaneSession session;
    session.id = uuid("{00000000-0000-4000-8000-0000000000D4}");
    EXPECT_FALSE(session.sourceSessionID());
    EXPECT_EQ(subtitleArtifactOwnerSessionID(session), session.id);

    TranslationSessionMetadata translation;
    translation.sourceSessionID = translationSource;
    translation.artifactOwnerSessionID = owner;
    session.translationMetadata = translation;
    EXPECT_EQ(session.sourceSessionID(), translationSource);
    EXPECT_EQ(subtitleArtifactOwnerSessionID(session), owner);
    session.subtitleMetadata = SubtitleSessionMetadata{subtitleSource, subtitleSource};
    EXPECT_EQ(session.sourceSessionID(), subtitleSource);
    EXPECT_EQ(makeSessionSummary(session).sourceSessionID(), subtitleSource);
    EXPECT_EQ(subtitleArtifactOwnerSessionID(session), subtitleSource);
}

TEST(DerivedValues, SessionSummary)
{
    VoxlaneSession session;
    session.id = QUuid::createUuid();
    session.title = QStringLiteral("t");
    session.sessionType = VoxlaneSessionType::media;
    SessionSummary empty = makeSessionSummary(session);
    EXPECT_EQ(empty.transcriptCount, 0);
    EXPECT_FALSE(empty.latestTranscriptAt || empty.latestTranscriptMilliseconds);
    EXPECT_EQ(empty.sessionType, VoxlaneSessionType::media);

    TranscriptItem early;
    early.recognitionStartedAt = at("2025-03-14T10:00:00Z");
    early.startMilliseconds = 5'000;
    TranscriptItem lateStart = early;
    lateStart.recognitionStartedAt = at("2025-03-14T11:00:00Z");
    lateStart.startMilliseconds = 1'000;
    session.transcripts = {early};
    const SessionSummary one = makeSessionSummary(session);
    EXPECT_EQ(one.latestTranscriptAt, at("2025-03-14T10:00:05Z"));
    EXPECT_EQ(one.latestTranscriptMilliseconds, 5'000);
    // The two maxima may come from different items.
    session.transcripts = {early, lateStart};
    const SessionSummary two = makeSessionSummary(session);
    EXPECT_EQ(two.transcriptCount, 2);
    EXPECT_EQ(two.latestTranscriptAt, at("2025-03-14T11:00:01Z"));
    EXPECT_EQ(two.latestTranscriptMilliseconds, 5'000);
    EXPECT_NE(one, two);
}

TEST(DerivedValues, DeduplicatedRealtimeTranslations)
{
    const QUuid x = QUuid::createUuid();
    const QUuid y = QUuid::createUuid();
    const QUuid z = QUuid::createUuid();
    const auto a = realtime("{50000000-0000-4000-8000-000000000001}", x, "2025-03-14T10:00:05Z");
    const auto b = realtime("{50000000-0000-4000-8000-000000000002}", x, "2025-03-14T10:00:01Z");
    const auto c = realtime("{50000000-0000-4000-8000-000000000003}", y, "2025-03-14T09:00:00Z", true);
    EXPECT_EQ(deduplicatedRealtimeTranslations({a, b, c}), (QList{b}));

    const auto smallId = realtime("{0A000000-0000-4000-8000-000000000000}", z, "2025-03-14T10:00:00Z");
    const auto largeId = realtime("{9F000000-0000-4000-8000-000000000000}", z, "2025-03-14T10:00:00Z");
    EXPECT_EQ(deduplicatedRealtimeTranslations({largeId, smallId}), (QList{smallId}));
    EXPECT_EQ(deduplicatedRealtimeTranslations({a, largeId, c}), (QList{largeId, a}));
    EXPECT_TRUE(deduplicatedRealtimeTranslations({c}).isEmpty());
    EXPECT_TRUE(deduplicatedRealtimeTranslations({}).isEmpty());

    // Equal dates and identifiers keep their order (stable sort); the first of an item is kept.
    auto first = smallId;
    first.text = QStringLiteral("first");
    auto second = smallId;
    second.sourceTranscriptID = y;
    EXPECT_EQ(deduplicatedRealtimeTranslations({second, first}), (QList{second, first}));
}

TEST(DerivedValues, MetadataOffset)
{
    ACPRecognitionMetadata metadata;
    metadata.detectedStartMilliseconds = 1'000;
    metadata.detectedEndMilliseconds = 4'000;
    ACPRecognitionToken timed;
    timed.written = QStringLiteral("a");
    timed.startMilliseconds = 1'200;
    timed.endMilliseconds = 1'800;
    ACPRecognitionToken untimed;
    untimed.written = QStringLiteral("b");
    metadata.tokens = {timed, untimed};

    const ACPRecognitionMetadata moved = metadata.offset(-1'500);
    EXPECT_EQ(moved.detectedStartMilliseconds, 0);
    EXPECT_EQ(moved.detectedEndMilliseconds, 2'500);
    EXPECT_EQ(moved.tokens[0].startMilliseconds, 0);
    EXPECT_EQ(moved.tokens[0].endMilliseconds, 300);
    EXPECT_FALSE(moved.tokens[1].startMilliseconds || moved.tokens[1].endMilliseconds);
    EXPECT_EQ(moved.tokens[1].written, QStringLiteral("b"));
    EXPECT_EQ(metadata.offset(0), metadata);

    // Far moves stop at the ends of the time range (and at 0) instead of wrapping round.
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    const ACPRecognitionMetadata late = metadata.offset(max);
    EXPECT_EQ(late.detectedStartMilliseconds, max);
    EXPECT_EQ(late.tokens[0].endMilliseconds, max);
    EXPECT_EQ(late.offset(max).detectedEndMilliseconds, max);
    EXPECT_EQ(metadata.offset(std::numeric_limits<qint64>::min()).detectedEndMilliseconds, 0);
}

TEST(DerivedValues, DisplayTextAndConfirmation)
{
    TranscriptItem item;
    item.text = QStringLiteral("recognised");
    EXPECT_EQ(item.displayText(), QStringLiteral("recognised"));
    EXPECT_FALSE(item.isConfirmedOrEdited());
    item.confirmedAt = at("2025-03-14T10:00:00Z");
    EXPECT_TRUE(item.isConfirmedOrEdited());
    item.confirmedAt.reset();
    item.edit = TranscriptEdit{};
    item.edit->text = QStringLiteral("corrected");
    EXPECT_TRUE(item.isConfirmedOrEdited());
    EXPECT_EQ(item.displayText(), QStringLiteral("corrected"));

    TranscriptItem translated;
    translated.text = QStringLiteral(" a \n\nb");
    EXPECT_EQ(translated.displayText(), QStringLiteral(" a \n\nb"));
    translated.translationSource = TranscriptTranslationSource{};
    EXPECT_EQ(translated.displayText(), QStringLiteral("a\nb"));
}

TEST(DerivedValues, TranslationLanguageCodes)
{
    const struct {
        const char *code;
        const char *normalised;
    } cases[] = {
        {"ZH_TW", "zh-hant"}, {"zh-Hant", "zh-hant"}, {"zh", "zh-hans"},   {"zh-CN", "zh-hans"},
        {" zh_sg\n", "zh-hans"}, {"zh-MO", "zh-hant"}, {"EN", "en"},       {"pt_BR", "pt-br"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(normalizedTranslationLanguageCode(QString::fromLatin1(c.code)), QString::fromLatin1(c.normalised)) << c.code;
}
