#include "SessionTestData.h"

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
    a.title = QStringLiteral("\u304C");
    b.title = QStringLiteral("\u304B\u3099");
    EXPECT_EQ(a, b);
    b.transcripts[1].edit->spans[0].text += u' ';
    EXPECT_NE(a, b);
}

TEST(RecordEquality, EveryNestedFieldTakesPart)
{
    const auto decoded = decodeSession(readData(QStringLiteral("full-session.json")));
    ASSERT_TRUE(decoded.ok());
    const VoxlaneSession base = decoded.value();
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
        VoxlaneSession changed = base;
        changes[i](changed);
        EXPECT_NE(changed, base) << "change " << i;
    }
}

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
