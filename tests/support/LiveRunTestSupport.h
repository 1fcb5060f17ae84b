#pragma once

// A fixture for live runs over the private PipeWire of scripts/test: virtual sources with a tone
// played into them stand in for microphones, recordings are read back with ffprobe and sox, and
// the recognition clients reach tools/acp-standin through VOXLANE_ACP_REALTIME_URL.

#include "ViewModelTestSupport.h"

#include "MediaTools.h"
#include "PipeWireTestAudio.h"
#include "StandinProcess.h"

#include "audio/AudioTrackRecorder.h"
#include "model/SessionOperations.h"
#include "model/StoredJson.h"
#include "model/TranscriptRecord.h"
#include "recognition/ACPRecognitionClient.h"
#include "recognition/BoundedACPAudioSender.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>

namespace voxlane::test {

using namespace std::chrono_literals;

// The event-loop wait of EventLoopWait.h (PipeWireTestAudio.h has a sleeping one of the same name).
inline bool eventually(const std::function<bool()> &condition, std::chrono::milliseconds limit = 20s)
{
    return waitUntil(condition, limit);
}

// A final result of the speech service as the stand-in sends it: one token over the whole text.
inline QJsonObject acpFinalResult(const QString &text, int start, int end)
{
    const QJsonObject token{{"written", text}, {"starttime", start}, {"endtime", end}};
    return {{"kind", "A"},
            {"document", QJsonObject{{"text", text},
                                     {"results", QJsonArray{QJsonObject{{"tokens", QJsonArray{token}},
                                                                        {"starttime", start},
                                                                        {"endtime", end},
                                                                        {"text", text}}}}}}};
}

inline InputConfiguration deviceInput(const QString &label, const std::optional<QString> &sourceID, const QString &color)
{
    InputConfiguration input;
    input.id = QUuid::createUuid();
    input.kind = InputKind::device;
    input.label = label;
    input.sourceID = sourceID;
    input.colorHex = color;
    input.isEchoCancellationEnabled = false;
    return input;
}

class LiveRunSetUpTest : public ViewModelTest
{
protected:
    void SetUp() override
    {
        if (!usesPrivatePipeWire())
            GTEST_SKIP() << "needs the private PipeWire daemon of scripts/test";
        ViewModelTest::SetUp();
        m_realTimeClock = true; // real audio, real WebSocket traffic
        storeSignedInAccount();
    }

    // A virtual microphone with a tone playing into it, listed by the view model.
    struct Microphone {
        std::unique_ptr<VirtualNode> node;
        TonePlayer player;
    };
    std::unique_ptr<Microphone> addMicrophone(MainViewModel &model, const QString &name)
    {
        auto microphone = std::make_unique<Microphone>();
        microphone->node = std::make_unique<VirtualNode>(name, QStringLiteral("Audio/Source/Virtual"));
        EXPECT_NE(microphone->node->id(), 0u);
        EXPECT_TRUE(microphone->player.startInto(m_tone.path(), microphone->node->name()));
        EXPECT_TRUE(eventually([&] {
            model.sessionInputs().refreshSources(SessionInputs::ShownSessionUpdate::none);
            return std::any_of(model.sessionInputs().inputDevices().cbegin(), model.sessionInputs().inputDevices().cend(),
                               [&](const AudioDevice &device) { return device.uid == microphone->node->name(); });
        }));
        return microphone;
    }

    VoxlaneSession storedLiveSession(MainViewModel &model, const QString &title, const QList<InputConfiguration> &inputs,
                                     bool shown)
    {
        VoxlaneSession session = makeStoredSession(title);
        session.inputs = inputs;
        EXPECT_TRUE(openStore()->save(session).ok());
        if (shown)
            model.activateSession(session);
        return session;
    }

    struct Outcome {
        bool ended = false;
        std::optional<LiveRunSetUpError> error;
    };
    std::shared_ptr<Outcome> runSetUp(MainViewModel &model, const VoxlaneSession &session,
                                      const QList<InputConfiguration> &usable, const QUuid &runID)
    {
        auto outcome = std::make_shared<Outcome>();
        model.liveRecognition().setUpRun(
            LiveStartRequest{session, session.inputs, usable, {}, {}}, runID, makeTask(),
            [outcome](const std::optional<LiveRunSetUpError> &error) {
                outcome->ended = true;
                outcome->error = error;
            });
        EXPECT_TRUE(eventually([&] { return outcome->ended; }));
        return outcome;
    }

    // What the stop will do with the recordings: silence ends, captures stop, recorders finish;
    // then the last segments reach the session.
    static void finishRecordings(MainViewModel &model, LiveRecognitionContext &context)
    {
        for (const TaskHandle &task : std::as_const(context.silentRecordingTasks))
            task->cancel();
        for (const auto &capture : std::as_const(context.captures))
            capture->stop();
        for (const auto &recorder : std::as_const(context.recorders))
            ASSERT_TRUE(recorder->finish().ok());
        EXPECT_TRUE(eventually([&] {
            return std::all_of(context.session.recordings.cbegin(), context.session.recordings.cend(),
                               [](const AudioRecording &recording) { return !recording.segments.isEmpty(); });
        }));
        Q_UNUSED(model);
    }

    QString sessionFolder(const QUuid &sessionID) const
    {
        return m_viewModel->store().rootDirectory() + u'/' + formatStoredUuid(sessionID);
    }

    // tools/acp-standin with the script, reached through VOXLANE_ACP_REALTIME_URL.
    void startStandin(const QJsonObject &script)
    {
        const QString scriptPath = m_standinFolder.filePath(QStringLiteral("script.json"));
        QFile file(scriptPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(script).toJson());
        file.close();
        ASSERT_TRUE(m_standin.start(QStringLiteral("tools/acp-standin/acp_standin.py"),
                                    {QStringLiteral("--script"), scriptPath, QStringLiteral("--log"), standinLogPath()},
                                    30000))
            << m_standin.errorText().toStdString();
        qputenv("VOXLANE_ACP_REALTIME_URL", QStringLiteral("ws://127.0.0.1:%1/v1/nolog/").arg(m_standin.port()).toUtf8());
    }
    QString standinLogPath() const { return m_standinFolder.filePath(QStringLiteral("log.jsonl")); }
    // What the stand-in logged, one object per event.
    QList<QJsonObject> standinLog() const
    {
        QList<QJsonObject> entries;
        QFile file(standinLogPath());
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : file.readAll().split('\n')) {
                if (!line.trimmed().isEmpty())
                    entries.append(QJsonDocument::fromJson(line).object());
            }
        }
        return entries;
    }
    // The session as its file holds it (an empty session when it cannot be read).
    // The session on disk as the store reads it: the document and the utterances appended beside
    // it since it was written.
    VoxlaneSession storedSession(const QUuid &sessionID) const
    {
        const QString path = sessionFolder(sessionID) + QStringLiteral("/session.json");
        const std::optional<storefiles::FileStamp> stamp = storefiles::fileStamp(path);
        QFile file(path);
        if (!stamp || !file.open(QIODevice::ReadOnly))
            return {};
        const QByteArray bytes = file.readAll();
        auto decoded = decodeSession(bytes);
        if (!decoded.ok())
            return {};
        VoxlaneSession session = std::move(decoded).value();
        QFile record(sessionFolder(sessionID) + u'/' + QLatin1StringView(transcriptrecord::fileName));
        if (record.open(QIODevice::ReadOnly))
            transcriptrecord::apply(session, transcriptrecord::documentMark(*stamp, bytes), record.readAll());
        return session;
    }

    void TearDown() override
    {
        qunsetenv("VOXLANE_ACP_REALTIME_URL");
        ViewModelTest::TearDown();
    }

    ToneFile m_tone{440, 30, 48000, 1, 0.4};
    QTemporaryDir m_standinFolder;
    StandinProcess m_standin;
};

} // namespace voxlane::test
