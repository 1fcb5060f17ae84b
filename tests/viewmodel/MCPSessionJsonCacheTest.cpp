// The active session's text kept between snapshots: after every kind of change it is byte for byte
// the session's whole encoding, however little of it was encoded again.

#include "RecordBuilders.h"

#include "viewmodel/MCPSessionJsonCache.h"

#include <gtest/gtest.h>

#include <functional>

namespace voxlane::test {
namespace {

TEST(MCPSessionJsonCacheTest, TheTextIsTheWholeEncodingAfterEveryChange)
{
    const QDateTime at = QDateTime::fromString(QStringLiteral("2025-03-14T09:00:00Z"), Qt::ISODate);
    MCPSessionSnapshot session;
    session.id = uuid(1);
    session.title = QStringLiteral("定例 \"transcripts\":[] の件");
    session.createdAt = at;
    session.updatedAt = at;
    for (quint32 n = 0; n < 5; ++n)
        session.transcripts.append(utterance(100 + n, QStringLiteral("発話 %1").arg(n), n * 1000, n * 1000 + 900, at));

    struct Step {
        const char *name;
        std::function<void(MCPSessionSnapshot &)> change;
    };
    const QList<Step> steps{
        {"first", [](MCPSessionSnapshot &) {}},
        {"utterances added at the end",
         [&](MCPSessionSnapshot &s) {
             s.transcripts.append(utterance(200, QStringLiteral("追加"), 9000, 9500, at));
             s.transcripts.append(utterance(201, QStringLiteral("追加二"), 9600, 9900, at));
             s.updatedAt = at.addSecs(5);
         }},
        {"an utterance edited in the middle", [](MCPSessionSnapshot &s) { s.transcripts[2].text = QStringLiteral("編集"); }},
        {"an utterance removed", [](MCPSessionSnapshot &s) { s.transcripts.removeAt(1); }},
        {"the fields changed", [](MCPSessionSnapshot &s) { s.title = QStringLiteral("改名"); }},
        {"emptied", [](MCPSessionSnapshot &s) { s.transcripts.clear(); }},
        {"the first utterance of an empty list",
         [&](MCPSessionSnapshot &s) { s.transcripts.append(utterance(300, QStringLiteral("最初"), 0, 10, at)); }},
        {"another session with the same utterances", [](MCPSessionSnapshot &s) { s.id = uuid(2); }},
    };
    MCPSessionJsonCache cache;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        step.change(session);
        ASSERT_TRUE(cache.update(session));
        EXPECT_EQ(cache.text(), session.toCompactJsonText());
        QByteArray joined;
        for (const QByteArrayView part : cache.parts())
            joined.append(part);
        EXPECT_EQ(joined, cache.text());
    }
    ASSERT_TRUE(cache.update(std::nullopt));
    EXPECT_EQ(cache.text(), QByteArrayLiteral("null"));
    ASSERT_TRUE(cache.update(session));
    EXPECT_EQ(cache.text(), session.toCompactJsonText());
}

} // namespace
} // namespace voxlane::test
