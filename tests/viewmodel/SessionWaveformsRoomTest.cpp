// The shown session's waveforms as an object of their own: the levels kept for a session and put
// over its strips unless a run of it goes on, and a media session's waveform read on the store's
// owner and shown only while its session is, driven through its public interface with a recording
// workspace in place of the view model and a store and settings in temporary folders.

#include "EventLoopWait.h"
#include "ManualClock.h"

#include "model/AtomicFile.h"
#include "model/SessionStore.h"
#include "model/StoredJson.h"
#include "model/TranscriptPersistenceWriter.h"
#include "viewmodel/InputDefaults.h"
#include "viewmodel/SessionWaveforms.h"
#include "viewmodel/SessionWaveformsWorkspace.h"
#include "viewmodel/StoreOwner.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace voxlane::test {
namespace session_waveforms_room_test {

class RecordingWorkspace final : public SessionWaveformsWorkspace
{
public:
    RecordingWorkspace(SessionStore &store, const Clock &clock) : writer(store, clock) {}

    const std::optional<VoxlaneSession> &shownSession() const override { return shown; }
    bool hasLiveRun(const QUuid &sessionID) const override { return runningSessionIDs.contains(sessionID); }
    QUuid recordingOwnerSessionID(const VoxlaneSession &session) const override { return session.id; }
    TranscriptPersistenceWriter &storeOwner() override { return writer; }

    TranscriptPersistenceWriter writer;
    std::optional<VoxlaneSession> shown;
    QSet<QUuid> runningSessionIDs;
};

class SessionWaveformsRoomTest : public ::testing::Test
{
protected:
    SessionWaveformsRoomTest()
    {
        EXPECT_TRUE(folder.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.path() + QStringLiteral("/config"));
        QSettings().clear();
    }

    VoxlaneSession liveSession() const
    {
        VoxlaneSession session;
        session.id = QUuid::createUuid();
        session.title = QStringLiteral("定例");
        session.sessionType = VoxlaneSessionType::live;
        session.createdAt = clock.now();
        session.updatedAt = clock.now();
        session.inputs = defaultInputConfigurations();
        return session;
    }

    // Everything handed to the store's owner so far has run and its answers have arrived.
    void settle()
    {
        bool reached = false;
        runOnStoreOwner(workspace.writer, [&reached] { QMetaObject::invokeMethod(qApp, [&reached] { reached = true; }); });
        ASSERT_TRUE(waitUntil([&] { return reached; }));
        processPendingEvents();
    }

    QCoreApplication &application = coreApplication();
    ManualClock clock;
    QTemporaryDir folder;
    SessionStore store{folder.path() + QStringLiteral("/sessions"), std::nullopt, false, clock};
    RecordingWorkspace workspace{store, clock};
    SessionWaveforms room{SessionWaveforms::Services{store, clock}, workspace};
};

TEST_F(SessionWaveformsRoomTest, KeptLevelsComeBackWithTheirSessionButNeverOverARunningOne)
{
    const VoxlaneSession session = liveSession();
    const QUuid microphone = session.inputs[0].id;
    const QUuid player = session.inputs[1].id;
    const QHash<QUuid, QList<double>> stopped = {{microphone, {0.1, 0.5, 1.0}}, {player, {0.25}}};
    room.keepLevels(session.id, stopped);

    // Another session shown meanwhile: its levels are its own.
    const VoxlaneSession other = liveSession();
    workspace.shown = other;
    room.rebuildLiveStrips(other);
    EXPECT_EQ(room.levels().value(microphone), QList<double>());

    // Shown again, not running: the strips of its inputs, then the kept levels over them.
    int stripChanges = 0;
    int levelChanges = 0;
    QObject::connect(&room, &SessionWaveforms::liveStripsChanged, [&] { ++stripChanges; });
    QObject::connect(&room, &SessionWaveforms::levelsChanged, [&] { ++levelChanges; });
    workspace.shown = session;
    room.rebuildLiveStrips(session);
    ASSERT_EQ(room.liveChannels().size(), 2);
    EXPECT_EQ(room.liveChannels()[0].inputID, microphone);
    EXPECT_EQ(room.levels(), stopped);
    EXPECT_EQ(room.displayState().channelState(microphone).samples(), stopped.value(microphone));
    EXPECT_EQ(stripChanges, 1);
    EXPECT_EQ(levelChanges, 1);

    // While a run of it goes on, the run's levels stay: the kept ones are not put over them.
    const QHash<QUuid, QList<double>> running = {{microphone, {0.9}}, {player, {0.8}}};
    room.showLevels(running);
    workspace.runningSessionIDs.insert(session.id);
    room.rebuildLiveStrips(session);
    EXPECT_EQ(room.levels(), running);

    // Another account: nothing of the session is left.
    room.clear();
    EXPECT_TRUE(room.levels().isEmpty());
    EXPECT_TRUE(room.liveChannels().isEmpty());
    EXPECT_TRUE(room.mediaWaveform().isEmpty());
    EXPECT_TRUE(room.displayState().channelState(microphone).samples().isEmpty());
}

TEST_F(SessionWaveformsRoomTest, AMediaWaveformIsShownOnlyForTheSessionStillShownAndAskedForLast)
{
    VoxlaneSession media = liveSession();
    media.sessionType = VoxlaneSessionType::media;
    AudioRecording recording;
    recording.id = QUuid::createUuid();
    recording.relativePath = QStringLiteral("audio/media.wav");
    recording.waveformRelativePath = QStringLiteral("audio/media.waveform");
    recording.waveformSampleCount = 3;
    recording.durationMilliseconds = 300;
    recording.role = QStringLiteral("importedMediaAudio");
    recording.recognitionStartedAt = clock.now(); // the stored form requires it
    media.recordings = {recording};
    ASSERT_TRUE(store.save(media).ok());
    const QString audio = folder.path() + QStringLiteral("/sessions/") + formatStoredUuid(media.id) + QStringLiteral("/audio");
    ASSERT_TRUE(QDir().mkpath(audio));
    ASSERT_TRUE(writeFileAtomically(audio + QStringLiteral("/media.waveform"), QByteArray("\x00\xff\x33", 3)));

    // Asked for, then another session shown by any means before the answer: the answer is dropped.
    const VoxlaneSession live = liveSession();
    workspace.shown = media;
    room.readMediaWaveform(media);
    workspace.shown = live;
    settle();
    EXPECT_TRUE(room.mediaWaveform().isEmpty());

    // Asked for, then a live session shown with its strips asked for: the answer is dropped too.
    workspace.shown = media;
    room.readMediaWaveform(media);
    workspace.shown = live;
    room.clearMediaWaveform();
    room.rebuildLiveStrips(live);
    settle();
    EXPECT_TRUE(room.mediaWaveform().isEmpty());

    // Shown again and asked for twice: the waveform arrives once the owner has read it.
    int changes = 0;
    QObject::connect(&room, &SessionWaveforms::mediaWaveformChanged, [&] { ++changes; });
    workspace.shown = media;
    room.readMediaWaveform(media);
    room.readMediaWaveform(media);
    settle();
    EXPECT_EQ(room.mediaWaveform(), (QList<double>{0.0, 1.0, 0.2}));
    EXPECT_EQ(changes, 1) << "the earlier request was overtaken before its turn";
}

} // namespace session_waveforms_room_test
} // namespace voxlane::test
