// The active session's text kept between snapshots: after every kind of change it is byte for byte
// the session's whole encoding, however little of it was encoded again.

#include "RecordBuilders.h"

#include "viewmodel/MCPSessionJsonCache.h"

#include <gtest/gtest.h>

#include <functional>

namespace voxlane::test {
namespace {

// One session and one cache go through all the steps in order, so each check starts from whatever
// the steps before it left in the cache.
TEST(MCPSessionJsonCacheTest, TheTextIsTheWholeEncodingAfterEveryChange)
{
    const QDateTime at = QDateTime::fromString(QStringLiteral("2025-03-14T09:00:00Z"), Qt::ISODate);
    MCPSessionSnapshot session;
    session.id = uuid(1);
    // Quotes inside a JSON string are escaped, so the encoded title holds text very close to an
    // empty transcripts array. Looking for the list by its key's text alone could land in the
    // title.
    session.title = QStringLiteral("定例 \"transcripts\":[] の件");
    session.createdAt = at;
    session.updatedAt = at;
    for (quint32 n = 0; n < 5; ++n)
        session.transcripts.append(utterance(100 + n, QStringLiteral("発話 %1").arg(n), n * 1000, n * 1000 + 900, at));

    // Each step is the view model's next transcript revision (or more, when a step says so);
    // `appendsOnly` says whether it only appended utterances to the list (what a live result does).
    MCPTranscriptRevision revision;
    struct Step {
        const char *name;
        bool appendsOnly;
        std::function<void(MCPSessionSnapshot &)> change;
    };
    // The order matters: a step changes what the one before it left, such as the insertion at 9550
    // between utterances added two steps or more earlier.
    const QList<Step> steps{
        {"first", false, [](MCPSessionSnapshot &) {}},
        {"utterances added at the end", true,
         [&](MCPSessionSnapshot &s) {
             // These two leave a gap from 9500 to 9600, which the utterance inserted later (9550
             // to 9580) fills.
             s.transcripts.append(utterance(200, QStringLiteral("追加"), 9000, 9500, at));
             s.transcripts.append(utterance(201, QStringLiteral("追加二"), 9600, 9900, at));
             s.updatedAt = at.addSecs(5);
         }},
        {"an utterance edited in the middle", false, [](MCPSessionSnapshot &s) { s.transcripts[2].text = QStringLiteral("編集"); }},
        {"an utterance removed", false, [](MCPSessionSnapshot &s) { s.transcripts.removeAt(1); }},
        {"the fields changed", true, [](MCPSessionSnapshot &s) { s.title = QStringLiteral("改名"); }},
        {"an utterance appended that goes before the last one in the order shown", true,
         [&](MCPSessionSnapshot &s) { s.transcripts.insert(s.transcripts.size() - 1, utterance(202, QStringLiteral("割込"), 9550, 9580, at)); }},
        {"two results, the snapshot of the first one skipped", true,
         [&](MCPSessionSnapshot &s) {
             s.transcripts.append(utterance(203, QStringLiteral("一"), 10000, 10100, at));
             // The revision moves on here and once more in the loop, so from r the cache next sees
             // r + 2. `appendedOnlySince` stays as it was: both results are appends, and the
             // skipped one must still be encoded.
             ++revision.revision;
             s.transcripts.append(utterance(204, QStringLiteral("二"), 10200, 10300, at));
         }},
        {"an edit, then a result, in one snapshot", true,
         [&](MCPSessionSnapshot &s) {
             s.transcripts[0].text = QStringLiteral("先頭編集");
             ++revision.revision;
             // From revision r the edit becomes r + 1 and is marked there; the loop then counts
             // the result as r + 2. The cache holds r, which is older than the mark, so it can't
             // just add the new utterance although the step itself is an append.
             revision.appendedOnlySince = revision.revision;
             s.transcripts.append(utterance(205, QStringLiteral("三"), 10400, 10500, at));
         }},
        {"emptied", false, [](MCPSessionSnapshot &s) { s.transcripts.clear(); }},
        {"the first utterance of an empty list", true,
         [&](MCPSessionSnapshot &s) { s.transcripts.append(utterance(300, QStringLiteral("最初"), 0, 10, at)); }},
        {"another session with the same utterances", true, [](MCPSessionSnapshot &s) { s.id = uuid(2); }},
        {"the revision not known", true,
         [&](MCPSessionSnapshot &s) {
             s.transcripts[0].text = QStringLiteral("不明");
             // Zero also stops the loop from counting this step, so `update` gets the edit with
             // both numbers at zero and must still show it.
             revision.revision = 0;
             revision.appendedOnlySince = 0;
         }},
    };
    MCPSessionJsonCache cache;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        step.change(session);
        // The first step has to be let through by its address, because a revision of 0 otherwise
        // means "not known" and is left alone.
        if (revision.revision != 0 || &step == &steps.constFirst()) {
            ++revision.revision;
            // Set after the increment, so it names this very revision: a text kept from any
            // earlier one can't be extended.
            if (!step.appendsOnly)
                revision.appendedOnlySince = revision.revision;
        }
        ASSERT_TRUE(cache.update(session, revision));
        EXPECT_EQ(cache.text(), session.toCompactJsonText());
        // The parts are joined in the order given, without separators, and must come to the same
        // bytes as the text.
        QByteArray joined;
        for (const QByteArrayView part : cache.parts())
            joined.append(part);
        EXPECT_EQ(joined, cache.text());
    }
    ASSERT_TRUE(cache.update(std::nullopt));
    EXPECT_EQ(cache.text(), QByteArrayLiteral("null"));
    // The utterances are those of the last step, but the cache went to "null" in between, so the
    // session has to come back whole.
    ASSERT_TRUE(cache.update(session, revision));
    EXPECT_EQ(cache.text(), session.toCompactJsonText());
}

} // namespace
} // namespace voxlane::test
