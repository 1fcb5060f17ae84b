// A row of the session list changed or added in place: the list ends as a stable sort by creation
// time would leave it, and a list kept alone is changed where it stands.

#include "viewmodel/SessionSummaryOrder.h"

#include "model/SortOrders.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QUuid>

#include <algorithm>

namespace voxlane {
namespace {

const QDateTime kEpoch(QDate(2025, 3, 1), QTime(10, 0, 0), Qt::UTC);

SessionSummary summaryAt(int second, const QString &title)
{
    SessionSummary summary;
    summary.id = QUuid::createUuid();
    summary.title = title;
    summary.createdAt = kEpoch.addSecs(second);
    return summary;
}

// What the list shows: each row's title, in order.
QStringList titles(const QList<SessionSummary> &summaries)
{
    QStringList shown;
    for (const SessionSummary &summary : summaries)
        shown.append(summary.title);
    return shown;
}

// The list as it was kept before: the row replaced or added, then the whole list stable-sorted.
QList<SessionSummary> sortedWhole(QList<SessionSummary> summaries, const SessionSummary &summary)
{
    const auto existing = std::find_if(summaries.begin(), summaries.end(),
                                       [&](const SessionSummary &listed) { return listed.id == summary.id; });
    if (existing != summaries.end())
        *existing = summary;
    else
        summaries.append(summary);
    std::stable_sort(summaries.begin(), summaries.end(), sessionSummaryNewestFirstOrder);
    return summaries;
}

TEST(SessionSummaryOrder, EachRowChangedOrAddedEndsWhereAStableSortPutsIt)
{
    // Newest first, with runs of rows of the same second, so that a row meeting rows of its own
    // time shows which side of them it lands on.
    const QList<int> seconds{90, 80, 80, 80, 70, 60, 60, 50, 40, 40};
    QList<SessionSummary> listed;
    for (qsizetype i = 0; i < seconds.size(); ++i)
        listed.append(summaryAt(seconds[i], QStringLiteral("r%1").arg(i)));
    ASSERT_TRUE(std::is_sorted(listed.cbegin(), listed.cend(), sessionSummaryNewestFirstOrder));

    // Every row given every new time (same, up, down, into a run, past either end), and a new row
    // of every time.
    const QList<int> times{100, 90, 85, 80, 75, 70, 65, 60, 50, 45, 40, 30};
    for (qsizetype row = -1; row < listed.size(); ++row) {
        for (int second : times) {
            SessionSummary changed = summaryAt(second, QStringLiteral("changed"));
            if (row >= 0)
                changed.id = listed[row].id;
            QList<SessionSummary> kept = listed;
            putSummaryInOrder(kept, changed);
            EXPECT_EQ(titles(kept), titles(sortedWhole(listed, changed)))
                << (row < 0 ? std::string("a new row") : "row " + std::to_string(row)) << " at second " << second;
        }
    }

    // A list out of order (as an older store could list it) is sorted whole, as before.
    QList<SessionSummary> unordered{summaryAt(10, QStringLiteral("a")), summaryAt(30, QStringLiteral("b")),
                                    summaryAt(20, QStringLiteral("c"))};
    const SessionSummary added = summaryAt(20, QStringLiteral("d"));
    const QList<SessionSummary> expected = sortedWhole(unordered, added);
    putSummaryInOrder(unordered, added);
    EXPECT_EQ(titles(unordered), titles(expected));
}

TEST(SessionSummaryOrder, AListKeptAloneIsChangedWhereItStandsAndASharedOneIsLeftAlone)
{
    QList<SessionSummary> listed;
    for (int i = 0; i < 1'000; ++i)
        listed.append(summaryAt(10'000 - i, QStringLiteral("r%1").arg(i)));

    // Another holder of the same list (a listing whose reader still has it) keeps its rows.
    const QList<SessionSummary> heldElsewhere = listed;
    SessionSummary renamed = listed[500];
    renamed.title = QStringLiteral("renamed");
    putSummaryInOrder(listed, renamed);
    EXPECT_EQ(heldElsewhere[500].title, QStringLiteral("r500"));
    EXPECT_EQ(listed[500].title, QStringLiteral("renamed"));

    // Kept alone now: a row renamed in place and one added with room to spare leave the rows
    // where they are in memory (no copy of the whole list).
    listed.reserve(listed.size() + 1);
    const SessionSummary *rows = listed.constData();
    renamed.title = QStringLiteral("renamed again");
    putSummaryInOrder(listed, renamed);
    putSummaryInOrder(listed, summaryAt(10'000 - 250, QStringLiteral("added")));
    EXPECT_EQ(listed.constData(), rows);
    EXPECT_EQ(listed.size(), 1'001);
    EXPECT_EQ(listed[251].title, QStringLiteral("added")); // after the row of its own time
    EXPECT_EQ(listed[501].title, QStringLiteral("renamed again"));
}

} // namespace
} // namespace voxlane
