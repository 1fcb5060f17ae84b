// The browsing table over a long session: only the rows in and around the viewport are measured
// when it opens and as the reader scrolls; the others hold one uniform height until they come near. The
// rows the reader sees always have their measured heights, and measuring rows above the reader
// never moves what the reader is looking at.

#include "ViewsTestSupport.h"

#include "views/transcript/TranscriptBrowsingDelegate.h"
#include "views/transcript/TranscriptBrowsingTable.h"
#include "views/transcript/TranscriptBrowsingTableView.h"

#include <QScrollBar>
#include <QTest>

namespace voxlane::test {
namespace {

constexpr int kRowHeightUtterances = 2000;

QList<TranscriptItem> makeItems(int count)
{
    // Japanese and Latin texts of one to several lines: estimates from the characters miss some.
    static const QStringList phrases = {
        QStringLiteral("はい。"),
        QStringLiteral("資料の十二ページをご覧ください。売上は前年同期比で一割ほど伸びていますが、利益率は横ばいです。"
                       "その点についてもう少し詳しく説明していただけますか。"),
        QStringLiteral("We will review the numbers again next week, with the whole team present, and decide then "
                       "which of the three proposals goes ahead."),
        QStringLiteral("iiii llll iiii llll iiii llll iiii llll iiii llll iiii llll iiii llll iiii llll iiii llll "
                       "iiii llll iiii llll iiii llll iiii llll iiii llll"),
        QStringLiteral("WWWW MMMM WWWW MMMM WWWW MMMM WWWW MMMM WWWW MMMM WWWW MMMM WWWW MMMM WWWW"),
    };
    QList<TranscriptItem> items;
    const QDateTime start(QDate(2025, 3, 14), QTime(1, 0), Qt::UTC);
    for (int i = 0; i < count; ++i) {
        TranscriptItem item;
        item.id = QUuid::createUuid();
        item.label = QStringLiteral("マイク");
        item.colorHex = QStringLiteral("10B981");
        item.recognitionStartedAt = start;
        item.startMilliseconds = qint64(i) * 3000;
        item.endMilliseconds = item.startMilliseconds + 2500;
        item.text = phrases[(i * 7 + i / 5) % phrases.size()];
        items.append(item);
    }
    return items;
}

TranscriptBrowsingInputs inputs(const QList<TranscriptItem> &items)
{
    TranscriptBrowsingInputs result;
    result.sessionID = QUuid(QStringLiteral("{6a1f7e2c-0000-4000-8000-0000000000aa}"));
    result.sessionType = VoxlaneSessionType::live;
    result.items = items;
    result.initialScrollTargetID = kTranscriptBottomAnchor;
    result.followsLatest = true;
    return result;
}

// The rows the viewport shows, each with its measured height.
void expectVisibleRowsMeasured(TranscriptBrowsingTableView &view, const char *where)
{
    SCOPED_TRACE(where);
    TranscriptBrowsingTable &table = *view.table();
    const TranscriptBrowsingModel &model = *view.model();
    const int first = table.rowAt(0);
    int last = table.rowAt(table.viewport()->height() - 1);
    if (last < 0)
        last = model.rowCount() - 1;
    ASSERT_GE(first, 0);
    int checked = 0;
    for (int row = first; row <= last; ++row) {
        const TranscriptBrowsingEntry entry = *model.entry(row);
        if (entry.kind != TranscriptBrowsingEntry::Kind::transcript)
            continue;
        const int measured = measureTranscriptRowHeight(model, model.itemByID().value(entry.id), table.layoutWidth());
        EXPECT_EQ(view.rowHeightOf(row), measured) << "row " << row;
        EXPECT_EQ(view.heightCache().value(entry), measured) << "row " << row;
        ++checked;
    }
    EXPECT_GT(checked, 3);
}

TEST(TranscriptBrowsingRowHeights, ALongSessionIsMeasuredAroundTheReaderWithoutMovingWhatTheReaderSees)
{
    QList<TranscriptItem> items = makeItems(kRowHeightUtterances);
    TranscriptBrowsingTableView view(inputs(items));
    view.resize(900, 600);
    view.show();
    ASSERT_TRUE(waitUntil([&] { return view.isRevealed(); }));
    QCoreApplication::processEvents();
    TranscriptBrowsingTable &table = *view.table();
    QScrollBar &bar = *table.verticalScrollBar();
    const int rows = view.model()->rowCount();
    ASSERT_EQ(rows, kRowHeightUtterances + 2); // a date row, the utterances, the bottom row

    // The uniform height differs from the measured heights for some of these texts: otherwise
    // nothing below would show that measuring keeps the reader's place.
    {
        bool differs = false;
        for (int i = 0; i < 10 && !differs; ++i)
            differs = view.uniformRowHeight() != measureTranscriptRowHeight(*view.model(), items[i], table.layoutWidth());
        ASSERT_TRUE(differs);
    }

    // Opening at the end measures the last rows, not all of them, and shows the very end.
    EXPECT_EQ(view.scrollOffset(), view.scrollMaximum());
    EXPECT_GT(view.scrollMaximum(), 0);
    EXPECT_LT(view.heightCache().size(), rows / 4);
    expectVisibleRowsMeasured(view, "at the end");

    // The reader goes to the middle and then a little up: the rows above, measured as they come
    // near, do not move the row the reader was reading.
    bar.setValue(bar.maximum() / 2);
    QCoreApplication::processEvents();
    expectVisibleRowsMeasured(view, "in the middle");
    const int readRow = table.rowAt(1);
    const int readRowY = table.rowViewportPosition(readRow);
    for (int step = 0; step < 6; ++step) {
        const int before = table.rowViewportPosition(readRow);
        bar.setValue(bar.value() - 150);
        EXPECT_EQ(table.rowViewportPosition(readRow), before + 150) << "step " << step;
    }
    EXPECT_EQ(table.rowViewportPosition(readRow), readRowY + 900);
    expectVisibleRowsMeasured(view, "above the middle");

    // The top, a key away.
    QTest::keyClick(&table, Qt::Key_Home);
    QCoreApplication::processEvents();
    EXPECT_EQ(view.scrollOffset(), 0);
    EXPECT_EQ(table.rowAt(0), 0);
    expectVisibleRowsMeasured(view, "at the top");

    // Back at the end a new result follows as ever, measured on arrival.
    QTest::keyClick(&table, Qt::Key_End);
    QCoreApplication::processEvents();
    items.append(makeItems(1).first());
    view.update(inputs(items));
    QCoreApplication::processEvents();
    EXPECT_EQ(view.scrollOffset(), view.scrollMaximum());
    EXPECT_TRUE(view.heightCache().contains(TranscriptBrowsingEntry::transcript(items.last().id)));
    expectVisibleRowsMeasured(view, "after a new result");

    // A narrower table measures again what it shows, at its new width.
    view.resize(620, 600);
    const TranscriptBrowsingEntry newest = TranscriptBrowsingEntry::transcript(items.last().id);
    ASSERT_TRUE(waitUntil([&] {
        return table.layoutWidth() < 700 && view.heightCache().contains(newest)
               && view.heightCache().value(newest)
                      == measureTranscriptRowHeight(*view.model(), items.last(), table.layoutWidth());
    }));
    QCoreApplication::processEvents();
    EXPECT_EQ(view.scrollOffset(), view.scrollMaximum());
    expectVisibleRowsMeasured(view, "narrower");
    EXPECT_LT(view.heightCache().size(), rows / 4);
}

} // namespace
} // namespace voxlane::test
