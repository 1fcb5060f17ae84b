/*
 * Checks the comparison functions that order transcript items, session summaries, segments,
 * accounts, plain strings and live inputs. Most cases go through sortedNames, which sorts a copy
 * with a comparator and joins one short name per element, so that an expected order is a single
 * string. The sort is stable, and many cases rely on it: elements the comparator calls equal must
 * come out in their input order. The fixture fixes the default locale first, so that the results
 * do not depend on the machine's settings.
 */
#include "model/SortOrders.h"

#include <QHash>
#include <QLocale>
#include <QSet>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>

using namespace voxlane;

namespace {

// Fixed UTC base for the dates. Items and summaries use it as createdAt unless told otherwise, so
// cases that leave it out tie on creation time.
const QDateTime t0(QDate(2025, 3, 1), QTime(10, 0, 0), Qt::UTC);

// Items are named by a letter kept in their label, so that orders read as strings.
TranscriptItem item(char name, QDateTime startedAt, qint64 startMilliseconds, QDateTime createdAt = t0)
{
    TranscriptItem item;
    item.id = QUuid::createUuid();
    item.label = QString(QLatin1Char(name));
    item.recognitionStartedAt = startedAt;
    item.startMilliseconds = startMilliseconds;
    item.createdAt = createdAt;
    return item;
}

// Takes the list by value, so the caller's list keeps its order. stable_sort is needed rather than
// sort: with sort, the order of equal elements is unspecified and the tie cases could not be
// checked.
template <typename T, typename Less, typename Name>
QString sortedNames(QList<T> list, Less less, Name name)
{
    std::stable_sort(list.begin(), list.end(), less);
    QString names;
    for (const T &element : list)
        names += name(element);
    return names;
}

QString itemNames(const QList<TranscriptItem> &items, const std::function<bool(const TranscriptItem &, const TranscriptItem &)> &less)
{
    return sortedNames(items, less, [](const TranscriptItem &item) { return item.label; });
}

SessionSummary summary(const QString &title, QDateTime createdAt = t0, const QString &languageName = QString())
{
    SessionSummary summary;
    summary.id = QUuid::createUuid();
    summary.title = title;
    summary.createdAt = createdAt;
    // A null name leaves the summary without translation metadata. An empty but non-null string
    // would still create it.
    if (!languageName.isNull()) {
        TranslationSessionMetadata metadata;
        metadata.targetLanguageName = languageName;
        summary.translationMetadata = metadata;
    }
    return summary;
}

QString titles(const QList<SessionSummary> &summaries,
               const std::function<bool(const SessionSummary &, const SessionSummary &)> &less)
{
    return sortedNames(summaries, less, [](const SessionSummary &s) { return s.title + QLatin1Char(';'); });
}

class SortOrders : public ::testing::Test
{
protected:
    // The default locale is shared by the whole process, so TearDown puts the system locale back
    // for tests that run later.
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }
};

} // namespace

TEST_F(SortOrders, TranscriptOrders)
{
    // Run 1 starts at t0, run 2 at t0 + 60 s, after the last item of run 1.
    const QDateTime run2 = t0.addSecs(60);
    // Absolute start is run start plus offset. Item f, 500 ms before run 2, lies at 59.5 s: after
    // c at 50 s and before d at 60 s, hence "abcfde". By offset alone f comes first with -500, a
    // and d tie at 0, and b and e tie at 30,000.
    const QList<TranscriptItem> runs{
        item('a', t0, 0),          item('b', t0, 30'000),        item('c', t0, 50'000),
        item('d', run2, 0),        item('e', run2, 30'000),      item('f', run2, -500),
    };
    // Equal absolute start: one second later with 1,000 ms less offset; then createdAt, then the
    // previous order.
    const QList<TranscriptItem> ties{
        item('p', t0.addSecs(1), 1000, t0.addSecs(5)), item('q', t0, 2000, t0.addSecs(3)),
        item('r', t0, 2000, t0.addSecs(3)),            item('s', t0, 2000, t0.addSecs(1)),
    };
    struct Case {
        const char *name;
        QList<TranscriptItem> items;
        std::function<bool(const TranscriptItem &, const TranscriptItem &)> less;
        const char *expected;
    };
    // Binds the session type so that the three-argument order fits the two-argument comparator
    // that the case table holds.
    const auto live = [](const TranscriptItem &a, const TranscriptItem &b) {
        return transcriptDisplayOrder(a, b, VoxlaneSessionType::live);
    };
    const auto media = [](const TranscriptItem &a, const TranscriptItem &b) {
        return transcriptDisplayOrder(a, b, VoxlaneSessionType::media);
    };
    const Case cases[] = {
        // Live: every item of run 2 after every item of run 1, whatever its offset.
        {"live runs", runs, live, "abcfde"},
        {"precedes runs", runs, transcriptItemPrecedes, "abcfde"},
        // Media: by offset; equal offsets fall back to the absolute start.
        {"media runs", runs, media, "fadbec"},
        {"offset runs", runs, transcriptOffsetOrder, "fadbec"},
        {"live ties", ties, live, "sqrp"},
        {"precedes ties", ties, transcriptItemPrecedes, "sqrp"},
        // Media: p has the smaller offset; q, r, s share offset and absolute start.
        {"media ties", ties, media, "psqr"},
        // Offset order never looks at the run start: createdAt decides among equal offsets.
        {"offset ties", ties, transcriptOffsetOrder, "psqr"},
        {"media equal offsets", {item('x', t0.addSecs(2), 100), item('y', t0, 100, t0.addSecs(9))}, media, "yx"},
        {"offset equal offsets", {item('x', t0.addSecs(2), 100), item('y', t0, 100, t0.addSecs(9))},
         transcriptOffsetOrder, "xy"},
        {"negative first", {item('z', t0, 0), item('n', t0, -1)}, transcriptOffsetOrder, "nz"},
        {"negative first live", {item('z', t0, 0), item('n', t0, -1)}, live, "nz"},
        // Offsets at the ends of the range order as far as they lie, without wrapping round.
        {"extreme offsets live",
         {item('m', t0, std::numeric_limits<qint64>::max()), item('k', t0, 0),
          item('j', t0, std::numeric_limits<qint64>::min())},
         live, "jkm"},
        {"empty", {}, live, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(itemNames(c.items, c.less), QString::fromLatin1(c.expected)) << c.name;
}

TEST_F(SortOrders, SessionSummaryOrders)
{
    struct Case {
        const char *name;
        QList<SessionSummary> summaries;
        std::function<bool(const SessionSummary &, const SessionSummary &)> less;
        const char *expected;
    };
    // Where the expected order reverses two entries of the input, stability cannot explain it and
    // the comparator must decide. "meeting 2" is listed before "MEETING 2" but comes out after it,
    // so titles that differ only in case are still ordered, upper case first. Among the languages,
    // 3 and 5 are both "English" and keep their places, while "english" follows them although it
    // is listed first.
    const Case cases[] = {
        {"newest first, equal dates keep their places",
         {summary("old", t0), summary("new", t0.addSecs(10)), summary("same1", t0.addSecs(5)),
          summary("same2", t0.addSecs(5))},
         sessionSummaryNewestFirstOrder, "new;same1;same2;old;"},
        {"titles: digits by value, case ignored",
         {summary("Meeting 10"), summary("meeting 2"), summary("Agenda"), summary("MEETING 2")},
         sessionSummaryTitleOrder, "Agenda;MEETING 2;meeting 2;Meeting 10;"},
        // Identical titles: the one listed first (the unarchived one) stays first.
        {"identical titles", {summary("字幕"), summary("Draft"), summary("字幕")}, sessionSummaryTitleOrder,
         "Draft;字幕;字幕;"},
        {"full width like half width", {summary("Ｂeta"), summary("Alpha"), summary("beta 1")}, sessionSummaryTitleOrder,
         "Alpha;Ｂeta;beta 1;"},
        {"language names", {summary("1", t0, "english"), summary("2", t0, "French"), summary("3", t0, "English"),
                            summary("4", t0, "Chinese"), summary("5", t0, "English")},
         translationSummaryLanguageOrder, "4;3;5;1;2;"},
    };
    // Decoded as UTF-8, since the expected titles hold characters outside Latin-1.
    for (const Case &c : cases)
        EXPECT_EQ(titles(c.summaries, c.less), QString::fromUtf8(c.expected)) << c.name;
}

TEST_F(SortOrders, SegmentsAccountsAndIdentifiers)
{
    const auto segment = [](qint64 index, const char *path) {
        AudioRecordingSegment segment;
        segment.index = index;
        segment.relativePath = QString::fromLatin1(path);
        return segment;
    };
    // Only the index decides: b1 and b2 share index 1 and keep their list order, and the negative
    // index sorts first rather than being treated as missing.
    EXPECT_EQ(sortedNames(QList<AudioRecordingSegment>{segment(2, "c"), segment(0, "a"), segment(1, "b1"),
                                                       segment(1, "b2"), segment(-1, "z")},
                          recordingSegmentOrder, [](const AudioRecordingSegment &s) { return s.relativePath + ';'; }),
              QStringLiteral("z;a;b1;b2;c;"));

    // A local type with just these two fields is enough to instantiate the account comparator.
    struct Account {
        QString id;
        QString displayName;
    };
    const QList<Account> accounts{{"1", "team 10"}, {"2", "Team 9"}, {"3", "alpha"}, {"4", "TEAM 9"}};
    EXPECT_EQ(sortedNames(accounts, lingleAccountNameOrder<Account>, [](const Account &a) { return a.id; }),
              QStringLiteral("3421")); // the two spellings of "team 9" stay together, upper case first

    // Plain order: code points of the NFC forms; upper case first, no numbers, and a character
    // outside the basic plane after U+FF21 although its UTF-16 units are smaller.
    const QString composed = QStringLiteral("\u00E9");
    const QString decomposed = QStringLiteral("e\u0301");
    struct Case {
        QStringList input;
        QStringList expected;
    };
    // The digits in "id10" and "id9" are compared as characters, so '1' puts id10 first, the
    // opposite of the title order above. In the last case composed "1" and decomposed "1" are
    // equal after normalization and keep their input order, and both precede "2".
    const Case cases[] = {
        {{"account-b", "Beta", "alpha", "Alpha"}, {"Alpha", "Beta", "account-b", "alpha"}},
        {{"id10", "id9"}, {"id10", "id9"}},
        {{QStringLiteral("\U0001F600"), QStringLiteral("\uFF21"), QStringLiteral("z")},
         {QStringLiteral("z"), QStringLiteral("\uFF21"), QStringLiteral("\U0001F600")}},
        {{decomposed + "2", composed + "1", decomposed + "1"}, {composed + "1", decomposed + "1", decomposed + "2"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sortedInPlainStringOrder(c.input), c.expected);
    EXPECT_EQ(comparePlainStrings(composed, decomposed), 0);

    // Duplicates are kept. 3,000,000,000 is above the largest signed 32-bit value, so a comparison
    // in signed 32-bit numbers would wrongly place it first.
    EXPECT_EQ(sortedInNumericOrder({3'000'000'000u, 5, 70, 5}), (QList<quint32>{5, 5, 70, 3'000'000'000u}));
}

TEST_F(SortOrders, LiveInputsStartReferenceThenEchoCancelledThenTheRest)
{
    const auto input = [](InputKind kind, const char *label) {
        InputConfiguration input;
        input.id = QUuid::createUuid();
        input.kind = kind;
        input.label = QString::fromLatin1(label);
        return input;
    };
    // Picks the reference by list position, so reordering the inputs can change which application
    // starts first. Without an application input there is no reference.
    const auto firstApplication = [](const QList<InputConfiguration> &inputs) -> std::optional<InputConfiguration> {
        for (const InputConfiguration &candidate : inputs) {
            if (candidate.kind == InputKind::application)
                return candidate;
        }
        return std::nullopt;
    };
    // The reference is worked out once from the unsorted list and then held fixed. The comparator
    // needs the same reference for every pair, or the ranks would not be consistent during the
    // sort.
    const auto order = [&](const QList<InputConfiguration> &inputs, const QSet<QUuid> &echoCancelled) {
        const auto reference = firstApplication(inputs);
        return sortedNames(
            inputs,
            [&](const InputConfiguration &a, const InputConfiguration &b) {
                return liveInputStartOrder(a, b, reference, echoCancelled);
            },
            [](const InputConfiguration &i) { return i.label; });
    };

    const InputConfiguration mic1 = input(InputKind::device, "m");
    const InputConfiguration mic2 = input(InputKind::device, "n");
    const InputConfiguration plainMic = input(InputKind::device, "p");
    const InputConfiguration app1 = input(InputKind::application, "A");
    const InputConfiguration app2 = input(InputKind::application, "B");

    // No application input: nothing ranks 0.
    EXPECT_EQ(order({plainMic, mic1, mic2}, {mic1.id, mic2.id}), QStringLiteral("mnp"));
    // Only the first application input is the reference; the second has no canceller and ranks 2.
    EXPECT_EQ(order({mic1, app2, plainMic, app1}, {mic1.id}), QStringLiteral("BmpA"));
    EXPECT_EQ(order({plainMic, app1, mic1}, {}), QStringLiteral("Apm"));

    // Any map keyed by input id will do.
    std::map<QUuid, int> cancellers{{mic2.id, 1}};
    // The rank depends on whether the id is a key in the container: mic2 is present and gets 1,
    // mic1 is absent and gets 2. The reference gets 0 even with an empty map.
    EXPECT_EQ(liveInputStartRank(mic2, std::nullopt, cancellers), 1);
    EXPECT_EQ(liveInputStartRank(mic1, std::nullopt, cancellers), 2);
    EXPECT_EQ(liveInputStartRank(app1, app1, QHash<QUuid, int>{}), 0);
}
