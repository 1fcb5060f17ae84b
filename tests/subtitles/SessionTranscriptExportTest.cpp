/*
 * Checks how a session is prepared for export: its runs and recordings are put on one timeline,
 * stored preferences and the session's role become subtitle settings, and some exports are refused
 * with a message. The helpers build runs and recordings whose start is given in minutes after one
 * shared moment, so a test sets their order through these minutes alone. Each test changes one
 * session step by step, so later checks rest on the fields set before them.
 */
#include "subtitles/SessionTranscriptExport.h"

#include "ExportTestItems.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace voxlane;
using namespace voxlane::TranscriptExport;
using namespace Qt::StringLiterals;
using voxlane::test::makeItem;

namespace {

// A recording belongs to a run only through the run's ID. Its own ID is random, so the tests read
// it back from the session when they compare.
AudioRecording recording(const QUuid &run, qint64 durationMilliseconds, int minutesAfterStart,
                         const QString &role = QString(liveChannelRecordingRole))
{
    AudioRecording r;
    r.id = QUuid::createUuid();
    r.recognitionRunID = run;
    r.inputID = QUuid::createUuid();
    r.recognitionStartedAt = test::recognitionStart().addSecs(minutesAfterStart * 60);
    r.durationMilliseconds = durationMilliseconds;
    r.role = role;
    return r;
}

RecognitionRun realtimeRun(const QUuid &id, int minutesAfterStart, RecognitionRunMode mode = RecognitionRunMode::realtime)
{
    RecognitionRun run;
    run.id = id;
    run.mode = mode;
    run.startedAt = test::recognitionStart().addSecs(minutesAfterStart * 60);
    return run;
}

} // namespace

// Six run IDs go in, out of order, and four come out. The silent run has only a recording of
// length 0 and the unrecorded run has none, so neither takes a place on the timeline.
TEST(SessionTranscriptExport, LiveRunsFollowTheirStartAndLastAsLongAsTheirLongestRecording)
{
    const QUuid early = QUuid::createUuid(), late = QUuid::createUuid(), lost = QUuid::createUuid(),
                silent = QUuid::createUuid(), file = QUuid::createUuid(), unrecorded = QUuid::createUuid();
    VoxlaneSession session;
    session.recognitionRuns = {realtimeRun(late, 60), realtimeRun(unrecorded, 5), realtimeRun(early, 0),
                               realtimeRun(silent, 30), realtimeRun(file, 1, RecognitionRunMode::mediaFile)};
    // The media file's run is not a realtime run, and the lost recording's run is not in the
    // session at all; both are known only from their recordings. The last recording belongs to the
    // late run but has another role, so it must not appear among that run's recordings.
    session.recordings = {recording(late, 3000, 60),  recording(early, 4000, 0), recording(early, 5000, 0),
                          recording(lost, 700, 90),   recording(silent, 0, 30),  recording(file, 9000, 1),
                          recording(late, 100, 60, u"importedMediaAudio"_s)};
    const QList<TranscriptExportTimelineRun> runs = exportTimelineRuns(session);
    ASSERT_EQ(runs.size(), 4);
    // Realtime runs by start, then runs known only from recordings by their earliest recording.
    EXPECT_EQ(runs[0].id, early);
    // The longer of the two recordings, 4000 and 5000, counts, not their sum.
    EXPECT_EQ(runs[0].durationMilliseconds, 5000);
    EXPECT_EQ(runs[0].recordingIDs, (QSet<QUuid>{session.recordings[1].id, session.recordings[2].id}));
    EXPECT_EQ(runs[1].id, late);
    EXPECT_EQ(runs[1].recordingIDs, QSet<QUuid>{session.recordings[0].id});
    // The file's recording starts at minute 1, well before the late run at minute 60, yet it
    // follows because realtime runs are placed first.
    EXPECT_EQ(runs[2].id, file);
    EXPECT_EQ(runs[3].id, lost);

    // A live item of the late run lands after the early run.
    session.sessionType = VoxlaneSessionType::live;
    TranscriptItem item = makeItem(u"後半"_s, 100, 200);
    item.recognitionRunID = late;
    session.transcripts = {item};
    // The early run takes up 5000 ms, so the item at 100 ms within the late run lands at 5000 +
    // 100 = 5100.
    EXPECT_EQ(timelineTranscripts(session)[0].startMilliseconds, 5100);
    session.sessionType = VoxlaneSessionType::media;
    // In a media session the same item keeps its own time, whatever the runs are.
    EXPECT_EQ(timelineTranscripts(session)[0].startMilliseconds, 100);
}

TEST(SessionTranscriptExport, SettingsComeFromTheStoredChoicesAndTheSessionRole)
{
    SubtitleExportPreferences preferences;
    preferences.charactersPerLine = 0;
    VoxlaneSession session;
    SubtitleExportSettings settings = sessionSubtitleSettings(session, preferences);
    // A stored width of 0 is raised to 1, so a line has room for at least one character.
    EXPECT_EQ(settings.charactersPerLine, 1);
    EXPECT_FALSE(settings.targetLanguageCode.has_value());
    EXPECT_FALSE(settings.splitsTranslationBlocks);
    EXPECT_FALSE(settings.preservesCueBoundaries);

    session.sessionRole = VoxlaneSessionRole::translation;
    session.translationMetadata = TranslationSessionMetadata();
    session.translationMetadata->targetLanguageCode = u"zh-Hant"_s;
    settings = sessionSubtitleSettings(session, preferences);
    EXPECT_EQ(settings.targetLanguageCode, u"zh-Hant"_s);
    EXPECT_TRUE(settings.splitsTranslationBlocks);

    // The translation metadata is still set here; changing the role is enough to make the cue
    // boundaries be kept.
    session.sessionRole = VoxlaneSessionRole::subtitle;
    EXPECT_TRUE(sessionSubtitleSettings(session, preferences).preservesCueBoundaries);
}

TEST(SessionTranscriptExport, RefusalsCarryTheirMessages)
{
    VoxlaneSession session;
    session.sessionType = VoxlaneSessionType::live;
    SessionExportResult result = exportSession(session, TranscriptExportFormat::csv, {});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), SessionExportFailure::noTranscripts);
    EXPECT_EQ(failureText(result.error()), u"書き出す認識結果がありません。"_s);

    // There is an item now, but it holds only a blank, which is a different refusal from having no
    // items.
    session.transcripts = {makeItem(u" "_s, 0, 100)};
    result = exportSession(session, TranscriptExportFormat::plainText, {});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), SessionExportFailure::nothingToWrite);
    EXPECT_EQ(failureText(result.error()), u"書き出せる文字がありません。"_s);

    session.transcripts = {makeItem(u"こんにちは"_s, 0, 100)};
    // The same live session may be written as plain text but not as subtitles until its role
    // becomes translation.
    const SessionExportResult refused = exportSession(session, TranscriptExportFormat::srt, {});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), SessionExportFailure::subtitlesNotOffered);
    EXPECT_TRUE(exportSession(session, TranscriptExportFormat::plainText, {}).ok());
    session.sessionRole = VoxlaneSessionRole::translation;
    EXPECT_TRUE(offersSubtitleFormats(session));
    EXPECT_TRUE(exportSession(session, TranscriptExportFormat::sbv, {}).ok());
    // The text is the last CSV field, in quotes, and the last row ends with CRLF as well.
    EXPECT_TRUE(exportSession(session, TranscriptExportFormat::csv, {}).value().endsWith(u"\"こんにちは\"\r\n"_s));
}
