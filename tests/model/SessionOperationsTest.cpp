#include "model/SessionOperations.h"

#include "RecordBuilders.h"

#include <gtest/gtest.h>



using namespace voxlane;

namespace {

using test::uuid;

const QDateTime kOperationsBase = QDateTime(QDate(2025, 3, 14), QTime(9, 0), Qt::UTC);

TranscriptItem item(int id, std::optional<int> run, int input, qint64 start, qint64 end)
{
    TranscriptItem item;
    item.id = uuid(id);
    item.inputID = uuid(1000 + input);
    if (run)
        item.recognitionRunID = uuid(500 + *run);
    item.recognitionStartedAt = kOperationsBase;
    item.startMilliseconds = start;
    item.endMilliseconds = end;
    item.createdAt = kOperationsBase;
    item.text = QString::number(id);
    return item;
}

TranscriptTranslation translation(int id, int item)
{
    TranscriptTranslation t;
    t.id = uuid(2000 + id);
    t.transcriptID = uuid(item);
    t.targetLanguage = QStringLiteral("en");
    t.createdAt = kOperationsBase;
    return t;
}

RealtimeTranscriptTranslation realtimeTranslation(int id, int item)
{
    RealtimeTranscriptTranslation t;
    t.id = uuid(3000 + id);
    t.sourceTranscriptID = uuid(item);
    t.createdAt = kOperationsBase.addSecs(id);
    return t;
}

QList<QUuid> ids(const auto &list)
{
    QList<QUuid> result;
    for (const auto &entry : list)
        result.append(entry.id);
    return result;
}

} // namespace

TEST(SessionOperations, RemoveTranscriptsOfOneRunWithTheirTranslations)
{
    VoxlaneSession session;
    session.transcripts = {item(1, 1, 0, 0, 10), item(2, 2, 0, 0, 10), item(3, std::nullopt, 0, 0, 10),
                           item(4, 1, 1, 0, 10), item(5, 2, 1, 0, 10)};
    session.translations = {translation(1, 2), translation(2, 1), translation(3, 5), translation(4, 4), translation(5, 3)};
    session.realtimeTranslations = {realtimeTranslation(1, 4), realtimeTranslation(2, 2), realtimeTranslation(3, 1),
                                    realtimeTranslation(4, 3)};
    RecognitionRun run;
    run.id = uuid(501);
    session.recognitionRuns = {run};

    VoxlaneSession unchanged = session;
    removeTranscripts(unchanged, uuid(599));
    EXPECT_EQ(unchanged, session);

    removeTranscripts(session, uuid(501));
    EXPECT_EQ(ids(session.transcripts), (QList<QUuid>{uuid(2), uuid(3), uuid(5)}));
    EXPECT_EQ(ids(session.translations), (QList<QUuid>{uuid(2001), uuid(2003), uuid(2005)}));
    EXPECT_EQ(ids(session.realtimeTranslations), (QList<QUuid>{uuid(3002), uuid(3004)}));
    EXPECT_EQ(session.recognitionRuns.size(), 1); // the run record itself stays
}

TEST(SessionOperations, DisplayOrderByMediaPositionOrWallClock)
{
    // a starts at 1,000 ms of a recognition that began 10 s after b's, which starts at 2,000 ms.
    TranscriptItem a = item(1, 1, 0, 1000, 1500);
    a.recognitionStartedAt = kOperationsBase.addSecs(10);
    TranscriptItem b = item(2, 1, 0, 2000, 2500);
    EXPECT_TRUE(isDisplayedBefore(a, b, VoxlaneSessionType::media));
    EXPECT_FALSE(isDisplayedBefore(b, a, VoxlaneSessionType::media));
    EXPECT_TRUE(isDisplayedBefore(b, a, VoxlaneSessionType::live));
    EXPECT_FALSE(isDisplayedBefore(a, b, VoxlaneSessionType::live));

    // Equal media positions fall back to the start instant.
    b.startMilliseconds = 1000;
    EXPECT_TRUE(isDisplayedBefore(b, a, VoxlaneSessionType::media));

    // The same instant reached two ways, then createdAt decides; equal createdAt keeps list order.
    TranscriptItem c = item(3, 1, 0, 5000, 6000);
    TranscriptItem d = item(4, 1, 0, 0, 6000);
    d.recognitionStartedAt = kOperationsBase.addSecs(5);
    d.createdAt = kOperationsBase.addMSecs(1);
    EXPECT_TRUE(isDisplayedBefore(c, d, VoxlaneSessionType::live));
    EXPECT_FALSE(isDisplayedBefore(d, c, VoxlaneSessionType::live));
    d.createdAt = c.createdAt;
    EXPECT_FALSE(isDisplayedBefore(c, d, VoxlaneSessionType::live));
    EXPECT_FALSE(isDisplayedBefore(d, c, VoxlaneSessionType::live));

    TranscriptSortCache cache;
    EXPECT_EQ(ids(cache.sortedItems({d, c}, VoxlaneSessionType::live)), (QList<QUuid>{uuid(4), uuid(3)}));
}

TEST(SessionOperations, SortCacheAnswersFromCacheUntilTypeChangesOrOwnerResets)
{
    TranscriptItem late = item(1, 1, 0, 1000, 1500);
    late.recognitionStartedAt = kOperationsBase.addSecs(60);
    const TranscriptItem early = item(2, 1, 0, 3000, 3500);
    const TranscriptItem other = item(3, 1, 0, 0, 100);

    TranscriptSortCache cache;
    EXPECT_EQ(ids(cache.sortedItems({late, early}, VoxlaneSessionType::live)), (QList<QUuid>{uuid(2), uuid(1)}));
    // Same type: the cached list, whatever is passed.
    EXPECT_EQ(ids(cache.sortedItems({other}, VoxlaneSessionType::live)), (QList<QUuid>{uuid(2), uuid(1)}));
    // Another type sorts the list passed and replaces the cache.
    EXPECT_EQ(ids(cache.sortedItems({late, early, other}, VoxlaneSessionType::media)),
              (QList<QUuid>{uuid(3), uuid(1), uuid(2)}));
    EXPECT_EQ(cache.cachedSessionType, VoxlaneSessionType::media);
    EXPECT_EQ(ids(cache.sortedItems({}, VoxlaneSessionType::media)), (QList<QUuid>{uuid(3), uuid(1), uuid(2)}));
    // The owner empties the cache when the items change.
    cache.cachedItems.reset();
    EXPECT_EQ(ids(cache.sortedItems({early}, VoxlaneSessionType::media)), (QList<QUuid>{uuid(2)}));
}

TEST(SessionOperations, SortCacheFollowsChangesAndSharesAListAlreadyInOrder)
{
    QList<TranscriptItem> items = {item(1, 1, 0, 1000, 1500), item(2, 1, 0, 3000, 3500)};
    TranscriptSortCache cache;
    // A list in display order is its own order: no second list is kept.
    EXPECT_TRUE(cache.sortedItems(items, VoxlaneSessionType::live).isSharedWith(items));
    const auto follow = [&](const TranscriptChange &change) {
        cache.apply(change, items, VoxlaneSessionType::live);
        return ids(cache.sortedItems(items, VoxlaneSessionType::live));
    };
    items.append(item(3, 1, 0, 5000, 5500));
    EXPECT_EQ(follow(TranscriptChange::appending({items.last()})), (QList<QUuid>{uuid(1), uuid(2), uuid(3)}));
    EXPECT_TRUE(cache.sortedItems(items, VoxlaneSessionType::live).isSharedWith(items));
    // A result of a slower input goes before the ones that started after it, from then on in a
    // list of the cache's own, kept in order by the changes that follow.
    items.append(item(4, 1, 0, 2000, 2500));
    EXPECT_EQ(follow(TranscriptChange::appending({items.last()})), (QList<QUuid>{uuid(1), uuid(4), uuid(2), uuid(3)}));
    items.append(item(5, 1, 0, 2000, 2600));
    EXPECT_EQ(follow(TranscriptChange::appending({items.last()})),
              (QList<QUuid>{uuid(1), uuid(4), uuid(5), uuid(2), uuid(3)}));
    const TranscriptItem before = items[1];
    items[1].text = QStringLiteral("直した");
    EXPECT_EQ(follow(TranscriptChange::replacing({before}, {items[1]})),
              (QList<QUuid>{uuid(1), uuid(4), uuid(5), uuid(2), uuid(3)}));
    EXPECT_EQ(cache.sortedItems(items, VoxlaneSessionType::live)[3].text, QStringLiteral("直した"));
    items.removeAt(0);
    TranscriptChange removal;
    removal.removed = {uuid(1)};
    EXPECT_EQ(follow(removal), (QList<QUuid>{uuid(4), uuid(5), uuid(2), uuid(3)}));
    // A change that moves an item, or appended items that are not the last of the list, drop it.
    items[0].startMilliseconds = 9000;
    EXPECT_TRUE(TranscriptChange::replacing({before}, {items[0]}).isWhole);
    cache.apply(TranscriptChange::appending({item(9, 1, 0, 0, 1)}), items, VoxlaneSessionType::live);
    EXPECT_FALSE(cache.cachedItems);
}

TEST(SessionOperations, SortCacheTakesAnOrderCheckedAheadOnlyForTheListItWasCheckedFor)
{
    // Stored out of display order (4 started before 2), and a list in order.
    const QList<TranscriptItem> unsorted = {item(1, 1, 0, 1000, 1500), item(2, 1, 0, 3000, 3500), item(4, 1, 0, 2000, 2500)};
    const QList<TranscriptItem> inOrder = {item(1, 1, 0, 1000, 1500), item(2, 1, 0, 3000, 3500)};
    EXPECT_FALSE(CheckedTranscriptOrder::ifInOrder(unsorted, VoxlaneSessionType::live));
    // In a media session the position in the file counts first: 4 before 2 there too.
    EXPECT_FALSE(CheckedTranscriptOrder::ifInOrder(unsorted, VoxlaneSessionType::media));
    const std::optional<CheckedTranscriptOrder> checked = CheckedTranscriptOrder::ifInOrder(inOrder, VoxlaneSessionType::live);
    ASSERT_TRUE(checked);
    EXPECT_TRUE(checked->items.isSharedWith(inOrder));
    EXPECT_TRUE(CheckedTranscriptOrder::ifInOrder({}, VoxlaneSessionType::live));

    // A check that says "in order" of a list that is not shows which way the cache went: taken,
    // the list is shown as it is; not taken, the cache sorts it.
    const CheckedTranscriptOrder wrong{unsorted, VoxlaneSessionType::live};
    const QList<QUuid> asItIs = {uuid(1), uuid(2), uuid(4)};
    const QList<QUuid> sorted = {uuid(1), uuid(4), uuid(2)};
    const struct {
        const char *name;
        QList<TranscriptItem> shown; // the list the change brings
        VoxlaneSessionType type;
        TranscriptChange change;
        QList<QUuid> expected;
    } cases[] = {
        {"the very list it was checked for", unsorted, VoxlaneSessionType::live, TranscriptChange::whole(), asItIs},
        {"the same items in a list of their own (a session written anew on opening)",
         QList<TranscriptItem>(unsorted.cbegin(), unsorted.cend()), VoxlaneSessionType::live, TranscriptChange::whole(),
         sorted},
        {"the same list for another session type", unsorted, VoxlaneSessionType::media, TranscriptChange::whole(), sorted},
        {"a change that is not whole", unsorted, VoxlaneSessionType::live, TranscriptChange::appending({unsorted.last()}),
         sorted},
    };
    for (const auto &c : cases) {
        TranscriptSortCache cache;
        // The list shown before: another one, or (for the append) the shown list without its last item.
        cache.sortedItems(c.change.isWhole ? inOrder : c.shown.first(c.shown.size() - 1), c.type);
        cache.checked = wrong;
        cache.apply(c.change, c.shown, c.type);
        EXPECT_FALSE(cache.checked) << c.name;
        EXPECT_EQ(ids(cache.sortedItems(c.shown, c.type)), c.expected) << c.name;
    }

    // Dropped by the change that did not take it: a later whole change to its list sorts again.
    TranscriptSortCache cache;
    cache.checked = wrong;
    cache.apply(TranscriptChange::whole(), inOrder, VoxlaneSessionType::live);
    cache.apply(TranscriptChange::whole(), unsorted, VoxlaneSessionType::live);
    EXPECT_EQ(ids(cache.sortedItems(unsorted, VoxlaneSessionType::live)), sorted);
}

TranscriptIDFingerprint fingerprintOf(const QList<TranscriptItem> &items)
{
    TranscriptIDFingerprint fingerprint;
    for (const TranscriptItem &item : items)
        fingerprint.append(item.id);
    return fingerprint;
}

TEST(SessionOperations, SortCacheGivesTheFingerprintOfTheDisplayOrderAfterEveryChange)
{
    // Shown in live order: 2 (second 3), 1 (second 61: its run started a minute later), 3 (second 5 + 60)...
    TranscriptItem a = item(1, 1, 0, 1000, 1500);
    a.recognitionStartedAt = kOperationsBase.addSecs(60);
    const TranscriptItem b = item(2, 1, 0, 3000, 3500);
    TranscriptItem c = item(3, 1, 0, 5000, 5500);
    c.recognitionStartedAt = kOperationsBase.addSecs(60);
    const QList<TranscriptItem> shown = {b, a, c};
    TranscriptItem moved = b;
    moved.startMilliseconds = 90'000;
    TranscriptItem edited = a;
    edited.text = QStringLiteral("直した");
    TranscriptChange removedAndAppended = TranscriptChange::appending({item(4, 1, 0, 70'000, 70'500)});
    removedAndAppended.removed = {uuid(2)};

    const struct {
        const char *name;
        QList<TranscriptItem> next; // the item list after the change
        VoxlaneSessionType type;
        TranscriptChange change;
    } cases[] = {
        {"nothing changed", shown, VoxlaneSessionType::live, TranscriptChange()},
        {"another session of as many utterances", {item(5, 1, 0, 0, 1), item(6, 1, 0, 1, 2), item(7, 1, 0, 2, 3)},
         VoxlaneSessionType::live, TranscriptChange::whole()},
        {"the same items in a media session (position in the file first: 1, 2, 3)", shown, VoxlaneSessionType::media,
         TranscriptChange::whole()},
        {"an utterance moved to the end by an edit of its time", {moved, a, c}, VoxlaneSessionType::live,
         TranscriptChange::whole()},
        {"one removed and one appended in one change", {a, c, item(4, 1, 0, 70'000, 70'500)}, VoxlaneSessionType::live,
         removedAndAppended},
        {"a text edited in place", {b, edited, c}, VoxlaneSessionType::live, TranscriptChange::replacing({a}, {edited})},
        {"an utterance appended in order", {b, a, c, item(8, 1, 0, 80'000, 80'500)}, VoxlaneSessionType::live,
         TranscriptChange::appending({item(8, 1, 0, 80'000, 80'500)})},
        {"an utterance of a slower input appended before the last", {b, a, c, item(9, 1, 0, 0, 500)},
         VoxlaneSessionType::live, TranscriptChange::appending({item(9, 1, 0, 0, 500)})},
    };
    for (const auto &c : cases) {
        TranscriptSortCache cache;
        cache.checked = CheckedTranscriptOrder::ifInOrder(shown, VoxlaneSessionType::live);
        ASSERT_TRUE(cache.checked) << c.name;
        cache.apply(TranscriptChange::whole(), shown, VoxlaneSessionType::live);
        ASSERT_EQ(cache.sortedIDs(shown, VoxlaneSessionType::live), fingerprintOf(shown)) << c.name;
        cache.apply(c.change, c.next, c.type);
        TranscriptSortCache fresh;
        EXPECT_EQ(cache.sortedIDs(c.next, c.type), fingerprintOf(fresh.sortedItems(c.next, c.type))) << c.name;
        EXPECT_EQ(ids(cache.sortedItems(c.next, c.type)), ids(fresh.sortedItems(c.next, c.type))) << c.name;
    }

    // The fingerprint a checked order brings is the one given for its list: the window's thread
    // does not go over the ids again (a stand-in of as many ids tells the two apart).
    const QList<TranscriptItem> standIn = {item(10, 1, 0, 0, 1), item(11, 1, 0, 1, 2), item(12, 1, 0, 2, 3)};
    TranscriptSortCache cache;
    cache.checked = CheckedTranscriptOrder{shown, VoxlaneSessionType::live, fingerprintOf(standIn)};
    cache.apply(TranscriptChange::whole(), shown, VoxlaneSessionType::live);
    EXPECT_EQ(cache.sortedIDs(shown, VoxlaneSessionType::live), fingerprintOf(standIn));
    // Not taken by another list: worked out from the list shown.
    cache.checked = CheckedTranscriptOrder{shown, VoxlaneSessionType::live, fingerprintOf(standIn)};
    const QList<TranscriptItem> copy(shown.cbegin(), shown.cend());
    cache.apply(TranscriptChange::whole(), copy, VoxlaneSessionType::live);
    EXPECT_EQ(cache.sortedIDs(copy, VoxlaneSessionType::live), fingerprintOf(shown));
}

TEST(SessionOperations, SpeechTimeMergesOverlapsPerInput)
{
    const struct {
        const char *name;
        QList<TranscriptItem> items;
        qint64 expected;
    } cases[] = {
        {"overlap on one input", {item(1, 1, 0, 0, 1000), item(2, 1, 0, 500, 1500)}, 1500},
        {"same times on two inputs", {item(1, 1, 0, 0, 1000), item(2, 1, 1, 500, 1500)}, 2000},
        {"touching", {item(1, 1, 0, 1000, 2000), item(2, 1, 0, 0, 1000)}, 2000},
        {"negative start counts from 0", {item(1, 1, 0, -300, 700)}, 700},
        {"empty and reversed items", {item(1, 1, 0, 500, 500), item(2, 1, 0, 900, 400)}, 0},
        {"other runs and no run", {item(1, 2, 0, 0, 1000), item(2, std::nullopt, 0, 0, 1000)}, 0},
        {"contained and separate",
         {item(1, 1, 0, 0, 3000), item(2, 1, 0, 1000, 2000), item(3, 1, 0, 5000, 5500), item(4, 1, 1, 100, 200)},
         3600},
        {"nothing", {}, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(speechMilliseconds(c.items, uuid(501)), c.expected) << c.name;
}
