#include "ViewModelTestSupport.h"

#include "viewmodel/RecognitionSleepPreventionService.h"

namespace voxlane::test {
namespace {

TEST(RecognitionSleepPrevention, HoldsTheActivitiesWhileTheFlagsAsk)
{
    QList<QString> log;
    quint64 next = 1;
    RecognitionSleepPreventionService service(
        [&](RecognitionSleepPreventionService::ActivityOptions options, const QString &) {
            log.append(options == RecognitionSleepPreventionService::ActivityOptions::preventDisplaySleep
                           ? QStringLiteral("begin display")
                           : QStringLiteral("begin system"));
            return next++;
        },
        [&](quint64 token) { log.append(QStringLiteral("end %1").arg(token)); });

    // A live recognition and a file recognition run.
    service.update(true, true);
    EXPECT_TRUE(service.systemSleepActivity().has_value());
    EXPECT_TRUE(service.displaySleepActivity().has_value());
    // The live one stops; the file recognition still runs.
    service.update(false, true);
    EXPECT_TRUE(service.systemSleepActivity().has_value());
    EXPECT_FALSE(service.displaySleepActivity().has_value());
    // Repeating a state begins nothing new.
    service.update(false, true);
    service.update(false, false);
    EXPECT_FALSE(service.systemSleepActivity().has_value());
    EXPECT_EQ(log, (QList<QString>{"begin system", "begin display", "end 2", "end 1"}));
}

using SourceRefreshTest = ViewModelTest;

TEST_F(SourceRefreshTest, ABurstOfDeviceChangesRefreshesOnce)
{
    // Without the device discovery, so that no real change of the shared audio daemon counts.
    MainViewModelServices services = makeServices();
    services.sourceService.reset();
    MainViewModel &model = launch(std::move(services));
    ASSERT_TRUE(waitUntil([&] { return !model.account().isRestoringAuthentication(); }));

    int refreshes = 0;
    QObject::connect(&model.sessionInputs(), &SessionInputs::sourcesChanged, [&] { ++refreshes; });
    // Three changes within one turn of the event loop, as a burst arrives.
    model.sessionInputs().scheduleSourceRefresh();
    model.sessionInputs().scheduleSourceRefresh();
    model.sessionInputs().scheduleSourceRefresh();
    // One refresh, 180 ms after the last of them.
    ASSERT_TRUE(waitUntil([&] { return m_clock.hasTimerDueIn(std::chrono::milliseconds(180)); }));
    processPendingEvents();
    m_clock.advance(std::chrono::milliseconds(179));
    processPendingEvents();
    EXPECT_EQ(refreshes, 0);
    m_clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(waitUntil([&] { return refreshes > 0; }));
    m_clock.advance(std::chrono::seconds(1));
    processPendingEvents();
    EXPECT_EQ(refreshes, 1);
}

} // namespace
} // namespace voxlane::test
