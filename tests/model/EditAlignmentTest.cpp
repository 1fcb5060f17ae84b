#include "model/EditAlignment.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace voxlane;

namespace {

using Kind = TranscriptEditSpanKind;
using Quality = TranscriptTimingQuality;

ACPRecognitionToken token(const QString &written, std::optional<qint64> start, std::optional<qint64> end)
{
    ACPRecognitionToken token;
    token.written = written;
    token.startMilliseconds = start;
    token.endMilliseconds = end;
    return token;
}

TranscriptItem itemWithTokens(const QList<ACPRecognitionToken> &tokens, qint64 start = 1000, qint64 end = 3000)
{
    TranscriptItem item;
    item.id = QUuid::createUuid();
    item.startMilliseconds = start;
    item.endMilliseconds = end;
    ACPRecognitionMetadata acp;
    acp.tokens = tokens;
    for (const ACPRecognitionToken &t : tokens)
        item.text += t.written;
    item.acp = acp;
    return item;
}

// 今日 | は | 晴れ | です, with a 100 ms pause before 晴れ.
TranscriptItem weatherItem()
{
    return itemWithTokens({token(QStringLiteral("今日"), 1000, 1400), token(QStringLiteral("は"), 1400, 1500),
                           token(QStringLiteral("晴れ"), 1600, 2200), token(QStringLiteral("です"), 2200, 2800)});
}

TranscriptItem plainItem(const QString &text, qint64 start, qint64 end)
{
    TranscriptItem item;
    item.id = QUuid::createUuid();
    item.text = text;
    item.startMilliseconds = start;
    item.endMilliseconds = end;
    return item;
}

struct ExpectedSpan {
    Kind kind;
    QString text;
    std::optional<qint64> sourceStart;
    std::optional<qint64> sourceEnd;
    std::optional<qint64> tokenStart;
    std::optional<qint64> tokenEnd;
    qint64 start;
    qint64 end;
    Quality quality;
};

void expectSpans(const TranscriptEditTiming &timing, const QList<ExpectedSpan> &expected, Quality editQuality)
{
    EXPECT_EQ(timing.timingQuality, editQuality);
    ASSERT_EQ(timing.spans.size(), expected.size());
    QSet<QUuid> ids;
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const TranscriptEditSpan &span = timing.spans[i];
        const ExpectedSpan &want = expected[i];
        SCOPED_TRACE(testing::Message() << "span " << i << " " << want.text.toStdString());
        EXPECT_EQ(span.kind, want.kind);
        EXPECT_EQ(span.text, want.text);
        EXPECT_EQ(span.sourceCharacterStartIndex, want.sourceStart);
        EXPECT_EQ(span.sourceCharacterEndIndex, want.sourceEnd);
        EXPECT_EQ(span.sourceTokenStartIndex, want.tokenStart);
        EXPECT_EQ(span.sourceTokenEndIndex, want.tokenEnd);
        EXPECT_EQ(span.startMilliseconds, want.start);
        EXPECT_EQ(span.endMilliseconds, want.end);
        EXPECT_EQ(span.timingQuality, want.quality);
        EXPECT_FALSE(span.id.isNull());
        ids.insert(span.id);
    }
    EXPECT_EQ(ids.size(), expected.size());
}

} // namespace

TEST(EditAlignment, SourceCharactersTakeTheirTokensTimes)
{
    // A token without an end ends where the next token with a start begins; one without a start
    // begins where the previous one ended (the item's start for the first). Empty tokens add
    // nothing and do not move the cursor.
    const TranscriptItem item = itemWithTokens({token(QStringLiteral("あい"), std::nullopt, 1200),
                                                token(QString(), 5000, 6000),
                                                token(QStringLiteral("う"), 1300, std::nullopt),
                                                token(QStringLiteral("え"), std::nullopt, std::nullopt),
                                                token(QStringLiteral("お"), 1800, 1900),
                                                token(QStringLiteral("か"), -50, std::nullopt)},
                                               1000, 3000);
    const QList<SourceCharacter> expected = {
        {QStringLiteral("あ"), 0, 1000, 1200, false, true, false},
        {QStringLiteral("い"), 0, 1000, 1200, false, false, true},
        {QStringLiteral("う"), 2, 1300, 1800, false, true, true},
        {QStringLiteral("え"), 3, 1800, 1800, false, true, true},
        {QStringLiteral("お"), 4, 1800, 1900, true, true, true},
        {QStringLiteral("か"), 5, 0, 0, false, true, true},
    };
    EXPECT_EQ(sourceCharacters(item), expected);

    // Without tokens the text is spread evenly: 10 characters over 1,000 ms take 100 ms each.
    const QList<SourceCharacter> spread = sourceCharacters(plainItem(QStringLiteral("0123456789"), 1000, 2000));
    ASSERT_EQ(spread.size(), 10);
    EXPECT_EQ(spread[3], (SourceCharacter{QStringLiteral("3"), std::nullopt, 1300, 1400, false, false, false}));
    EXPECT_TRUE(sourceCharacters(plainItem(QString(), 0, 100)).isEmpty());
    // Grapheme clusters, not code units: a flag and a decomposed が are one character each.
    EXPECT_EQ(sourceCharacters(plainItem(QStringLiteral("\U0001F1EF\U0001F1F5\u304B\u3099"), 0, 200)).size(), 2);
}

TEST(EditAlignment, EditsBecomeSpans)
{
    const TranscriptItem item = weatherItem();
    const struct {
        const char *name;
        QString corrected;
        QList<ExpectedSpan> spans;
        Quality quality;
    } cases[] = {
        {"unchanged",
         QStringLiteral("今日は晴れです"),
         {{Kind::original, QStringLiteral("今日は晴れです"), 0, 7, 0, 4, 1000, 2800, Quality::sourceToken}},
         Quality::sourceToken},
        {"canonically equivalent text matches",
         QStringLiteral("今日は晴れて\u3099す"),
         {{Kind::original, QStringLiteral("今日は晴れて\u3099す"), 0, 7, 0, 4, 1000, 2800, Quality::sourceToken}},
         Quality::sourceToken},
        {"appended at the end",
         QStringLiteral("今日は晴れですね！"),
         {{Kind::original, QStringLiteral("今日は晴れです"), 0, 7, 0, 4, 1000, 2800, Quality::sourceToken},
          {Kind::insertion, QStringLiteral("ね！"), {}, {}, {}, {}, 2800, 2800, Quality::estimated}},
         Quality::estimated},
        {"inserted at the start",
         QStringLiteral("ええ今日は晴れです"),
         {{Kind::insertion, QStringLiteral("ええ"), {}, {}, {}, {}, 1000, 1000, Quality::estimated},
          {Kind::original, QStringLiteral("今日は晴れです"), 0, 7, 0, 4, 1000, 2800, Quality::sourceToken}},
         Quality::estimated},
        {"inserted in a pause",
         QStringLiteral("今日はとても晴れです"),
         {{Kind::original, QStringLiteral("今日は"), 0, 3, 0, 2, 1000, 1500, Quality::sourceToken},
          {Kind::insertion, QStringLiteral("とても"), {}, {}, {}, {}, 1500, 1600, Quality::estimated},
          {Kind::original, QStringLiteral("晴れです"), 3, 7, 2, 4, 1600, 2800, Quality::sourceToken}},
         Quality::estimated},
        {"one character replaced in the middle",
         QStringLiteral("今日は腫れです"),
         {{Kind::original, QStringLiteral("今日は"), 0, 3, 0, 2, 1000, 1500, Quality::sourceToken},
          {Kind::replacement, QStringLiteral("腫"), 3, 4, 2, 3, 1600, 2200, Quality::estimated},
          {Kind::original, QStringLiteral("れです"), 4, 7, 2, 4, 1600, 2800, Quality::estimated}},
         Quality::estimated},
        {"deleted in the middle",
         QStringLiteral("今日です"),
         {{Kind::original, QStringLiteral("今日"), 0, 2, 0, 1, 1000, 1400, Quality::sourceToken},
          {Kind::original, QStringLiteral("です"), 5, 7, 3, 4, 2200, 2800, Quality::sourceToken}},
         Quality::sourceToken},
        {"replaced, inserted and deleted at once",
         QStringLiteral("明日は晴れるでしょう"),
         {{Kind::replacement, QStringLiteral("明"), 0, 1, 0, 1, 1000, 1400, Quality::estimated},
          {Kind::original, QStringLiteral("日は晴れ"), 1, 5, 0, 3, 1000, 2200, Quality::estimated},
          {Kind::insertion, QStringLiteral("る"), {}, {}, {}, {}, 2200, 2200, Quality::estimated},
          {Kind::original, QStringLiteral("で"), 5, 6, 3, 4, 2200, 2800, Quality::estimated},
          {Kind::replacement, QStringLiteral("しょう"), 6, 7, 3, 4, 2200, 2800, Quality::estimated}},
         Quality::estimated},
        {"replaced, deleted and inserted",
         QStringLiteral("明日晴れるです"),
         {{Kind::replacement, QStringLiteral("明"), 0, 1, 0, 1, 1000, 1400, Quality::estimated},
          {Kind::original, QStringLiteral("日"), 1, 2, 0, 1, 1000, 1400, Quality::estimated},
          {Kind::original, QStringLiteral("晴れ"), 3, 5, 2, 3, 1600, 2200, Quality::sourceToken},
          {Kind::insertion, QStringLiteral("る"), {}, {}, {}, {}, 2200, 2200, Quality::estimated},
          {Kind::original, QStringLiteral("です"), 5, 7, 3, 4, 2200, 2800, Quality::sourceToken}},
         Quality::estimated},
        {"nothing in common",
         QStringLiteral("abc"),
         {{Kind::replacement, QStringLiteral("abc"), 0, 7, 0, 4, 1000, 2800, Quality::documentRange}},
         Quality::documentRange},
        {"emptied", QString(), {}, Quality::documentRange},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        expectSpans(makeTranscriptEditTiming(item, c.corrected), c.spans, c.quality);
    }
}

TEST(EditAlignment, TimingWithoutExactTokensIsAtBestEstimated)
{
    // A token without its end gives its span estimated timing, even unchanged.
    TranscriptItem item = weatherItem();
    item.acp->tokens[1].endMilliseconds.reset();
    expectSpans(makeTranscriptEditTiming(item, item.text),
                {{Kind::original, item.text, 0, 7, 0, 4, 1000, 2800, Quality::estimated}}, Quality::estimated);

    // Without tokens the text is spread over the item: 10 characters over 1,000 ms.
    const TranscriptItem plain = plainItem(QStringLiteral("0123456789"), 1000, 2000);
    expectSpans(makeTranscriptEditTiming(plain, QStringLiteral("0123x56789")),
                {{Kind::original, QStringLiteral("0123"), 0, 4, {}, {}, 1000, 1400, Quality::estimated},
                 {Kind::replacement, QStringLiteral("x"), 4, 5, {}, {}, 1400, 1500, Quality::estimated},
                 {Kind::original, QStringLiteral("56789"), 5, 10, {}, {}, 1500, 2000, Quality::estimated}},
                Quality::estimated);
}

TEST(EditAlignment, ItemsWithoutCharactersUseTheDocumentRange)
{
    const TranscriptItem empty = plainItem(QString(), -200, 900);
    expectSpans(makeTranscriptEditTiming(empty, QString()), {}, Quality::sourceToken);
    expectSpans(makeTranscriptEditTiming(empty, QStringLiteral("追加")),
                {{Kind::insertion, QStringLiteral("追加"), {}, {}, {}, {}, 0, 900, Quality::documentRange}},
                Quality::documentRange);

    const TranscriptItem reversed = plainItem(QString(), 500, 300);
    EXPECT_EQ(transcriptDocumentRange(reversed).startMilliseconds, 500);
    EXPECT_EQ(transcriptDocumentRange(reversed).endMilliseconds, 500);

    const QDateTime now = QDateTime(QDate(2025, 3, 14), QTime(9, 0), Qt::UTC);
    const TranscriptEdit edit = makeTranscriptEdit(empty, QStringLiteral("追加"), now);
    EXPECT_EQ(edit.text, QStringLiteral("追加"));
    EXPECT_EQ(edit.sourceStartMilliseconds, 0);
    EXPECT_EQ(edit.sourceEndMilliseconds, 900);
    EXPECT_EQ(edit.timingQuality, Quality::documentRange);
    EXPECT_EQ(edit.spans.size(), 1);
    EXPECT_TRUE(edit.revisions.isEmpty());
    EXPECT_EQ(edit.updatedAt, now);
}

TEST(EditAlignment, LongTextsFallBackToPrefixAndSuffix)
{
    const QString a1999 = QString(1999, u'あ');
    // 2,000 x 2,000 characters still take the full alignment: the changed character is estimated.
    const TranscriptItem full = plainItem(a1999 + u'い', 0, 2000);
    expectSpans(makeTranscriptEditTiming(full, a1999 + u'う'),
                {{Kind::original, a1999, 0, 1999, {}, {}, 0, 1999, Quality::estimated},
                 {Kind::replacement, QStringLiteral("う"), 1999, 2000, {}, {}, 1999, 2000, Quality::estimated}},
                Quality::estimated);

    // 2,001 x 2,000 use the prefix and suffix only, which makes the edit documentRange.
    const TranscriptItem longer = plainItem(QString(2000, u'あ') + u'い', 0, 2001);
    expectSpans(makeTranscriptEditTiming(longer, a1999 + u'う'),
                {{Kind::original, a1999, 0, 1999, {}, {}, 0, 1999, Quality::estimated},
                 {Kind::replacement, QStringLiteral("う"), 1999, 2001, {}, {}, 1999, 2001, Quality::documentRange}},
                Quality::documentRange);

    // Identical texts of any length are matched without a table.
    const QString huge = QString(300'000, u'え');
    const TranscriptItem same = plainItem(huge, 0, 300'000);
    expectSpans(makeTranscriptEditTiming(same, huge),
                {{Kind::original, huge, 0, 300'000, {}, {}, 0, 300'000, Quality::estimated}}, Quality::estimated);
}
