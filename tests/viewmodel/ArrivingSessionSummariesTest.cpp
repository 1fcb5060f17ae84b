// The rows the launch reads arrive in batches in the folder's order; the list shown after each
// batch is the complete list's order of every row arrived so far: newest first, and rows made at
// the same moment in the order they arrived.

#include "viewmodel/ArrivingSessionSummaries.h"

#include "model/SortOrders.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace voxlane;

namespace arriving_session_summaries_test {
namespace {

// A row numbered `n` made at minute `minute`.
SessionSummary row(quint32 n, int minute)
{
    SessionSummary summary;
    summary.id = QUuid(n, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    summary.title = QString::number(n);
    summary.createdAt = QDateTime::fromSecsSinceEpoch(1'700'000'000 + minute * 60, Qt::UTC);
    return summary;
}

QStringList titles(const QList<SessionSummary> &summaries)
{
    QStringList result;
    for (const SessionSummary &summary : summaries)
        result.append(summary.title);
    return result;
}

TEST(ArrivingSessionSummariesTest, EachBatchLeavesTheStableOrderOfEveryRowArrivedSoFar)
{
    struct Case {
        const char *name;
        std::vector<std::vector<std::pair<quint32, int>>> batches; // rows (number, minute) per batch
    };
    const std::vector<Case> cases{
        {"one batch", {{{1, 5}, {2, 9}, {3, 1}}}},
        {"a later batch holds newer and older rows", {{{1, 5}, {2, 3}}, {{3, 9}, {4, 4}, {5, 1}}}},
        {"rows of the same minute across batches keep their arrival order",
         {{{1, 5}, {2, 5}}, {{3, 5}, {4, 7}}, {{5, 5}, {6, 7}, {7, 5}}}},
        {"every batch older than the last", {{{1, 9}, {2, 8}}, {{3, 7}}, {{4, 6}, {5, 5}}}},
        {"every batch newer than the last", {{{1, 1}}, {{2, 2}, {3, 3}}, {{4, 4}}}},
        {"an empty batch", {{{1, 2}, {2, 4}}, {}, {{3, 3}}}},
    };
    for (const Case &c : cases) {
        QList<SessionSummary> arrived;
        QList<SessionSummary> everyRow;
        for (const auto &batchRows : c.batches) {
            QList<SessionSummary> batch;
            for (const auto &[n, minute] : batchRows)
                batch.append(row(n, minute));
            everyRow.append(batch);
            addArrivingSummaries(arrived, batch);
            QList<SessionSummary> expected = everyRow;
            std::stable_sort(expected.begin(), expected.end(), sessionSummaryNewestFirstOrder);
            EXPECT_EQ(titles(arrived), titles(expected)) << c.name;
        }
    }
}

// The list the window shows no longer shares the arriving one when a batch comes: the batch is
// added in place, not into a copy of every row read so far.
TEST(ArrivingSessionSummariesTest, ABatchGrowsAnUnsharedListInPlace)
{
    QList<SessionSummary> arrived;
    arrived.reserve(64);
    addArrivingSummaries(arrived, {row(1, 3), row(2, 1)});
    const SessionSummary *rows = arrived.constData();
    addArrivingSummaries(arrived, {row(3, 2), row(4, 9)});
    EXPECT_EQ(arrived.constData(), rows);
    EXPECT_EQ(titles(arrived), (QStringList{QStringLiteral("4"), QStringLiteral("1"), QStringLiteral("3"), QStringLiteral("2")}));
}

} // namespace
} // namespace arriving_session_summaries_test
