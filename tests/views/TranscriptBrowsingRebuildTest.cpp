// The browsing rows after a change of the utterance list: the model keeps the rows of the leading
// utterances that did not move and reads utterances in place, so after any sequence of changes it
// must hold exactly what a model built afresh from the same list holds, whether it is handed the
// new list or told what changed (appended, replaced, removed), with a list of its own or the
// owner's read in place; and the table re-measures a row whose content changed even when rows
// above it went away or when it was read in place.

#include "ViewsTestSupport.h"

#include "RecordBuilders.h"
#include "ScopedTimeZone.h"

#include "model/SessionOperations.h"
#include "model/TranscriptChangeLog.h"
#include "views/transcript/TranscriptBrowsingDelegate.h"
#include "views/transcript/TranscriptBrowsingTable.h"
#include "views/transcript/TranscriptBrowsingTableView.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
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
        // Read before anything lists the fresh model's rows: it answers from the days alone.
        const QStringList freshReadOut = readOut(fresh, inputs.items);
        const auto rows = [](const TranscriptBrowsingModel &m) {
            QStringList described;
            for (const TranscriptBrowsingEntry &entry : m.entries())
                described << describe(entry);
            return described.join(QLatin1Char(' ')).toStdString();
        };
        EXPECT_EQ(rows(model), rows(fresh));
        EXPECT_EQ(readOut(model, inputs.items).join(QLatin1Char('\n')).toStdString(),
                  freshReadOut.join(QLatin1Char('\n')).toStdString());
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

TEST(TranscriptBrowsingRebuild, InterimRowsComeAndGoWithoutListingTheRowsOfAListBuiltAfresh)
{
    ScopedTimeZone tokyo("Asia/Tokyo");
    const QDateTime lateEvening(QDate(2026, 12, 13), QTime(23, 59, 0), QTimeZone("Asia/Tokyo"));
    const auto interim = [](quint32 n, const QString &text) {
        return TranscriptBrowsingInterimItem{uuid(n), QStringLiteral("マイク"), QStringLiteral("10B981"), text, false};
    };
    TranscriptBrowsingInputs inputs;
    inputs.sessionType = VoxlaneSessionType::live;
    // Three day rows: the 13th, the 14th, the 13th again.
    inputs.items = {utterance(1, QStringLiteral("一"), 10'000, 10'900, lateEvening),
                    utterance(2, QStringLiteral("二"), 70'000, 70'900, lateEvening),
                    utterance(3, QStringLiteral("三"), 20'000, 20'900, lateEvening)};
    TranscriptBrowsingModel model;
    // Checks that every insertion and removal announced matches the rows the model then reports.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setInputs(inputs);
    model.rebuildEntries(false);
    model.announceReset();
    const std::vector<std::pair<const char *, QList<TranscriptBrowsingInterimItem>>> steps = {
        {"one interim text", {interim(70, QStringLiteral("途"))}},
        {"a second one", {interim(70, QStringLiteral("途中")), interim(71, QStringLiteral("別"))}},
        {"the first one gone, the second changed", {interim(71, QStringLiteral("別の"))}},
        {"two new ones before it", {interim(72, QStringLiteral("甲")), interim(73, QStringLiteral("乙")), interim(71, QString())}},
        {"none", {}},
    };
    for (const auto &[what, interims] : steps) {
        SCOPED_TRACE(what);
        inputs.interimItems = interims;
        model.setInputs(inputs);
        model.rebuildEntries(true);
        model.applyEntryDifference();
        EXPECT_FALSE(model.listsRows());
        TranscriptBrowsingModel fresh;
        fresh.setInputs(inputs);
        fresh.rebuildEntries(false);
        fresh.announceReset();
        EXPECT_EQ(model.rowCount(), int(inputs.items.size()) + 3 + int(interims.size()) + 1);
        EXPECT_EQ(readOut(model, inputs.items).join(QLatin1Char('\n')).toStdString(),
                  readOut(fresh, inputs.items).join(QLatin1Char('\n')).toStdString());
        EXPECT_EQ(model.confirmedEntryCount(), fresh.confirmedEntryCount());
    }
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

    // Reading the owner's list in place after a told result, then handed the whole list after a
    // change it was not told of (an undo, say): the changed row is measured again all the same.
    items.append(utterance(100, QStringLiteral("はい。"), 200'000, 201'000, start));
    TranscriptBrowsingInputs told = inputs;
    told.items.clear();
    told.itemsChange = TranscriptChange::appending({items.last()});
    told.itemsInPlace = &items;
    view.update(told);
    ASSERT_TRUE(view.model()->readsItemsInPlace());
    EXPECT_EQ(*view.model()->row(uuid(100)), view.model()->rowCount() - 2);
    items[6].text = QString(350, QChar(0x3046));
    inputs.items = items;
    view.update(inputs);
    EXPECT_FALSE(view.model()->readsItemsInPlace());
    const int undoneRow = *view.model()->row(items[6].id);
    EXPECT_EQ(view.rowHeightOf(undoneRow), measureTranscriptRowHeight(*view.model(), items[6], width));
    EXPECT_GT(view.rowHeightOf(undoneRow), shortHeight);
}

// A table opened on its owner's list in display order (as the pane opens it on the view model's
// live list) reads that list where it is: it keeps no reference of its own, so the owner's next
// append copies none of the utterances, and what it shows is what a table of its own list shows.
TEST(TranscriptBrowsingRebuild, ATableOpenedOnItsOwnersListKeepsNoReferenceOfIt)
{
    const QDateTime start(QDate(2025, 3, 14), QTime(1, 0), Qt::UTC);
    QList<TranscriptItem> owner;
    for (quint32 i = 0; i < 30; ++i)
        owner.append(utterance(i + 1, QStringLiteral("発話%1").arg(i + 1), i * 3000, i * 3000 + 2000, start));
    const auto opening = [&](const QList<TranscriptItem> *inPlace) {
        TranscriptBrowsingInputs inputs;
        inputs.sessionID = uuid(500);
        inputs.sessionType = VoxlaneSessionType::live;
        inputs.items = owner;
        inputs.itemsInPlace = inPlace;
        return inputs;
    };
    TranscriptBrowsingTableView view(opening(&owner));
    view.resize(700, 500);
    view.show();
    ASSERT_TRUE(waitUntil([&] { return view.isRevealed(); }));
    EXPECT_TRUE(view.model()->readsItemsInPlace());
    EXPECT_TRUE(owner.isDetached()) << "the table still shares the owner's list";

    // The owner appends a result and tells the table, as the pane does.
    owner.append(utterance(100, QStringLiteral("新しい結果"), 200'000, 201'000, start));
    TranscriptBrowsingInputs told = opening(&owner);
    told.items.clear();
    told.itemsChange = TranscriptChange::appending({owner.last()});
    view.update(told);
    EXPECT_TRUE(owner.isDetached());

    TranscriptBrowsingTableView ownList(opening(nullptr));
    EXPECT_FALSE(ownList.model()->readsItemsInPlace());
    EXPECT_EQ(readOut(*view.model(), owner).join(QLatin1Char('\n')).toStdString(),
              readOut(*ownList.model(), owner).join(QLatin1Char('\n')).toStdString());
}

TEST(TranscriptBrowsingRebuild, ToldChangesGiveWhatAFreshModelGivesWithoutAReset)
{
    ScopedTimeZone tokyo("Asia/Tokyo");
    // Starts under 60 s fall on the 13th, later ones on the 14th.
    const QDateTime lateEvening(QDate(2026, 12, 13), QTime(23, 59, 0), QTimeZone("Asia/Tokyo"));
    const auto at = [&](quint32 n, qint64 start, const QString &text = {}) {
        return utterance(n, text.isEmpty() ? QStringLiteral("発話%1").arg(n) : text, start, start + 900, lateEvening);
    };
    // Told changes with a list of the model's own, and (as the pane does while the stored list is
    // its own display order) with the stored list read in place.
    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "read in place" : "the model's own list");
        // The stored order (results as they arrived) and what the view model holds: the display
        // order kept up to date by the changes, and the log the pane reads them from.
        QList<TranscriptItem> stored = {at(1, 10'000), at(2, 20'000), at(3, 70'000), at(4, 80'000)};
        TranscriptSortCache sorted;
        sorted.sortedItems(stored, VoxlaneSessionType::live);
        TranscriptChangeLog log;

        TranscriptBrowsingModel model;
        TranscriptBrowsingInputs inputs;
        inputs.sessionType = VoxlaneSessionType::live;
        inputs.items = sorted.sortedItems(stored, VoxlaneSessionType::live);
        model.setInputs(inputs);
        model.rebuildEntries(false);
        model.announceReset();
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        quint64 shown = log.revision();
        int stepsReadInPlace = 0;

        struct Step {
            const char *what;
            std::function<TranscriptChange()> change; // changes `stored`, says how
            QList<quint32> replaced;                  // what the model reports as replaced in place
            int steps = 1;                            // changes recorded before the pane reads
            bool breaksOrder = false;                 // left out while reading in place
        };
        const auto byID = [&](quint32 n) -> TranscriptItem & {
            return *std::find_if(stored.begin(), stored.end(), [&](const TranscriptItem &item) { return item.id == uuid(n); });
        };
        const std::vector<Step> steps = {
            {"a result at the end", [&] { stored.append(at(5, 90'000)); return TranscriptChange::appending({stored.last()}); }, {}, 1},
            {"a result of a slower input, back on the first day",
             [&] { stored.append(at(6, 30'000)); return TranscriptChange::appending({stored.last()}); }, {}, 1, true},
            {"a result starting with another one (it goes after it)",
             [&] {
                 TranscriptItem item = at(7, 20'000);
                 item.createdAt = byID(2).createdAt;
                 stored.append(item);
                 return TranscriptChange::appending({item});
             }, {}, 1, true},
            {"a corrected text", [&] {
                 const TranscriptItem before = byID(3);
                 byID(3).text = QStringLiteral("直した");
                 return TranscriptChange::replacing({before}, {byID(3)});
             }, {3}, 1},
            {"a removal in the middle", [&] {
                 stored.removeIf([&](const TranscriptItem &item) { return item.id == uuid(2); });
                 TranscriptChange change;
                 change.removed = {uuid(2)};
                 return change;
             }, {}, 1},
            {"a removed result back (an undo)", [&] {
                 stored.append(at(2, 20'000));
                 return TranscriptChange::appending({stored.last()});
             }, {}, 1},
            {"two results before the pane reads, the first corrected after", [&] {
                 stored.append(at(8, 100'000));
                 log.record(TranscriptChange::appending({stored.last()}));
                 sorted.apply(TranscriptChange::appending({stored.last()}), stored, VoxlaneSessionType::live);
                 stored.append(at(9, 40'000));
                 log.record(TranscriptChange::appending({stored.last()}));
                 sorted.apply(TranscriptChange::appending({stored.last()}), stored, VoxlaneSessionType::live);
                 const TranscriptItem before = byID(8);
                 byID(8).text = QStringLiteral("八");
                 return TranscriptChange::replacing({before}, {byID(8)});
             }, {}, 3},
            {"nothing but a new interim text", [&] {
                 inputs.interimItems = {{uuid(70), QStringLiteral("マイク"), QStringLiteral("10B981"), QStringLiteral("途中"), false}};
                 return TranscriptChange();
             }, {}, 1},
            {"everything removed", [&] {
                 TranscriptChange change;
                 for (const TranscriptItem &item : std::as_const(stored))
                     change.removed.insert(item.id);
                 stored.clear();
                 return change;
             }, {}, 1},
        };
        for (const Step &step : steps) {
            SCOPED_TRACE(step.what);
            if (inPlace && step.breaksOrder)
                continue;
            const TranscriptChange change = step.change();
            sorted.apply(change, stored, VoxlaneSessionType::live);
            log.record(change);
            // The display order kept by the changes is the stable sort of the stored order.
            const QList<TranscriptItem> expected = TranscriptSortCache().sortedItems(stored, VoxlaneSessionType::live);
            ASSERT_EQ(sorted.sortedItems(stored, VoxlaneSessionType::live), expected);
            const TranscriptChange told = log.since(shown);
            ASSERT_FALSE(told.isWhole);
            EXPECT_EQ(log.revision() - shown, quint64(step.steps));
            shown = log.revision();

            // Read in place while the stored list is the display order; once that ends, the model
            // that read in place is handed the whole list.
            const bool storedInOrder = sorted.sortedItems(stored, VoxlaneSessionType::live).constData() == stored.constData();
            inputs.items.clear();
            inputs.itemsInPlace = inPlace && storedInOrder ? &stored : nullptr;
            if (model.readsItemsInPlace() && !inputs.itemsInPlace) {
                inputs.items = expected;
                model.setInputs(inputs);
                model.rebuildEntries(false);
                model.applyEntryDifference();
            } else {
                model.setInputs(inputs);
                ASSERT_TRUE(model.canApplyItemsChange(VoxlaneSessionType::live));
                const QSet<QUuid> replaced = model.rebuildEntries(told, false);
                model.applyEntryDifference();
                QSet<QUuid> expectedReplaced;
                for (const quint32 n : step.replaced)
                    expectedReplaced.insert(uuid(n));
                EXPECT_EQ(replaced, expectedReplaced);
            }
            EXPECT_EQ(model.readsItemsInPlace(), inputs.itemsInPlace != nullptr);
        stepsReadInPlace += model.readsItemsInPlace() ? 1 : 0;

            TranscriptBrowsingModel fresh;
            TranscriptBrowsingInputs freshInputs = inputs;
            freshInputs.items = expected;
            fresh.setInputs(freshInputs);
            fresh.rebuildEntries(false);
            fresh.announceReset();
            EXPECT_EQ(readOut(model, expected).join(QLatin1Char('\n')).toStdString(),
                      readOut(fresh, expected).join(QLatin1Char('\n')).toStdString());
            EXPECT_EQ(model.items(), expected);
        }
        EXPECT_EQ(resets.size(), 0);
        // A result at the end, a corrected text and a removal, until a result out of order.
        EXPECT_EQ(stepsReadInPlace, inPlace ? 3 : 0);

        // A log that lost the changes since the pane's revision, or a whole change, asks for the list.
        for (int i = 0; i < 100; ++i)
            log.record(TranscriptChange::appending({at(200 + i, 200'000)}));
        EXPECT_TRUE(log.since(shown).isWhole);
        EXPECT_FALSE(log.since(log.revision() - 1).isWhole);
        log.record(TranscriptChange::whole());
        EXPECT_TRUE(log.since(log.revision() - 1).isWhole);
        EXPECT_TRUE(log.since(log.revision()).isEmpty());
    }
}

TEST(TranscriptBrowsingRebuild, FirstChangesAfterOpeningGiveWhatAFreshModelGivesWithoutListingTheRows)
{
    ScopedTimeZone tokyo("Asia/Tokyo");
    // Starts under 60 s fall on the 13th, later ones on the 14th, from a day and a minute on the
    // 15th, and so on.
    const QDateTime lateEvening(QDate(2026, 12, 13), QTime(23, 59, 0), QTimeZone("Asia/Tokyo"));
    constexpr qint64 kDay = 86'400'000;
    const auto at = [&](quint32 n, qint64 start, const QString &text = {}) {
        return utterance(n, text.isEmpty() ? QStringLiteral("発話%1").arg(n) : text, start, start + 900, lateEvening);
    };
    // The utterance with this id in a list.
    const auto of = [](QList<TranscriptItem> &items, quint32 n) -> TranscriptItem & {
        return *std::find_if(items.begin(), items.end(), [&](const TranscriptItem &item) { return item.id == uuid(n); });
    };
    const auto removing = [](QList<TranscriptItem> &items, QList<quint32> ids) {
        TranscriptChange change;
        for (const quint32 n : ids) {
            items.removeIf([&](const TranscriptItem &item) { return item.id == uuid(n); });
            change.removed.insert(uuid(n));
        }
        return change;
    };
    const auto replacing = [&](QList<TranscriptItem> &items, quint32 n, const std::function<void(TranscriptItem &)> &edit) {
        const TranscriptItem before = of(items, n);
        edit(of(items, n));
        return TranscriptChange::replacing({before}, {of(items, n)});
    };
    const auto appending = [](QList<TranscriptItem> &items, QList<TranscriptItem> added) {
        items.append(added);
        return TranscriptChange::appending(added);
    };
    struct Step {
        const char *what;
        std::function<TranscriptChange(QList<TranscriptItem> &)> change; // changes the list, says how
        bool staysCompact = true;
    };
    struct Case {
        const char *what;
        std::vector<Step> steps;
    };
    // Opened on the 13th (1, 2), the 14th (3, 4, 5), the 15th (6, alone on its day) and the 16th (10).
    const QList<TranscriptItem> opened = {at(1, 10'000), at(2, 20'000), at(3, 70'000), at(4, 80'000), at(5, 90'000),
                                          at(6, kDay + 70'000), at(10, 2 * kDay + 70'000)};
    const std::vector<Case> cases = {
        {"a result on the last day", {{"appended", [&](auto &items) { return appending(items, {at(7, 2 * kDay + 80'000)}); }}}},
        {"results on a new day",
         {{"appended", [&](auto &items) { return appending(items, {at(7, 2 * kDay + 80'000), at(8, 3 * kDay + 70'000)}); }}}},
        {"a corrected text", {{"replaced", [&](auto &items) {
              return replacing(items, 3, [](TranscriptItem &item) { item.text = QStringLiteral("直した"); });
          }}}},
        {"the last of a day removed", {{"removed", [&](auto &items) { return removing(items, {5}); }}}},
        {"the first of a day removed", {{"removed", [&](auto &items) { return removing(items, {3}); }}}},
        {"the first utterance removed", {{"removed", [&](auto &items) { return removing(items, {1}); }}}},
        {"the one utterance of a day removed", {{"removed", [&](auto &items) { return removing(items, {6}); }}}},
        {"an unknown id removed, a result appended",
         {{"both", [&](auto &items) {
               TranscriptChange change = appending(items, {at(7, 2 * kDay + 80'000)});
               change.removed.insert(uuid(99));
               return change;
           }}}},
        {"one removed, one replaced and one appended at once",
         {{"all three", [&](auto &items) {
               TranscriptChange change = replacing(items, 4, [](TranscriptItem &item) { item.text = QStringLiteral("四"); });
               change.merge(removing(items, {2}));
               change.merge(appending(items, {at(7, 2 * kDay + 80'000)}));
               return change;
           }}}},
        {"two removed", {{"removed", [&](auto &items) { return removing(items, {2, 4}); }, false}}},
        {"a result shown already appended again", {{"appended", [&](auto &items) {
              items.removeIf([&](const TranscriptItem &item) { return item.id == uuid(3); });
              return appending(items, {at(3, 2 * kDay + 80'000)});
          }, false}}},
        {"a sequence",
         {{"a result", [&](auto &items) { return appending(items, {at(7, 2 * kDay + 80'000)}); }},
          {"another, on a new day", [&](auto &items) { return appending(items, {at(8, 3 * kDay + 70'000)}); }},
          {"a corrected text", [&](auto &items) {
               return replacing(items, 7, [](TranscriptItem &item) { item.text = QStringLiteral("七"); });
           }},
          {"the new day's one removed", [&](auto &items) { return removing(items, {8}); }},
          {"one in the middle removed", [&](auto &items) { return removing(items, {4}); }},
          {"a result after it", [&](auto &items) { return appending(items, {at(9, 2 * kDay + 90'000)}); }}}},
    };

    // Told with a list of the model's own, and with the owner's list read in place (whose index
    // is either made meanwhile, as the event loop does, or not made yet when the change comes),
    // from the first change on or from the opening on (the owner's list is then its alone).
    enum class Mode { ownList, inPlace, inPlaceIndexed, openedInPlace };
    for (const Mode mode : {Mode::ownList, Mode::inPlace, Mode::inPlaceIndexed, Mode::openedInPlace}) {
        SCOPED_TRACE(mode == Mode::ownList          ? "the model's own list"
                     : mode == Mode::inPlace        ? "read in place"
                     : mode == Mode::inPlaceIndexed ? "read in place, indexed"
                                                    : "read in place from the opening, indexed");
        for (const Case &test : cases) {
            SCOPED_TRACE(test.what);
            // Each step of a sequence is checked on a model that took the steps before it and
            // nothing else (a read-out makes the index).
            for (size_t upTo = 1; upTo <= test.steps.size(); ++upTo) {
                SCOPED_TRACE(test.steps[upTo - 1].what);
                QList<TranscriptItem> stored = opened;
                stored.detach(); // the owner's list is its own
                TranscriptBrowsingModel model;
                // Checks that every insertion and removal announced matches the rows the model then reports.
                QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
                QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
                TranscriptBrowsingInputs inputs;
                inputs.sessionType = VoxlaneSessionType::live;
                inputs.items = stored;
                inputs.interimItems = {{uuid(70), QStringLiteral("マイク"), QStringLiteral("10B981"), QStringLiteral("途中"), false}};
                model.setInputs(inputs);
                model.rebuildEntries(false);
                model.announceReset();
                if (mode == Mode::openedInPlace) {
                    inputs.items.clear();
                    ASSERT_TRUE(model.readItemsInPlace(stored));
                    EXPECT_TRUE(stored.isDetached()) << "the model still shares the owner's list";
                }
                resets.clear();
                bool listed = false;
                for (size_t k = 0; k < upTo; ++k) {
                    ASSERT_TRUE(model.canApplyItemsChange(VoxlaneSessionType::live));
                    if (mode == Mode::inPlaceIndexed || mode == Mode::openedInPlace) {
                        ASSERT_TRUE(waitUntil([&] { return model.knowsRepeatedIDs(); }));
                    }
                    const TranscriptChange change = test.steps[k].change(stored);
                    inputs.items.clear();
                    inputs.itemsInPlace = mode == Mode::ownList ? nullptr : &stored;
                    model.setInputs(inputs);
                    const QSet<QUuid> replaced = model.rebuildEntries(change, false);
                    model.applyEntryDifference();
                    listed = listed || !test.steps[k].staysCompact;
                    // A list read in place since the opening is described afresh from it where
                    // a list of the model's own has its rows listed.
                    if (mode == Mode::openedInPlace)
                        EXPECT_TRUE(listed || !model.listsRows());
                    else
                        EXPECT_EQ(model.listsRows(), listed);
                    // Neither the question nor the change made the index (the event loop makes it).
                    if ((mode == Mode::ownList || mode == Mode::inPlace) && !listed) {
                        EXPECT_FALSE(model.knowsRepeatedIDs());
                    }
                    // Replaced in their places, but for every row built again (read in place from a
                    // list that changed before its index was made).
                    if (mode != Mode::inPlace || k == 0) {
                        for (const TranscriptItem &item : change.replaced)
                            EXPECT_TRUE(replaced.contains(item.id)) << item.id.data1;
                    }
                }

                TranscriptBrowsingModel fresh;
                TranscriptBrowsingInputs freshInputs = inputs;
                freshInputs.items = stored;
                freshInputs.itemsInPlace = nullptr;
                fresh.setInputs(freshInputs);
                fresh.rebuildEntries(false);
                fresh.announceReset();
                EXPECT_EQ(readOut(model, stored).join(QLatin1Char('\n')).toStdString(),
                          readOut(fresh, stored).join(QLatin1Char('\n')).toStdString());
                EXPECT_EQ(model.items(), stored);
                EXPECT_EQ(resets.size(), 0);
            }
        }
    }
}

} // namespace
} // namespace voxlane::test
