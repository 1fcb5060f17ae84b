#pragma once

#include "ViewModelTestSupport.h"
#include "viewmodel/UsageSettlement.h"

#include "NotificationServerStandin.h"
#include "StandinProcess.h"
#include "TestFiles.h"

#include "model/StoredJson.h"
#include "platform/DesktopNotificationCenter.h"
#include "audio/LinearPcmWavWriter.h"
#include "viewmodel/LocalNotificationService.h"

#include <QDirIterator>
#include <QLockFile>
#include <QJsonArray>
#include <QtEndian>

#include <cmath>

namespace voxlane::test {

// What the file recognition of a media session needs, for the view model's tests
// (MediaRecognitionTest below) and the window's (over ShellTest): the speech service's stand-in
// behind VOXLANE_ACP_ASYNC_URL with its log, a media session whose recording is stored before the
// view model starts, and the services that send its parts up as WAV.
template<typename Base>
class MediaRecognitionFixture : public Base
{
protected:
    void TearDown() override
    {
        // The variable belongs to the whole process, so it would otherwise leak into the tests
        // that run after this one.
        qunsetenv("VOXLANE_ACP_ASYNC_URL");
        Base::TearDown();
    }

    void startSpeechService(const QJsonObject &script = {})
    {
        const QString scriptPath = m_acpFolder.filePath(QStringLiteral("script.json"));
        writeFileBytes(scriptPath, QJsonDocument(script).toJson());
        // A failed assertion returns from this method only: the calling test goes on, and the
        // variable is not set here.
        ASSERT_TRUE(m_acp.start(QStringLiteral("tools/acp-standin/acp_standin.py"),
                                {QStringLiteral("--script"), scriptPath, QStringLiteral("--log"),
                                 m_acpFolder.filePath(QStringLiteral("log.jsonl"))},
                                30000))
            << m_acp.errorText().toStdString();
        qputenv("VOXLANE_ACP_ASYNC_URL",
                QStringLiteral("http://127.0.0.1:%1/v2/recognitions").arg(m_acp.port()).toUtf8());
    }

    QList<QJsonObject> speechLog(const QString &event) const
    {
        QList<QJsonObject> entries;
        // Reads the whole log again on each call, so a test can poll it. A line that is not a
        // complete JSON object, such as the empty piece after the last newline, has no event name
        // and does not match a named event.
        for (const QByteArray &line : readFileBytes(m_acpFolder.filePath(QStringLiteral("log.jsonl"))).split('\n')) {
            const QJsonObject entry = QJsonDocument::fromJson(line).object();
            if (entry.value(QStringLiteral("event")).toString() == event)
                entries.append(entry);
        }
        return entries;
    }

    // Stores the session, signed in: `segments` segments of `segmentMilliseconds` each (a quiet
    // tone, 16 kHz mono PCM, with a waveform byte per 100 ms).
    VoxlaneSession storeMediaSession(int segments, qint64 segmentMilliseconds,
                                     RecognitionLanguage language = RecognitionLanguage::japanese)
    {
        this->storeSignedInAccount();
        VoxlaneSession session =
            this->makeStoredSession(QStringLiteral("取材"), QStringLiteral("user-demo"), VoxlaneSessionType::media);
        InputConfiguration input;
        input.id = QUuid::createUuid();
        input.label = QStringLiteral("ファイル");
        input.colorHex = QStringLiteral("3366FF");
        input.recognitionLanguage = language;
        session.inputs = {input};
        AudioRecording recording;
        recording.id = QUuid::createUuid();
        recording.inputID = input.id;
        recording.recognitionStartedAt = session.createdAt;
        recording.role = importedMediaAudioRecordingRole;
        recording.codec = QStringLiteral("linear-pcm");
        recording.sampleRate = 16000;
        const QString folder = this->sessionsFolder() + u'/' + formatStoredUuid(session.id) + QStringLiteral("/audio");
        QDir().mkpath(folder);
        // One second of sound: 16000 samples of 2 bytes make 32000 bytes, written again for each
        // second of a segment. At 0.1 radians a sample the tone is about 255 Hz, and 800 of 32767
        // is about 2.4 percent of full scale.
        QByteArray second;
        for (int n = 0; n < 16000; ++n) {
            char le[2];
            qToLittleEndian<qint16>(qint16(800 * std::sin(n * 0.1)), le);
            second.append(le, 2);
        }
        for (int index = 0; index < segments; ++index) {
            AudioRecordingSegment segment;
            segment.index = index;
            segment.relativePath = QStringLiteral("audio/media-%1.wav").arg(index);
            segment.waveformRelativePath = QStringLiteral("audio/media-%1.waveform").arg(index);
            // Segments follow each other without a gap: three of 60000 ms start at 0, 60000 and
            // 120000, and the recording lasts 180000.
            segment.startMilliseconds = index * segmentMilliseconds;
            segment.durationMilliseconds = segmentMilliseconds;
            segment.codec = QStringLiteral("linear-pcm");
            auto created = LinearPcmWavWriter::create(folder + QStringLiteral("/media-%1.wav").arg(index), AudioFormat::pcm16kMono());
            EXPECT_TRUE(created.ok());
            LinearPcmWavWriter &writer = *created.value();
            // Writes whole seconds only, so `segmentMilliseconds` has to be a multiple of 1000 for
            // the file to last as long as the segment says.
            for (qint64 s = 0; s < segmentMilliseconds / 1000; ++s)
                EXPECT_TRUE(writer.write(second).ok());
            EXPECT_TRUE(writer.finish().ok());
            // A segment of 60000 ms gets 600 bytes; one shorter than 100 ms still gets one.
            writeFileBytes(folder + QStringLiteral("/media-%1.waveform").arg(index),
                           QByteArray(qMax<qint64>(1, segmentMilliseconds / 100), 40));
            recording.segments.append(segment);
        }
        // The recording itself points at its first segment, so `segments` must be at least 1.
        recording.relativePath = recording.segments.first().relativePath;
        recording.waveformRelativePath = recording.segments.first().waveformRelativePath;
        recording.durationMilliseconds = segments * segmentMilliseconds;
        session.recordings = {recording};
        session.durationMilliseconds = recording.durationMilliseconds;
        session.state = VoxlaneSessionState::ready;
        EXPECT_TRUE(this->openStore()->save(session).ok());
        return session;
    }

    // The view model's services with the recognition's work folder here and `ffmpeg` (none: the
    // one on the path; a missing one: the parts go up as WAV, their length in bytes).
    MainViewModelServices makeMediaRecognitionServices(
        std::optional<QString> ffmpeg = QStringLiteral("/nonexistent/ffmpeg"))
    {
        MainViewModelServices services = this->makeServices();
        services.fileRecognitionWorkFolder = m_work.filePath(QStringLiteral("VoxlaneAsyncRecognition"));
        services.ffmpegExecutable = ffmpeg;
        return services;
    }

    // The session's file recognition has ended and its usage is settled.
    bool finished(MainViewModel &model, const QUuid &id) const
    {
        // A session no longer being recognized may still have a settlement under way, so both are
        // checked. The settlement check covers the whole model, not this session alone.
        return !model.mediaRecognition().recognizingSessionIDs().contains(id) &&
               !model.usageSettlement().hasSettlementsInFlight();
    }

    // Declared before the process and therefore destroyed after it, so the folder with its script
    // and log exists as long as the process object does.
    QTemporaryDir m_acpFolder;
    QTemporaryDir m_work;
    StandinProcess m_acp;
};

// The view model's file recognition: the view model signed in with the media session on screen.
class MediaRecognitionTest : public MediaRecognitionFixture<ViewModelTest>
{
protected:
    MainViewModel &launchOn(const VoxlaneSession &session, std::optional<QString> ffmpeg = QStringLiteral("/nonexistent/ffmpeg"),
                            LocalNotificationService *notifications = nullptr)
    {
        MainViewModelServices services = makeMediaRecognitionServices(ffmpeg);
        if (!notifications) {
            // Announced nowhere: a notification server on the shared bus belongs to another test.
            m_notifications = std::make_unique<LocalNotificationService>(
                std::make_unique<DesktopNotificationCenter>(QDBusConnection(QStringLiteral("voxlane-no-bus"))), m_clock);
            notifications = m_notifications.get();
        }
        services.notificationService = notifications;
        MainViewModel &model = launch(std::move(services));
        // Each wait is an EXPECT, so a time-out marks the test as failed, but the remaining steps
        // still run and the model is returned.
        EXPECT_TRUE(waitUntil([&] { return !model.account().isRestoringAuthentication(); }));
        selectSessionAndWait(model, session.id);
        EXPECT_TRUE(waitUntil([&] { return model.activeSession() && model.activeSession()->id == session.id; }));
        EXPECT_TRUE(waitUntil([&] { return model.usageBalance().creditBalance().has_value(); }));
        return model;
    }

    VoxlaneSession storedSession(const QUuid &id) const
    {
        // Reads the file rather than the model, so it shows what was really saved. If it does not
        // decode, the failure is recorded and a default session returned, which lets the test go
        // on.
        const auto decoded = decodeSession(readFileBytes(sessionsFolder() + u'/' + formatStoredUuid(id) + QStringLiteral("/session.json")));
        EXPECT_TRUE(decoded.ok());
        return decoded.ok() ? decoded.value() : VoxlaneSession();
    }

    QStringList workFiles() const
    {
        QStringList files;
        // Folders are listed too, so an empty one left behind shows up just as a file does.
        QDirIterator it(m_work.path(), QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(it.next());
        return files;
    }

    QList<QJsonObject> settlements() { return [&] {
        QList<QJsonObject> list;
        for (const QJsonValue &value : backend().state().value(QStringLiteral("settlements")).toArray())
            list.append(value.toObject());
        return list;
    }(); }

    // An unknown id gives an empty object, not a failure.
    QJsonObject reservation(const QString &id) { return backend().state().value(QStringLiteral("reservations")).toObject().value(id).toObject(); }

    std::unique_ptr<LocalNotificationService> m_notifications; // outlives the view model
};

} // namespace voxlane::test
