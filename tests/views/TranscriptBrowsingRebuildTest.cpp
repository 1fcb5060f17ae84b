// The browsing rows after a change of the utterance list: the model keeps the rows of the leading
// utterances that did not move and reads utterances in place, so after any sequence of changes it
// must hold exactly what a model built afresh from the same list holds; and the table re-measures
// a row whose content changed even when rows above it went away.

#include "ViewsTestSupport.h"

#include "RecordBuilders.h"
#include "ScopedTimeZone.h"

#include "views/transcript/TranscriptBrowsingDelegate.h"
#include "views/transcript/TranscriptBrowsingTable.h"
#include "views/transcript/TranscriptBrowsingTableView.h"

#include <QTimeZone>

#include <ctime>

namespace voxlane::test {
namespace {

QString describe(const TranscriptBrowsingEntry &entry)
{
    switch (entry.kind) {
    case TranscriptBrowsingEntry::Kind::date:
        return QStringLiteral("D") + entry.day.toString(Qt::ISODate);
    case TranscriptBrowsingEntry::Kind::transcript:
        return QStringLiteral("T") + QString::number(entry.id.data1);
    case TranscriptBrowsingEntry::Kind::interim:
        return QStringLiteral("I") + QString::number(entry.id.data1);
    case TranscriptBrowsingEntry::Kind::bottom:
        return QStringLiteral("B");
    }
    return {};
}

// Everything a view reads from the model, row by row and id by id.
QStringList readOut(const TranscriptBrowsingModel &model, const QList<TranscriptItem> &items)
{
    QStringList lines;
    lines << QStringLiteral("confirmed %1, ids %2").arg(model.confirmedEntryCount()).arg(model.itemByID().size());
    for (int row = 0; row < model.rowCount(); ++row) {
        const TranscriptBrowsingEntry entry = *model.entry(row);
        lines << describe(entry) + QStringLiteral(" | ") + model.data(model.index(row), Qt::DisplayRole).toString();
    }
    for (const TranscriptItem &item : items) {
        const TranscriptItem *found = model.item(item.id);
        lines << QStringLiteral("%1 at %2 says %3")
                     .arg(item.id.data1)
                     .arg(model.row(item.id).value_or(-1))
                     .arg(found ? found->text : QStringLiteral("nothing"));
    }
    return lines;
}

TEST(TranscriptBrowsingRebuild, AnyChangeOfTheListGivesWhatAFreshModelGives)
{
    ScopedTimeZone tokyo("Asia/Tokyo");
    // Starts under 60 s fall on the 13th, later ones on the 14th.
    const QDateTime lateEvening(QDate(2026, 12, 13), QTime(23, 59, 0), QTimeZone("Asia/Tokyo"));
    const auto at = [&](quint32 n, qint64 start, const QString &text = {}) {
        return utterance(n, text.isEmpty() ? QStringLiteral("発話%1").arg(n) : text, start, start + 900, lateEvening);
    };
    struct Step {
        const char *what;
        std::function<void(QList<TranscriptItem> &)> change;
    };
    const std::vector<Step> steps = {
        {"the first list", [&](auto &items) { items = {at(1, 10'000), at(2, 20'000), at(3, 70'000), at(4, 80'000)}; }},
        {"an appended result", [&](auto &items) { items.append(at(5, 90'000)); }},
        {"a result on the next day again after one back on the first",
         [&](auto &items) { items << at(6, 30'000) << at(7, 95'000); }},
        {"a removal in the middle", [&](auto &items) { items.removeAt(2); }},
        {"an insertion at the start", [&](auto &items) { items.prepend(at(8, 5'000)); }},
        {"a start moved to the other day under the same id", [&](auto &items) { items[1].startMilliseconds = 75'000; }},
        {"a corrected text", [&](auto &items) { items[3].text = QStringLiteral("直した"); }},
        {"an id listed twice", [&](auto &items) { items.append(at(2, 99'000, QStringLiteral("二度目"))); }},
        {"a result after the repeated id", [&](auto &items) { items.append(at(9, 100'000)); }},
        {"the repeat gone", [&](auto &items) { items.removeAt(items.size() - 2); }},
        {"two swapped", [&](auto &items) { items.swapItemsAt(0, 1); }},
        {"a shorter list", [&](auto &items) { items.resize(2); }},
        {"nothing", [&](auto &items) { items.clear(); }},
        {"a list again", [&](auto &items) { items = {at(10, 10'000), at(11, 70'000)}; }},
    };

    TranscriptBrowsingModel model;
    TranscriptBrowsingInputs inputs;
    inputs.sessionType = VoxlaneSessionType::live;
    inputs.interimItems = {{uuid(70), QStringLiteral("マイク"), QStringLiteral("10B981"), QStringLiteral("途中"), false}};
    model.setInputs(inputs);
    model.rebuildEntries(false);
    model.announceReset();
    const auto check = [&](const char *what) {
        SCOPED_TRACE(what);
        const QList<TranscriptBrowsingEntry> before = model.entries();
        model.setInputs(inputs);
        model.rebuildEntries(false);
        model.applyEntryDifference(before);
        TranscriptBrowsingModel fresh;
        fresh.setInputs(inputs);
        fresh.rebuildEntries(false);
        fresh.announceReset();
        const auto rows = [](const TranscriptBrowsingModel &m) {
            QStringList described;
            for (const TranscriptBrowsingEntry &entry : m.entries())
                described << describe(entry);
            return described.join(QLatin1Char(' ')).toStdString();
        };
        EXPECT_EQ(rows(model), rows(fresh));
        EXPECT_EQ(readOut(model, inputs.items).join(QLatin1Char('\n')).toStdString(),
                  readOut(fresh, inputs.items).join(QLatin1Char('\n')).toStdString());
        EXPECT_EQ(model.hasRepeatedIDs(), fresh.hasRepeatedIDs());
    };
    for (const Step &step : steps) {
        // The list is a new copy each time, as the pane hands it over.
        QList<TranscriptItem> items = inputs.items;
        step.change(items);
        inputs.items = items;
        check(step.what);
    }

    // The same list in another time zone, and as a media session (no day rows).
    inputs.items = {at(1, 10'000), at(2, 70'000), at(3, 80'000)};
    check("a list before the time zone changes");
    {
        ScopedTimeZone utc("UTC");
        check("the same list in UTC");
    }
    inputs.sessionType = VoxlaneSessionType::media;
    check("a media session");
    inputs.items.append(at(4, 90'000));
    check("an appended media result");
}

TEST(TranscriptBrowsingRebuild, ARowWhoseContentChangedIsMeasuredAgainAfterRowsAboveItWent)
{
    QList<TranscriptItem> items;
    const QDateTime start(QDate(2025, 3, 14), QTime(1, 0), Qt::UTC);
    for (quint32 i = 0; i < 30; ++i)
        items.append(utterance(i + 1, QStringLiteral("はい。"), i * 3000, i * 3000 + 2000, start));
    TranscriptBrowsingInputs inputs;
    inputs.sessionID = uuid(500);
    inputs.sessionType = VoxlaneSessionType::live;
    inputs.items = items;
    inputs.initialScrollTargetID = kTranscriptTopAnchor;
    inputs.followsLatest = false;
    TranscriptBrowsingTableView view(inputs);
    view.resize(700, 500);
    view.show();
    ASSERT_TRUE(waitUntil([&] { return view.isRevealed(); }));
    const int width = view.table()->layoutWidth();
    const int shortHeight = view.rowHeightOf(*view.model()->row(uuid(6)));

    // Two rows go from above the sixth utterance, which gets a text of several lines; so does
    // the first one, which keeps its place; the seventh stays as it was.
    items.removeAt(1);
    items.removeAt(1);
    items[0].text = QString(300, QChar(0x3044));
    items[3].text = QString(400, QChar(0x3042));
    inputs.items = items;
    view.update(inputs);

    for (const int index : {0, 3}) {
        SCOPED_TRACE(index);
        const int changedRow = *view.model()->row(items[index].id);
        EXPECT_EQ(view.rowHeightOf(changedRow), measureTranscriptRowHeight(*view.model(), items[index], width));
        EXPECT_GT(view.rowHeightOf(changedRow), shortHeight);
        EXPECT_EQ(view.heightCache().value(*view.model()->entry(changedRow)), view.rowHeightOf(changedRow));
    }
    const int changedRow = *view.model()->row(uuid(6));
    const int keptRow = *view.model()->row(uuid(7));
    EXPECT_EQ(view.rowHeightOf(keptRow), shortHeight);
    EXPECT_FALSE(view.heightCache().contains(TranscriptBrowsingEntry::transcript(uuid(2))));
    EXPECT_EQ(view.model()->data(view.model()->index(changedRow), Qt::DisplayRole).toString().toStdString(),
              items[3].text.toStdString());
}

} // namespace
} // namespace voxlane::test
