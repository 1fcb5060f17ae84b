/*
 * Drives the undo and redo history of a session's transcript items through recording, stepping and
 * refusal. A test records a before and an after list, then hands its current list to applyStep and
 * carries the returned list into the next step, because a step is granted when the current items
 * still match what the change recorded. Two kinds of refusal are told apart: reaching either end
 * leaves the history usable, while a mismatch discards that session's history.
 */
#include "model/TranscriptEditHistory.h"

#include "RecordBuilders.h"

#include <gtest/gtest.h>

#include <limits>

using namespace voxlane;

namespace {

using test::uuid;

const QUuid session = uuid(900);
const QUuid otherSession = uuid(901);
const QDateTime kHistoryBase = QDateTime(QDate(2025, 3, 14), QTime(9, 0), Qt::UTC);

// Items built from the same id and text compare equal, because the instants are fixed and the
// offsets derive from the id: item 2 runs from 2000 to 2800 ms.
TranscriptItem item(int id, const QString &text)
{
    TranscriptItem item;
    item.id = uuid(id);
    item.text = text;
    item.recognitionStartedAt = kHistoryBase;
    item.createdAt = kHistoryBase;
    item.startMilliseconds = id * 1000;
    item.endMilliseconds = id * 1000 + 800;
    return item;
}

// Gives id:text pairs in list order, so one comparison covers order and content: item 2 with text
// b reads 2:b. The number is the first field of the QUuid, where the uuid helper's small numbers
// land.
QStringList texts(const QList<TranscriptItem> &items)
{
    QStringList result;
    for (const TranscriptItem &item : items)
        result.append(QString::number(item.id.data1) + u':' + item.displayText());
    return result;
}

// Applies a step and makes the returned list the current one.
bool step(TranscriptSessionHistory &history, QList<TranscriptItem> &items, bool redo,
          std::optional<QUuid> *focus = nullptr)
{
    const auto result = history.applyStep(session, items, redo);
    if (!result)
        return false;
    // On a refusal neither the list nor the focus is touched, so a caller can go on with the list
    // it had.
    items = result->items;
    if (focus)
        *focus = result->focusID;
    return true;
}

} // namespace

TEST(TranscriptSessionHistory, UndoThenRedoRestoresTheExactDocument)
{
    TranscriptSessionHistory history;
    const QList<TranscriptItem> original = {item(1, QStringLiteral("一")), item(2, QStringLiteral("二")),
                                            item(3, QStringLiteral("三"))};
    QList<TranscriptItem> edited = original;
    TranscriptEdit edit;
    edit.text = QStringLiteral("に");
    edit.updatedAt = kHistoryBase.addSecs(5);
    // One record holds two kinds of change, a text edit and a confirmation, so the comparison has
    // to look beyond the text.
    edited[1].edit = edit;
    edited[2].confirmedAt = kHistoryBase.addSecs(6);
    history.record(session, original, edited);
    ASSERT_EQ(history.sessions().value(session).changes.size(), 1);
    EXPECT_EQ(history.sessions().value(session).changes[0].before.size(), 2); // item 1 left equal

    QList<TranscriptItem> items = edited;
    std::optional<QUuid> focus;
    ASSERT_TRUE(step(history, items, false, &focus));
    // Untouched items first, then the restored ones in the change's order.
    EXPECT_EQ(items, original);
    EXPECT_EQ(focus, uuid(2));
    ASSERT_TRUE(step(history, items, true, &focus));
    EXPECT_EQ(items, edited);
    EXPECT_EQ(focus, uuid(2));

    // Nothing more to redo; undo twice reaches the start and no further.
    EXPECT_FALSE(step(history, items, true));
    EXPECT_TRUE(step(history, items, false));
    EXPECT_FALSE(step(history, items, false));
    EXPECT_EQ(items, original);
    EXPECT_EQ(history.sessions().value(session).cursor, 0);
}

TEST(TranscriptSessionHistory, KeepsTheNewestTwentyChanges)
{
    TranscriptSessionHistory history;
    QList<TranscriptItem> items = {item(1, QStringLiteral("v0"))};
    // Records v0 to v1 up to v20 to v21, one change more than is kept; the oldest falls out, and
    // twenty undos from v21 stop at v1.
    for (int version = 1; version <= 21; ++version) {
        QList<TranscriptItem> next = items;
        next[0].text = QStringLiteral("v%1").arg(version);
        history.record(session, items, next);
        items = next;
    }
    EXPECT_EQ(history.sessions().value(session).changes.size(), 20);
    int undone = 0;
    // Ends at the first refused step. Running out of changes does not drop the history, which is
    // why the redo loop below can climb back.
    while (step(history, items, false))
        ++undone;
    EXPECT_EQ(undone, 20);
    EXPECT_EQ(items[0].text, QStringLiteral("v1")); // the first change is gone
    int redone = 0;
    while (step(history, items, true))
        ++redone;
    EXPECT_EQ(redone, 20);
    EXPECT_EQ(items[0].text, QStringLiteral("v21"));
}

TEST(TranscriptSessionHistory, RecordingDropsRedoStepsUnlessNothingChanged)
{
    TranscriptSessionHistory history;
    QList<TranscriptItem> items = {item(1, QStringLiteral("a")), item(2, QStringLiteral("\u304C"))};
    QList<TranscriptItem> changed = items;
    changed[0].text = QStringLiteral("A");
    history.record(session, items, changed);
    items = changed;
    ASSERT_TRUE(step(history, items, false));

    // Equal lists (canonically equal texts, another order) record nothing and keep the redo step.
    QList<TranscriptItem> same = {items[1], items[0]};
    // The undo put the restored item 1 behind item 2, so the swapped list has item 2 at index 1.
    // Its new text is the two-code-point spelling of the same character, unequal as a QString but
    // equal for the history.
    same[1].text = QStringLiteral("\u304B\u3099");
    history.record(session, items, same);
    history.record(otherSession, items, items);
    EXPECT_FALSE(history.sessions().contains(otherSession));
    ASSERT_TRUE(step(history, items, true));
    // Item 1 is the changed one, so it follows the untouched item 2.
    EXPECT_EQ(texts(items), (QStringList{QStringLiteral("2:\u304C"), QStringLiteral("1:A")}));

    // Undo, then a new change: the undone change can no longer be redone.
    ASSERT_TRUE(step(history, items, false));
    QList<TranscriptItem> other = items;
    other[1].text = QStringLiteral("B");
    history.record(session, items, other);
    items = other;
    EXPECT_FALSE(step(history, items, true));
    // One and not two: a to B took the place of the undone a to A.
    EXPECT_EQ(history.sessions().value(session).changes.size(), 1);
}

TEST(TranscriptSessionHistory, CreatedAndRemovedItems)
{
    TranscriptSessionHistory history;
    const QList<TranscriptItem> before = {item(1, QStringLiteral("a")), item(2, QStringLiteral("b"))};
    // A split: item 2 is replaced by items 3 and 4, item 1 stays.
    const QList<TranscriptItem> after = {item(1, QStringLiteral("a")), item(3, QStringLiteral("b1")),
                                         item(4, QStringLiteral("b2"))};
    history.record(session, before, after);
    QList<TranscriptItem> items = after;
    std::optional<QUuid> focus;
    ASSERT_TRUE(step(history, items, false, &focus));
    // Items 3 and 4 are not in the before list and go; item 2 comes back after the untouched item
    // 1.
    EXPECT_EQ(texts(items), (QStringList{QStringLiteral("1:a"), QStringLiteral("2:b")}));
    EXPECT_EQ(focus, uuid(2));
    ASSERT_TRUE(step(history, items, true, &focus));
    EXPECT_EQ(texts(items), (QStringList{QStringLiteral("1:a"), QStringLiteral("3:b1"), QStringLiteral("4:b2")}));
    EXPECT_EQ(focus, uuid(3));

    // Creating an item: undo removes it with no focus; redo puts it back at the end, focused.
    TranscriptSessionHistory creation;
    // The new item is recorded at the front, yet the redo below returns it last: a step does not
    // restore positions.
    const QList<TranscriptItem> withNew = {item(5, QStringLiteral("new")), item(1, QStringLiteral("a"))};
    creation.record(session, {item(1, QStringLiteral("a"))}, withNew);
    items = withNew;
    auto undone = creation.applyStep(session, items, false);
    ASSERT_TRUE(undone);
    EXPECT_EQ(texts(undone->items), (QStringList{QStringLiteral("1:a")}));
    // The before side of this change holds no item that could take the focus.
    EXPECT_FALSE(undone->focusID);
    auto redone = creation.applyStep(session, undone->items, true);
    ASSERT_TRUE(redone);
    EXPECT_EQ(texts(redone->items), (QStringList{QStringLiteral("1:a"), QStringLiteral("5:new")}));
    EXPECT_EQ(redone->focusID, uuid(5));
}

TEST(TranscriptSessionHistory, StepRefusedWhenItemsChangedBehindItsBack)
{
    TranscriptSessionHistory history;
    QList<TranscriptItem> items = {item(1, QStringLiteral("a"))};
    // Two changes, a to b and b to c, so that after one undo another is left to be tried and
    // refused.
    for (const QString &text : {QStringLiteral("b"), QStringLiteral("c")}) {
        QList<TranscriptItem> next = items;
        next[0].text = text;
        history.record(session, items, next);
        items = next;
    }
    QList<TranscriptItem> recordedState = items;

    // An instant a fraction of a second apart still passes (same stored form).
    items[0].createdAt = items[0].createdAt.addMSecs(400);
    ASSERT_NE(items, recordedState);
    ASSERT_TRUE(step(history, items, false));
    EXPECT_EQ(items[0].text, QStringLiteral("b"));

    // A text changed by an unrecorded operation: refused, and the session's history is gone.
    items[0].text = QStringLiteral("x");
    EXPECT_FALSE(step(history, items, false));
    EXPECT_FALSE(history.sessions().contains(session));
    // Putting the expected text back does not help, since the refused step has already discarded
    // the changes in both directions.
    items[0].text = QStringLiteral("b");
    EXPECT_FALSE(step(history, items, false));
    EXPECT_FALSE(step(history, items, true));

    // A missing item, or an item that cannot be encoded and is not equal, also fails the check.
    TranscriptSessionHistory second;
    const QList<TranscriptItem> two = {item(1, QStringLiteral("a")), item(2, QStringLiteral("b"))};
    QList<TranscriptItem> twoChanged = two;
    twoChanged[0].text = QStringLiteral("A");
    twoChanged[1].text = QStringLiteral("B");
    second.record(session, two, twoChanged);
    // Item 1 matches but item 2 is absent, and a change is undone whole or not at all.
    EXPECT_FALSE(second.applyStep(session, {twoChanged[0]}, false));
    EXPECT_TRUE(second.sessions().isEmpty());

    TranscriptSessionHistory third;
    QList<TranscriptItem> scored = {item(1, QStringLiteral("a"))};
    QList<TranscriptItem> rescored = scored;
    // NaN is unequal to itself and JSON has no number for it, so neither the values nor the stored
    // forms can match, even for the very list that was recorded.
    rescored[0].confidence = std::numeric_limits<double>::quiet_NaN();
    third.record(session, scored, rescored);
    EXPECT_FALSE(third.applyStep(session, rescored, false));
}

TEST(TranscriptSessionHistory, SessionsAreKeptApartAndAFreshHistoryHasNone)
{
    TranscriptSessionHistory history;
    const QList<TranscriptItem> a = {item(1, QStringLiteral("a"))};
    QList<TranscriptItem> b = a;
    b[0].text = QStringLiteral("b");
    history.record(session, a, b);
    EXPECT_FALSE(history.applyStep(otherSession, b, false));
    EXPECT_TRUE(history.applyStep(session, b, false));

    // The workspace reset for another account replaces the history with a new one.
    history = TranscriptSessionHistory();
    EXPECT_TRUE(history.sessions().isEmpty());
    // The undo above left a to b ready to be redone from this list, so the refusal here comes from
    // the replaced history and not from the items.
    EXPECT_FALSE(history.applyStep(session, a, true));
}
