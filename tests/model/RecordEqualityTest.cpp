/*
 * Pins what counts as a change between two session records, and how transcript text is split into
 * clean lines. The equality tests copy a record, alter one value and expect a difference, or give
 * the same meaning in two forms and expect a match. Most start from the decoded full-session.json,
 * so that file must keep the nested values the tests reach into. Text compares by canonical
 * equivalence, times by instant, and floating-point numbers by the usual rules for NaN and zero.
 */
#include "SessionTestData.h"

#include "model/RecordEquality.h"
#include "model/TranscriptLines.h"
#include "model/VoxlaneSession.h"

#include <gtest/gtest.h>

#include <limits>

using namespace voxlane;
using namespace session_test;

TEST(RecordEquality, TextsCompareByCanonicalEquivalence)
{
    const auto decoded = decodeSession(readData(QStringLiteral("full-session.json")));
    ASSERT_TRUE(decoded.ok());
    VoxlaneSession a = decoded.value();
    VoxlaneSession b = a;
    // Both titles show the same kana: one is a single code point, the other a base letter followed
    // by the combining voiced mark U+3099.
    a.title = QStringLiteral("\u304C");
    b.title = QStringLiteral("\u304B\u3099");
    EXPECT_EQ(a, b);
    // One trailing space deep inside an edit span is enough to make the sessions differ, so the
    // text comparison does not trim.
    b.transcripts[1].edit->spans[0].text += u' ';
    EXPECT_NE(a, b);
}

TEST(RecordEquality, EveryNestedFieldTakesPart)
{
    const auto decoded = decodeSession(readData(QStringLiteral("full-session.json")));
    ASSERT_TRUE(decoded.ok());
    const VoxlaneSession base = decoded.value();
    // Each entry changes a single value, mostly deep in the tree. The indexes and dereferenced
    // optionals must exist in the sample session, and the new value must differ from the stored
    // one; otherwise the entry crashes or proves nothing.
    std::vector<std::function<void(VoxlaneSession &)>> changes = {
        [](VoxlaneSession &s) { s.transcripts[0].acp->tokens[2].endMilliseconds.reset(); },
        [](VoxlaneSession &s) { s.transcripts[1].subtitleTiming->offsets.boundaries[0].leftEnd += 1; },
        [](VoxlaneSession &s) { s.transcripts[1].edit->revisions[0].createdAt = s.transcripts[1].edit->revisions[0].createdAt.addMSecs(1); },
        [](VoxlaneSession &s) { s.recordings[0].segments[1].codec = QStringLiteral("linear-pcm"); },
        [](VoxlaneSession &s) { (*s.recognitionRuns[0].dictionaryCacheHashes)[QStringLiteral("lingle-1")] = QStringLiteral("x"); },
        [](VoxlaneSession &s) { s.recognitionRuns[1].providerJobIDs.reset(); },
        [](VoxlaneSession &s) { s.mediaSource->windowsFutureAccessToken.reset(); },
        [](VoxlaneSession &s) { s.realtimeTranslationConfiguration->isVisible = true; },
        [](VoxlaneSession &s) { s.subtitleSources->first().confirmedAt.reset(); },
        [](VoxlaneSession &s) { s.schemaVersion = 3; },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        // A fresh copy per entry keeps an earlier change from hiding a later one that equality
        // fails to see.
        VoxlaneSession changed = base;
        changes[i](changed);
        EXPECT_NE(changed, base) << "change " << i;
    }
}

// Follows IEEE comparison, so a record holding NaN looks changed even against its own copy, while
// -0.0 and 0.0 match.
TEST(RecordEquality, NotANumberIsUnequalToItself)
{
    TranscriptItem item;
    item.confidence = std::numeric_limits<double>::quiet_NaN();
    EXPECT_NE(item, item);
    item.confidence = -0.0;
    TranscriptItem positiveZero = item;
    positiveZero.confidence = 0.0;
    EXPECT_EQ(item, positiveZero);
}

// Breaks become a line feed, lines are trimmed and empty ones dropped, so " \ta \t\n\n\n\t b  "
// ends as "a\nb". Trimming also covers the ideographic space U+3000 and the no-break space U+00A0,
// but U+2028 is left in place and does not split a line. Input made of breaks alone gives an empty
// string.
TEST(TranscriptLines, NormalisesBreaksTrimsAndDropsEmptyLines)
{
    const struct {
        QString text;
        QString normalised;
    } cases[] = {
        {QStringLiteral("one\r\ntwo\rthree"), QStringLiteral("one\ntwo\nthree")},
        {QStringLiteral(" \ta \t\n\n\n\t b  "), QStringLiteral("a\nb")},
        {QStringLiteral("a\n\u3000\u3000\nb\u00A0"), QStringLiteral("a\nb")},
        {QStringLiteral("\n\n"), QString()},
        {QStringLiteral("a\u2028b"), QStringLiteral("a\u2028b")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(normalizeTranscriptLines(c.text), c.normalised) << c.text.toStdString();
}

namespace {

// Falls back to a default item when decoding fails or the list is empty, so callers must check for
// expected content before relying on it.
TranscriptItem fullItem()
{
    const auto decoded = decodeSession(readData(QStringLiteral("full-session.json")));
    return decoded.ok() ? decoded.value().transcripts.value(0) : TranscriptItem();
}

} // namespace

TEST(RecordEquality, EveryFieldOfAnItemTakesPart)
{
    // Undo history and saving both detect changes with item equality: no field may be ignored.
    const TranscriptItem base = fullItem();
    // Stops here if the sample did not load, before the acp entry below dereferences the optional.
    ASSERT_TRUE(base.acp.has_value());
    // One millisecond is the smallest step QDateTime holds, so equality may not round times to
    // seconds.
    const QDateTime later = base.createdAt.addMSecs(1);
    // A new field of TranscriptItem needs its own entry here and a higher count below. Entries
    // that reset an optional depend on the sample having a value there; confidence uses
    // value_or(0) + 0.001 and so works either way.
    std::vector<std::pair<const char *, std::function<void(TranscriptItem &)>>> changes = {
        {"id", [](TranscriptItem &i) { i.id = QUuid::createUuid(); }},
        {"inputID", [](TranscriptItem &i) { i.inputID = QUuid::createUuid(); }},
        {"recordingID", [](TranscriptItem &i) { i.recordingID = QUuid::createUuid(); }},
        {"recognitionRunID", [](TranscriptItem &i) { i.recognitionRunID.reset(); }},
        {"recognitionLanguage", [](TranscriptItem &i) { i.recognitionLanguage = RecognitionLanguage::korean; }},
        {"label", [](TranscriptItem &i) { i.label += u'x'; }},
        {"colorHex", [](TranscriptItem &i) { i.colorHex = QStringLiteral("#000001"); }},
        {"recognitionStartedAt", [](TranscriptItem &i) { i.recognitionStartedAt = i.recognitionStartedAt.addMSecs(1); }},
        {"startMilliseconds", [](TranscriptItem &i) { i.startMilliseconds += 1; }},
        {"endMilliseconds", [](TranscriptItem &i) { i.endMilliseconds += 1; }},
        {"text", [](TranscriptItem &i) { i.text += u' '; }},
        {"confidence", [](TranscriptItem &i) { i.confidence = i.confidence.value_or(0) + 0.001; }},
        {"acp", [](TranscriptItem &i) { i.acp->tokens.removeLast(); }},
        {"translationSource", [](TranscriptItem &i) { i.translationSource = TranscriptTranslationSource(); }},
        {"edit", [](TranscriptItem &i) { i.edit = TranscriptEdit(); }},
        {"subtitleTiming", [](TranscriptItem &i) { i.subtitleTiming = SubtitleCueTiming(); }},
        {"confirmedAt", [later](TranscriptItem &i) { i.confirmedAt = later; }},
        {"createdAt", [later](TranscriptItem &i) { i.createdAt = later; }},
    };
    EXPECT_EQ(changes.size(), 18u);
    for (const auto &[field, change] : changes) {
        TranscriptItem changed = base;
        change(changed);
        // Both directions are checked because a one-sided comparison, such as looking just at what
        // the left item holds, could pass in one order and fail in the other.
        EXPECT_NE(changed, base) << field;
        EXPECT_NE(base, changed) << field;
    }
}

TEST(RecordEquality, ValuesCompareByMeaningNotRepresentation)
{
    TranscriptItem a = fullItem();
    TranscriptItem b = a;
    // The same instant in another zone, and composed against decomposed text in nested and
    // optional fields.
    b.recognitionStartedAt = a.recognitionStartedAt.toOffsetFromUtc(9 * 3600);
    b.label = a.label.normalized(QString::NormalizationForm_D);
    // One precomposed katakana against its base letter plus U+3099, this time inside an optional
    // within a list.
    a.acp->tokens[0].spoken = QStringLiteral("\u30AC");
    b.acp->tokens[0].spoken = QStringLiteral("\u30AB\u3099");
    SubtitleTimedCharacter composed;
    composed.text = QStringLiteral("\u00E9");
    SubtitleTimedCharacter decomposed = composed;
    decomposed.text = QStringLiteral("e\u0301");
    // The braces fill reference start 0, duration 1, then the offsets as one character and no
    // boundaries; the three optional fields stay absent.
    a.subtitleTiming = SubtitleCueTiming{0, 1, {{composed}, {}}, std::nullopt, std::nullopt, std::nullopt};
    b.subtitleTiming = SubtitleCueTiming{0, 1, {{decomposed}, {}}, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(a, b);

    // Absent and present-but-empty differ; lists differ in length.
    b.acp->tokens[0].spoken.reset();
    EXPECT_NE(a, b);
    // Starts again from an equal pair, so the extra character is the sole difference in the next
    // check.
    b = a;
    b.subtitleTiming->offsets.characters.append(composed);
    EXPECT_NE(a, b);

    // Maps: the same keys with equal values.
    const QMap<QString, QString> hashes{{QStringLiteral("k1"), QStringLiteral("\u00E9")}};
    // QMap's own operator would compare the two values code unit by code unit and call them
    // different; equalValues has to apply the text rule to map values too.
    EXPECT_TRUE(equalValues(hashes, QMap<QString, QString>{{QStringLiteral("k1"), QStringLiteral("e\u0301")}}));
    // Same size and same value under another key: comparing values alone would wrongly match.
    EXPECT_FALSE(equalValues(hashes, QMap<QString, QString>{{QStringLiteral("k2"), QStringLiteral("\u00E9")}}));
    EXPECT_FALSE(equalValues(hashes, QMap<QString, QString>{}));

    // Floating-point settings: NaN equals nothing, the zeros are equal.
    InputConfiguration input;
    input.recognitionGainDecibels = std::numeric_limits<double>::quiet_NaN();
    EXPECT_NE(input, input);
    input.recognitionGainDecibels = 0.0;
    InputConfiguration negativeZero = input;
    negativeZero.recognitionGainDecibels = -0.0;
    EXPECT_EQ(input, negativeZero);
    VoxlaneSession session;
    // The gain is a direct field of the session, so the NaN rule must hold at the top level as
    // well as in nested records.
    session.playbackGain = std::numeric_limits<double>::quiet_NaN();
    EXPECT_NE(session, session);
}
