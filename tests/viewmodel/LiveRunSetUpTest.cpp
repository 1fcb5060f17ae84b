// The live run set-up: inputs that start, an input whose source is gone, silent recordings.

#include "LiveRunTestSupport.h"

namespace voxlane::test {
namespace {

TEST_F(LiveRunSetUpTest, TwoInputsWhoseSecondSourceIsGone)
{
    MainViewModel &model = launchAndRestore();
    const auto microphone = addMicrophone(model, QStringLiteral("setup-mic"));
    const InputConfiguration first = deviceInput(QStringLiteral("マイク"), microphone->node->name(), QStringLiteral("10B981"));
    const InputConfiguration second = deviceInput(QStringLiteral("ゲスト"), QStringLiteral("gone-device"), QStringLiteral("8B5CF6"));
    const VoxlaneSession session = storedLiveSession(model, QStringLiteral("会議"), {first, second}, true);
    const QUuid runID = QUuid::createUuid();

    QStringList banners;
    QObject::connect(&model.sessionBanners(), &SessionBanners::changed, [&] {
        const auto banner = model.sessionBanners().all().constFind(session.id);
        if (banner != model.sessionBanners().all().cend() &&
            (banners.isEmpty() || banners.last() != banner->message))
            banners.append(banner->message);
    });

    // Both inputs are usable when the start is requested; the second's device goes before its turn.
    const auto outcome = runSetUp(model, session, {first, second}, runID);
    ASSERT_FALSE(outcome->error.has_value()) << outcome->error->description.toStdString();
    LiveRecognitionContext *context = model.liveRecognition().run(session.id).get();
    ASSERT_NE(context, nullptr);

    EXPECT_EQ(banners, QStringList{QStringLiteral("一部の音声入力を開始できませんでした。利用できる入力で認識を続けます。\n"
                                                  "ゲスト：「ゲスト」の入力元が見つかりません。入力元を開いて選び直してください。")});
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("音声認識へ接続しています"));
    EXPECT_EQ(model.recognitionStatusText(), QStringLiteral("録音中・ACPへ接続準備中…"));
    EXPECT_TRUE(model.isRecognizing());
    // The first input captures with a client and a sender; the second only records silence.
    EXPECT_EQ(context->captures.keys(), QList<QUuid>{first.id});
    EXPECT_EQ(context->clients.keys(), QList<QUuid>{first.id});
    EXPECT_EQ(context->audioSenders.keys(), QList<QUuid>{first.id});
    EXPECT_EQ(context->sourceOffsets.keys(), QList<QUuid>{first.id});
    EXPECT_EQ(context->silentRecordingTasks.keys(), QList<QUuid>{second.id});
    EXPECT_EQ(QSet<QUuid>(context->recorders.keyBegin(), context->recorders.keyEnd()), (QSet<QUuid>{first.id, second.id}));

    // The run and its two recordings live in the context's session (nothing written yet).
    const VoxlaneSession &running = context->session;
    EXPECT_EQ(running.state, VoxlaneSessionState::recognizing);
    ASSERT_EQ(running.recognitionRuns.size(), 1);
    const RecognitionRun &run = running.recognitionRuns.first();
    EXPECT_EQ(run.id, runID);
    EXPECT_EQ(run.state, RecognitionRunState::running);
    ASSERT_EQ(running.recordings.size(), 2);
    QList<QUuid> recordingIDs;
    for (const AudioRecording &recording : running.recordings) {
        recordingIDs.append(recording.id);
        EXPECT_EQ(recording.role, QStringLiteral("liveChannel"));
        EXPECT_EQ(recording.recognitionRunID, runID);
        EXPECT_EQ(recording.relativePath, QStringLiteral("audio/") + formatStoredUuid(runID) + u'/'
                                              + formatStoredUuid(recording.inputID) + QStringLiteral(".m4a"));
        EXPECT_EQ(recording.codec, QStringLiteral("aac-lc"));
        EXPECT_EQ(context->recordingIDsByInput.value(recording.inputID), recording.id);
    }
    EXPECT_EQ(running.recordings[0].inputID, first.id);
    EXPECT_EQ(running.recordings[1].inputID, second.id);
    EXPECT_EQ(running.recordings[1].sampleRate, 16000);
    EXPECT_EQ(run.audioRecordingIDs, recordingIDs);
    EXPECT_EQ(model.activeSession()->recognitionRuns, running.recognitionRuns);

    // Real audio moves the first input's waveform and the watchdog's bookkeeping; the silence of
    // the second moves only its waveform.
    ASSERT_TRUE(eventually([&] { return context->waveforms.value(first.id).size() >= 10
                                        && context->waveforms.value(second.id).size() >= 10; }));
    EXPECT_GT(*std::max_element(context->waveforms.value(first.id).cbegin(), context->waveforms.value(first.id).cend()), 0.2);
    EXPECT_TRUE(context->captureRecoveryAllowances.contains(first.id));
    EXPECT_FALSE(context->captureRecoveryAllowances.contains(second.id));
    EXPECT_FALSE(context->lastCaptureChunkAt.contains(second.id));
    EXPECT_EQ(*std::max_element(context->waveforms.value(second.id).cbegin(), context->waveforms.value(second.id).cend()), 0.0);
    EXPECT_EQ(model.sessionWaveforms().levels().value(second.id), context->waveforms.value(second.id));

    // The sender of the first input overflows (its client has not started): the backlog
    // warning; then the client fails with the sender's text and the interruption is what the
    // user is left with. The client never started, so its vocabulary (revision 0) is older than
    // the words the sign-in's dictionary sync handed to recognition and stays out of it.
    ASSERT_TRUE(eventually([&] { return model.wordDictionaries().recognitionDictionaryRevision() > 0; }));
    const UserDictionaryApplicationStatus wordsBefore = model.wordDictionaries().userDictionaryApplicationStatus();
    const auto sender = context->audioSenders.value(first.id);
    sender->enqueue(QByteArray(1'920'001, '\0'));
    ASSERT_TRUE(eventually([&] { return context->failedRecognitionInputs.contains(first.id); }));
    processPendingEvents();
    const QString failure = QStringLiteral("ACP: ACP送信待ちの音声が60秒を超えました。録音は継続します。");
    EXPECT_EQ(banners.mid(1),
              (QStringList{QStringLiteral("「会議」: ACP送信待ちの音声が60秒を超えました。ネットワークを確認してください。"),
                           QStringLiteral("「会議」: ") + failure,
                           QStringLiteral("音声認識の接続が中断しました（") + failure
                               + QStringLiteral("）。録音は継続しています。停止して保存した後、認識を再開してください。")}));
    EXPECT_EQ(model.wordDictionaries().userDictionaryApplicationStatus(), wordsBefore);
    EXPECT_EQ(model.recognitionStatusText(), QStringLiteral("音声認識停止・録音継続中"));
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("音声認識停止・録音継続中"));
    EXPECT_EQ(model.statusLine().kind(), ApplicationStatusKind::action);

    // Both recordings end with a finished segment on disk, with its waveform file.
    finishRecordings(model, *context);
    for (const AudioRecording &recording : context->session.recordings) {
        SCOPED_TRACE(recording.relativePath.toStdString());
        const QString folder = sessionFolder(session.id) + u'/';
        EXPECT_TRUE(QFile::exists(folder + recording.relativePath));
        EXPECT_TRUE(QFile::exists(folder + *recording.waveformRelativePath));
        EXPECT_EQ(probeAudioStream(folder + recording.relativePath).value(QStringLiteral("codec_name")).toString(),
                  QStringLiteral("aac"));
        EXPECT_GT(recording.durationMilliseconds, 500);
    }
    // Each finished segment was saved with the run at once.
    const auto stored = openStore()->loadSession(session.id);
    ASSERT_TRUE(stored.ok());
    // (The file keeps dates to the second.)
    QList<AudioRecording> expected = context->session.recordings;
    for (AudioRecording &recording : expected)
        recording.recognitionStartedAt = *parseStoredDate(formatStoredDate(recording.recognitionStartedAt));
    EXPECT_EQ(stored.value().recordings, expected);
    EXPECT_EQ(stored.value().recognitionRuns.first().audioRecordingIDs, recordingIDs);
}

TEST_F(LiveRunSetUpTest, ASilentInputKeepsInStepForAMinuteAsAACOrIMAADPCM)
{
    MainViewModel &model = launchAndRestore();
    const auto microphone = addMicrophone(model, QStringLiteral("minute-mic"));
    // Two sessions run side by side; in the second, the AAC file of the silent input cannot be
    // made (a folder stands where it would be written), so it records IMA-ADPCM WAV instead.
    struct Run {
        VoxlaneSession session;
        QUuid runID = QUuid::createUuid();
        InputConfiguration silent;
    };
    Run runs[2];
    for (int i = 0; i < 2; ++i) {
        const InputConfiguration captured = deviceInput(QStringLiteral("マイク"), microphone->node->name(), QStringLiteral("10B981"));
        runs[i].silent = deviceInput(QStringLiteral("アプリ"), std::nullopt, QStringLiteral("8B5CF6"));
        runs[i].session = storedLiveSession(model, QStringLiteral("会議%1").arg(i), {captured, runs[i].silent}, false);
    }
    const QString blocked = sessionFolder(runs[1].session.id) + QStringLiteral("/audio/") + formatStoredUuid(runs[1].runID)
        + u'/' + formatStoredUuid(runs[1].silent.id) + QStringLiteral(".partial.m4a");
    ASSERT_TRUE(QDir().mkpath(blocked));

    // The silent input records in step with the clock: about as long as it ran, which is at least
    // the minute after the set-up returned and at most the time from before the set-up to the cancel
    // (a loaded machine cancels late).
    QElapsedTimer sinceStart[2], sinceSetUp[2];
    double ranSeconds[2] = {};
    for (int i = 0; i < 2; ++i) {
        sinceSetUp[i].start();
        const auto outcome = runSetUp(model, runs[i].session, {runs[i].session.inputs.first()}, runs[i].runID);
        sinceStart[i].start();
        ASSERT_FALSE(outcome->error.has_value()) << outcome->error->description.toStdString();
    }
    for (int i = 0; i < 2; ++i) {
        LiveRecognitionContext *context = model.liveRecognition().run(runs[i].session.id).get();
        ASSERT_TRUE(eventually([&] { return sinceStart[i].elapsed() >= 60'000; }, 90s));
        ranSeconds[i] = double(sinceSetUp[i].elapsed()) / 1000.0;
        context->silentRecordingTasks.value(runs[i].silent.id)->cancel();
    }
    const auto expectInStep = [&](double seconds, int i) {
        EXPECT_GE(seconds, 60.0 - 0.2);
        EXPECT_LE(seconds, ranSeconds[i] + 0.2);
    };
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        LiveRecognitionContext *context = model.liveRecognition().run(runs[i].session.id).get();
        EXPECT_EQ(context->waveforms.value(runs[i].silent.id).size(), 160); // the last 16 s
        finishRecordings(model, *context);
        const AudioRecording &recording = context->session.recordings.last();
        ASSERT_EQ(recording.inputID, runs[i].silent.id);
        expectInStep(double(recording.durationMilliseconds) / 1000.0, i);
        const QString path = sessionFolder(runs[i].session.id) + u'/' + recording.relativePath;
        const QJsonObject stream = probeAudioStream(path);
        EXPECT_EQ(stream.value(QStringLiteral("sample_rate")).toString(), QStringLiteral("16000"));
        EXPECT_EQ(stream.value(QStringLiteral("channels")).toInt(), 1);
        if (i == 0) {
            EXPECT_EQ(recording.codec, QStringLiteral("aac-lc"));
            EXPECT_EQ(stream.value(QStringLiteral("codec_name")).toString(), QStringLiteral("aac"));
            expectInStep(stream.value(QStringLiteral("duration")).toString().toDouble(), i);
        } else {
            EXPECT_EQ(recording.codec, QStringLiteral("ima-adpcm"));
            EXPECT_TRUE(path.endsWith(QStringLiteral(".wav")));
            EXPECT_EQ(stream.value(QStringLiteral("codec_name")).toString(), QStringLiteral("adpcm_ima_wav"));
            const std::vector<std::int16_t> decoded = decodeWithSox(path);
            expectInStep(double(decoded.size()) / 16000.0, i);
        }
    }
}

} // namespace
} // namespace voxlane::test
