/*
 * Checks how playback state is passed on to whatever shows it. Positions are collected and
 * published later through the event loop, the set of active transcripts is split into one state
 * object per row, and a dictionary sync status turns its state into a label. The objects are built
 * directly, without a view model, and signals are counted, because a needless notification is as
 * much a failure here as a missing one.
 */
#include "ViewModelTestSupport.h"

#include "viewmodel/PlaybackStateObjects.h"


namespace voxlane::test {
namespace {

TEST(PlaybackPositionState, ReportsWithinOneTurnPublishOnceWithTheLastValue)
{
    coreApplication();
    PlaybackPositionState state;
    int live = 0;
    QObject::connect(&state, &PlaybackPositionState::liveMillisecondsChanged, [&] { ++live; });
    int media = 0;
    QObject::connect(&state, &PlaybackPositionState::mediaMillisecondsChanged, [&] { ++media; });
    state.updateLiveMilliseconds(1000);
    state.updateLiveMilliseconds(1100);
    state.updateLiveMilliseconds(1200);
    // The three reports are only held so far. The shown value stays 0 until the event loop runs
    // the single publication, which then takes the last report, 1200, and signals once.
    EXPECT_EQ(state.liveMilliseconds(), 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(state.liveMilliseconds(), 1200);
    EXPECT_EQ(live, 1);
    EXPECT_EQ(media, 0);

    // The same report schedules nothing; a report that returns to the shown value before the
    // publication runs notifies nobody.
    state.updateLiveMilliseconds(1200);
    EXPECT_FALSE(state.isPublicationScheduled());
    state.updateLiveMilliseconds(1300);
    state.updateLiveMilliseconds(1200);
    QCoreApplication::processEvents();
    EXPECT_EQ(live, 1);
    state.updateMediaMilliseconds(500);
    QCoreApplication::processEvents();
    EXPECT_EQ(media, 1);
    EXPECT_EQ(state.mediaMilliseconds(), 500);
}

TEST(PlaybackActiveTranscriptState, OnlyRowsThatChangeAreNotified)
{
    PlaybackActiveTranscriptState state;
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid(), c = QUuid::createUuid();
    TranscriptPlaybackButtonState &rowA = state.buttonState(a);
    TranscriptPlaybackButtonState &rowB = state.buttonState(b);
    TranscriptPlaybackButtonState &rowC = state.buttonState(c);
    int spyA = 0;
    QObject::connect(&rowA, &TranscriptPlaybackButtonState::activeChanged, [&] { ++spyA; });
    int spyB = 0;
    QObject::connect(&rowB, &TranscriptPlaybackButtonState::activeChanged, [&] { ++spyB; });
    int spyC = 0;
    QObject::connect(&rowC, &TranscriptPlaybackButtonState::activeChanged, [&] { ++spyC; });

    state.setActiveTranscriptIDs({a});
    state.setActiveTranscriptIDs({a}); // the same set: nothing
    EXPECT_TRUE(rowA.isActive());
    state.setActiveTranscriptIDs({b});
    EXPECT_FALSE(rowA.isActive());
    EXPECT_TRUE(rowB.isActive());
    // Row a went on and off again, row b went on, and row c was in neither set. The repeated set
    // added nothing to a's count.
    EXPECT_EQ(spyA, 2);
    EXPECT_EQ(spyB, 1);
    EXPECT_EQ(spyC, 0);
    // A row that asks late gets the right state at once.
    const QUuid late = QUuid::createUuid();
    state.setActiveTranscriptIDs({b, late});
    EXPECT_TRUE(state.buttonState(late).isActive());
    // Asking twice must give the same object: rowA to rowC above are kept as references with
    // connections on them, which a fresh object per call would leave behind.
    EXPECT_EQ(&state.buttonState(late), &state.buttonState(late));
    // Stopping turns every active row off.
    state.setActiveTranscriptIDs({});
    EXPECT_FALSE(rowB.isActive());
    EXPECT_FALSE(state.buttonState(late).isActive());
}

TEST(UserDictionarySyncStatus, LabelsPerState)
{
    const QDateTime at(QDate(2025, 3, 14), QTime(14, 5), Qt::LocalTime);
    EXPECT_TRUE(UserDictionarySyncStatus{UserDictionarySyncStatus::Synced{at}}.label().startsWith(QStringLiteral("同期済み ")));
    // Only the minutes are looked for, so the check holds for 14:05 and for a 12-hour 2:05. The
    // date contains no 05 that could match instead.
    EXPECT_TRUE(UserDictionarySyncStatus{UserDictionarySyncStatus::Synced{at}}.label().contains(QStringLiteral("05")));
    EXPECT_EQ(UserDictionarySyncStatus{UserDictionarySyncStatus::Failed{QStringLiteral("x")}}.label(),
              QStringLiteral("同期できませんでした"));
    EXPECT_EQ(UserDictionarySyncStatus::localOnly().label(), QStringLiteral("この端末に保存"));
    EXPECT_EQ(UserDictionarySyncStatus{UserDictionarySyncStatus::Syncing{}}.label(), QStringLiteral("アカウントと同期中"));
    EXPECT_EQ(UserDictionarySyncStatus::pending().label(), QStringLiteral("未同期の変更あり"));
}

} // namespace
} // namespace voxlane::test
