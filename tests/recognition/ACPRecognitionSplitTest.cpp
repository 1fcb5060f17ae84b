#include "recognition/ACPRecognitionSplit.h"

#include <QMap>
#include <QTextBoundaryFinder>

#include <gtest/gtest.h>

#include <limits>

using namespace voxlane;

namespace {

qsizetype characterCount(const QString &text)
{
    qsizetype count = 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

// A text of `length` characters, "あ" everywhere except the given positions (counted from 1).
QString textOf(qsizetype length, const QMap<qsizetype, QString> &marks = {})
{
    QString text;
    for (qsizetype i = 1; i <= length; ++i)
        text += marks.value(i, QStringLiteral("あ"));
    return text;
}

ACPRecognition resultWithText(const QString &text, qint64 start = 0, qint64 end = 10000)
{
    ACPRecognition result;
    result.text = text;
    result.startMilliseconds = start;
    result.endMilliseconds = end;
    result.confidence = 0.75;
    result.acp.eventType = QStringLiteral("A");
    result.acp.utteranceID = QStringLiteral("u-7");
    result.acp.responseText = text;
    result.acp.code = QString();
    result.acp.message = QString();
    result.acp.detectedStartMilliseconds = start;
    result.acp.detectedEndMilliseconds = end;
    result.acp.rawResponseJSON = QStringLiteral("{}");
    return result;
}

ACPRecognitionToken token(const QString &written, std::optional<qint64> start = {}, std::optional<qint64> end = {})
{
    ACPRecognitionToken token;
    token.written = written;
    token.startMilliseconds = start;
    token.endMilliseconds = end;
    return token;
}

QList<qsizetype> partLengths(const QList<ACPRecognition> &parts)
{
    QList<qsizetype> lengths;
    for (const ACPRecognition &part : parts)
        lengths.append(characterCount(part.text));
    return lengths;
}

void expectPartsInsideTheResult(const ACPRecognition &result, const QList<ACPRecognition> &parts)
{
    for (const ACPRecognition &part : parts) {
        EXPECT_GE(part.startMilliseconds, result.startMilliseconds);
        EXPECT_LE(part.endMilliseconds, result.endMilliseconds);
        EXPECT_GE(part.endMilliseconds, part.startMilliseconds);
        EXPECT_EQ(part.acp.detectedStartMilliseconds, part.startMilliseconds);
        EXPECT_EQ(part.acp.detectedEndMilliseconds, part.endMilliseconds);
        EXPECT_EQ(part.confidence, result.confidence);
        EXPECT_EQ(part.acp.eventType, result.acp.eventType);
        EXPECT_EQ(part.acp.utteranceID, result.acp.utteranceID);
        EXPECT_EQ(part.acp.responseText, result.acp.responseText);
        EXPECT_EQ(part.acp.rawResponseJSON, result.acp.rawResponseJSON);
    }
}

} // namespace

TEST(ACPRecognitionSplit, TextsWithoutTokensAreCutAtTheBestPlaceNearFortyCharacters)
{
    struct Case {
        const char *name;
        QString text;
        QList<qsizetype> lengths;
    } cases[] = {
        {"52 characters stay whole", textOf(52, {{10, QStringLiteral("。")}, {30, QStringLiteral("。")}}), {52}},
        {"53 without punctuation: after 40", textOf(53), {40, 13}},
        {"a late sentence end beats an early clause mark",
         textOf(60, {{45, QStringLiteral("。")}, {20, QStringLiteral("、")}}), {45, 15}},
        {"a late clause mark beats an early sentence end",
         textOf(60, {{44, QStringLiteral("，")}, {20, QStringLiteral("！")}}), {44, 16}},
        {"an early sentence end when nothing late has punctuation", textOf(70, {{30, QStringLiteral("。")}}), {30, 40}},
        {"an early clause mark, the last of them", textOf(70, {{15, QStringLiteral(";")}, {25, QStringLiteral(":")}}),
         {25, 45}},
        {"never fewer than 12 characters at the end", textOf(60, {{50, QStringLiteral("。")}}), {40, 20}},
        {"the first late sentence end", textOf(70, {{42, QStringLiteral("?")}, {50, QStringLiteral(".")}}), {42, 28}},
        {"several parts", textOf(130), {40, 40, 50}},
        {"a sentence end with a blank after it counts", textOf(60, {{45, QStringLiteral("。")}, {46, QStringLiteral(" ")}}),
         {45, 15}},
        {"characters, not UTF-16 units", QString(53, QChar(0x3042)).replace(QChar(0x3042), QStringLiteral("😀")), {40, 13}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ACPRecognition result = resultWithText(c.text, 1000, 6300);
        const QList<ACPRecognition> parts = split(result);
        EXPECT_EQ(partLengths(parts), c.lengths);
        QString joined;
        for (const ACPRecognition &part : parts) {
            joined += part.text;
            EXPECT_TRUE(part.acp.tokens.isEmpty());
        }
        EXPECT_EQ(joined, c.text);
        if (parts.size() == 1)
            EXPECT_EQ(parts[0], result);
        else
            expectPartsInsideTheResult(result, parts);
    }
}

TEST(ACPRecognitionSplit, CharacterPartsShareTheTimeInProportion)
{
    const ACPRecognition result = resultWithText(textOf(53), 1000, 1530);
    const QList<ACPRecognition> parts = split(result);
    ASSERT_EQ(parts.size(), 2);
    EXPECT_EQ(parts[0].startMilliseconds, 1000);
    EXPECT_EQ(parts[0].endMilliseconds, 1400); // 530 × 40 ÷ 53
    EXPECT_EQ(parts[1].startMilliseconds, 1400);
    EXPECT_EQ(parts[1].endMilliseconds, 1530);

    // A result whose end lies before its start has no duration: every part sits at the start.
    const QList<ACPRecognition> backwards = split(resultWithText(textOf(53), 2000, 1000));
    ASSERT_EQ(backwards.size(), 2);
    for (const ACPRecognition &part : backwards) {
        EXPECT_EQ(part.startMilliseconds, 2000);
        EXPECT_EQ(part.endMilliseconds, 2000);
    }

    // Times at the ends of the 64-bit range: the parts still share the time, inside the result.
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    for (const auto &[start, end] : {std::pair{min, max}, std::pair{max - 5, max}, std::pair{min, min + 5}}) {
        const ACPRecognition extreme = resultWithText(textOf(53), start, end);
        const QList<ACPRecognition> parts = split(extreme);
        ASSERT_EQ(parts.size(), 2);
        expectPartsInsideTheResult(extreme, parts);
        EXPECT_LT(parts[0].startMilliseconds, parts[1].endMilliseconds) << start << ".." << end;
    }
}

TEST(ACPRecognitionSplit, TokenPartsTakeCleanedTokenTextsAndTheirOwnTimes)
{
    // Six tokens of ten characters; the fourth ends a sentence at character 40.
    ACPRecognition result = resultWithText(QStringLiteral("the result's own text is never used"), 1000, 9000);
    result.acp.tokens = {
        token(QStringLiteral("あいうえおかきくけ_"), 500, 2000), // starts before the result: raised to 1000
        token(QStringLiteral("さしすせそたちつて＿"), 2000, 3000),
        token(QStringLiteral("なにぬねのはひふへほ")),
        token(QStringLiteral("まみむめもやゆよら。"), std::nullopt, 4000),
        token(QStringLiteral("りるれろわをんがぎぐ")), // no times: begins where the last earlier one ended
        token(QStringLiteral("げござじずぜぞだぢづ")),   // and no later start: ends at the estimate
    };
    const QList<ACPRecognition> parts = split(result);
    ASSERT_EQ(parts.size(), 2);
    EXPECT_EQ(parts[0].text, QStringLiteral("あいうえおかきくけ さしすせそたちつて なにぬねのはひふへほまみむめもやゆよら。"));
    EXPECT_EQ(parts[1].text, QStringLiteral("りるれろわをんがぎぐげござじずぜぞだぢづ"));
    EXPECT_EQ(parts[0].startMilliseconds, 1000);
    EXPECT_EQ(parts[0].endMilliseconds, 4000);
    EXPECT_EQ(parts[1].startMilliseconds, 4000);
    EXPECT_EQ(parts[1].endMilliseconds, 9000);
    EXPECT_EQ(parts[0].acp.tokens, result.acp.tokens.mid(0, 4));
    EXPECT_EQ(parts[1].acp.tokens, result.acp.tokens.mid(4));
    expectPartsInsideTheResult(result, parts);
}

TEST(ACPRecognitionSplit, TokenPartTimesComeFromNeighboursOrTheEstimate)
{
    // Two parts cut after the second token (a clause mark at character 44).
    ACPRecognition result = resultWithText(QStringLiteral("x"), 0, 6000);
    result.acp.tokens = {
        token(textOf(30), std::nullopt, std::nullopt),
        token(textOf(14, {{14, QStringLiteral("、")}}), std::nullopt, std::nullopt),
        token(textOf(20), std::nullopt, std::nullopt),
        token(textOf(6), 5500, std::nullopt),
    };
    const QList<ACPRecognition> parts = split(result);
    ASSERT_EQ(parts.size(), 2);
    // No token of the first part has times and none before it: the proportional estimate at its
    // start; its end is the start of the next later token that has one.
    EXPECT_EQ(parts[0].startMilliseconds, 0);
    EXPECT_EQ(parts[0].endMilliseconds, 5500);
    // The second part starts at its first token start found (5500) and, with no end anywhere after,
    // ends at the estimate for its last character (the result's end).
    EXPECT_EQ(parts[1].startMilliseconds, 5500);
    EXPECT_EQ(parts[1].endMilliseconds, 6000);

    // An end earlier than the start is raised to the start.
    result.acp.tokens[1].endMilliseconds = 1000;
    result.acp.tokens[0].startMilliseconds = 3000;
    const QList<ACPRecognition> raised = split(result);
    ASSERT_EQ(raised.size(), 2);
    EXPECT_EQ(raised[0].startMilliseconds, 3000);
    EXPECT_EQ(raised[0].endMilliseconds, 3000);
    expectPartsInsideTheResult(result, raised);
}

TEST(ACPRecognitionSplit, ShortOrUntokenisableResultsStayWhole)
{
    // Tokens adding up to 52 characters: whole, however long the text is.
    ACPRecognition shortTokens = resultWithText(textOf(200));
    shortTokens.acp.tokens = {token(textOf(26)), token(textOf(26))};
    EXPECT_EQ(split(shortTokens), QList<ACPRecognition>{shortTokens});

    // One token: whole, and never split by characters.
    ACPRecognition oneToken = resultWithText(textOf(80));
    oneToken.acp.tokens = {token(textOf(80))};
    EXPECT_EQ(split(oneToken), QList<ACPRecognition>{oneToken});

    // An empty text: whole, tokens or not.
    ACPRecognition empty = resultWithText(QString());
    empty.acp.tokens = {token(textOf(40)), token(textOf(40))};
    EXPECT_EQ(split(empty), QList<ACPRecognition>{empty});
}

TEST(ACPRecognitionSplit, NearestCandidateTieGoesToTheEarlierOffset)
{
    const QList<SplitCandidate> candidates{{1, 38, PunctuationPriority::None}, {2, 42, PunctuationPriority::None}};
    EXPECT_EQ(chooseSplitPoints(60, candidates), QList<qsizetype>{1});
    EXPECT_TRUE(chooseSplitPoints(52, candidates).isEmpty());
    EXPECT_EQ(punctuationPriority(QStringLiteral("終わり。 \n")), PunctuationPriority::Sentence);
    EXPECT_EQ(punctuationPriority(QStringLiteral("途中、")), PunctuationPriority::Phrase);
    EXPECT_EQ(punctuationPriority(QStringLiteral("  ")), PunctuationPriority::None);
    EXPECT_EQ(punctuationPriority(QStringLiteral("「です。」")), PunctuationPriority::None);
}
