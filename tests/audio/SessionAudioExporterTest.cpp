/*
 * Checks how recorded session audio becomes M4A files, in three stages: laying recordings out on
 * one timeline, choosing file names, and writing real files that are then probed and decoded.
 * Small builders make recordings and runs; composeTimelineAudio turns them into pieces with a
 * path, a start and a length, and exportM4A renders such a composition, while exportSessionAudio
 * takes a whole request together with the store. The fixture keeps the session's audio and the
 * output folder below one temporary directory. Tones have to be written there before an export
 * reads them, and the output folder is listed afterwards to show that nothing but the expected
 * files is left.
 */
#include "MediaImportServiceFixtures.h"

#include "audio/SessionAudioExporter.h"
#include "model/SessionStore.h"
#include "model/StoredJson.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace voxlane {
namespace {

// The waveform path is derived from the audio path, so each segment gets its own. The duration is
// the nominal slot on the timeline and need not match the length of the file's audio; several
// tests make them differ on purpose.
AudioRecordingSegment segment(qint64 index, const QString &path, qint64 durationMilliseconds)
{
    AudioRecordingSegment s;
    s.index = index;
    s.relativePath = path;
    s.waveformRelativePath = path + QStringLiteral(".waveform");
    s.durationMilliseconds = durationMilliseconds;
    s.codec = QStringLiteral("aac-lc");
    return s;
}

// With no segments given, the recording stands for the single file at its own path, as b1.m4a does
// below. With segments, their paths and durations are what the timeline uses, so the tests may
// leave the recording's own path empty.
AudioRecording recording(const QUuid &inputID, const QString &path, qint64 durationMilliseconds,
                         QList<AudioRecordingSegment> segments = {})
{
    AudioRecording r;
    r.id = QUuid::createUuid();
    r.recognitionRunID = QUuid::createUuid();
    r.inputID = inputID;
    r.relativePath = path;
    r.durationMilliseconds = durationMilliseconds;
    r.segments = std::move(segments);
    r.codec = QStringLiteral("aac-lc");
    r.sampleRate = 16000;
    return r;
}

// Stands in for the store's path lookup, so the composition tests touch no files.
QString resolved(const QString &relativePath)
{
    return QStringLiteral("/session/") + relativePath;
}

// Runs are laid end to end by their nominal durations: 5000 + 60000 + 30000 gives starts at 0,
// 5000 and 65000 ms and a length of 95000 ms. A run counts in full even when the chosen input
// recorded nothing in it, so a3.m4a still starts at 65000 for input a alone.
TEST(SessionAudioExporterCompositionTest, PiecesFollowNominalDurationsWithinBackToBackRuns)
{
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
    // The segments of a1 are listed out of order to show that their index decides the sequence:
    // index 0 lasts 0 ms and gives no piece, index 1 covers 0 to 1000 ms and index 2 covers 1000
    // to 3000 ms. The recording zero.m4a is dropped for its zero length too.
    const QList<TimelineAudioRun> runs{
        {5000, {recording(a, QStringLiteral("a1.m4a"), 3000,
                          {segment(2, QStringLiteral("a1-0003.m4a"), 2000), segment(0, QStringLiteral("a1.m4a"), 0),
                           segment(1, QStringLiteral("a1-0002.m4a"), 1000)}),
                recording(b, QStringLiteral("b1.m4a"), 4000)}},
        {60000, {recording(b, QStringLiteral("b2.m4a"), 60000)}},
        {30000, {recording(a, QStringLiteral("a3.m4a"), 30000), recording(a, QStringLiteral("zero.m4a"), 0)}},
    };
    auto composed = composeTimelineAudio(runs, {a}, resolved);
    ASSERT_TRUE(composed.ok());
    const TimelineAudioComposition &onlyA = composed.value();
    EXPECT_EQ(onlyA.durationMilliseconds, 95000);
    EXPECT_EQ(onlyA.pieces, (QList<TimelineAudioPiece>{{QStringLiteral("/session/a1-0002.m4a"), 0, 1000},
                                                       {QStringLiteral("/session/a1-0003.m4a"), 1000, 2000},
                                                       {QStringLiteral("/session/a3.m4a"), 65000, 30000}}));

    // Adding b changes no start times. Its pieces join those of a run by run: b1.m4a starts at 0
    // beside a's segments and follows them in the list, and b2.m4a comes before a3.m4a because its
    // run is earlier.
    composed = composeTimelineAudio(runs, {a, b}, resolved);
    const TimelineAudioComposition &both = composed.value();
    ASSERT_EQ(both.pieces.size(), 5);
    EXPECT_EQ(both.pieces[2], (TimelineAudioPiece{QStringLiteral("/session/b1.m4a"), 0, 4000}));
    EXPECT_EQ(both.pieces[3], (TimelineAudioPiece{QStringLiteral("/session/b2.m4a"), 5000, 60000}));

    // Without a run there is nothing to place, and the result is an error rather than an empty
    // composition of length 0.
    composed = composeTimelineAudio({}, {a}, resolved);
    EXPECT_EQ(composed.error(), LiveAudioExportError::noRecording());
}

// Covers the text rules for names, the numbering of names already taken, and the stored spelling
// of the export modes.
TEST(SessionAudioExporterNamingTest, FileNamesAreSanitisedAndNumbered)
{
    struct Case
    {
        QString in, out;
    };
    // A slash, a colon and line breaks each become a hyphen, while a space inside the name stays,
    // hence the "- " in the first result. Outer blanks are trimmed, and a name with nothing left
    // falls back to a fixed word, so a file name is never empty.
    for (const Case &c : {Case{QStringLiteral("Q1/Q2: 会議"), QStringLiteral("Q1-Q2- 会議")},
                          Case{QStringLiteral("  a\nb\rc  "), QStringLiteral("a-b-c")},
                          Case{QStringLiteral("   "), QStringLiteral("チャンネル")},
                          Case{QString(), QStringLiteral("チャンネル")}})
        EXPECT_EQ(sanitizedExportFileName(c.in), c.out) << c.in.toStdString();

    QTemporaryDir folder;
    const QString name = QStringLiteral("会議-01-マイク.m4a");
    // Asking for a path does not reserve it: the first pass of the loop below gets the same
    // unnumbered name again, since no file has been made yet.
    EXPECT_EQ(uniqueExportPath(folder.path(), name), folder.filePath(name));
    for (const QString &expected : {name, QStringLiteral("会議-01-マイク-2.m4a"), QStringLiteral("会議-01-マイク-3.m4a")}) {
        const QString path = uniqueExportPath(folder.path(), name);
        EXPECT_EQ(path, folder.filePath(expected));
        // Opening for writing creates the file, which is what makes the name taken for the next
        // pass. Numbering starts at 2 and goes before the extension.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // The raw values are matched exactly, including case, so "Mixed" gives no mode instead of a
    // guess.
    EXPECT_EQ(rawValue(LiveAudioExportMode::separateChannels), QStringLiteral("separateChannels"));
    EXPECT_EQ(liveAudioExportModeFromRawValue(QStringLiteral("mixed")), LiveAudioExportMode::mixed);
    EXPECT_FALSE(liveAudioExportModeFromRawValue(QStringLiteral("Mixed")).has_value());
}

// Gives each test a fresh store and output folder. GoogleTest builds a new fixture object per
// test, so neither files nor the owner ID carry over from one test to the next.
class SessionAudioExporterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        // The store is an optional because its paths come from the temporary folder, which SetUp
        // checks first. The helpers below dereference it and so work only after this line.
        store.emplace(folder.filePath(QStringLiteral("SessionsV4")), folder.filePath(QStringLiteral("SessionsV3")), false);
        // The audio folder has to exist before tone() writes into it, and the output folder before
        // an export does.
        QDir().mkpath(sessionFolder() + QStringLiteral("/audio"));
        QDir().mkpath(folder.filePath(QStringLiteral("out")));
    }

    // Must name the same folder that the store resolves for ownerID, because the tones are written
    // through this path and read back through the store.
    QString sessionFolder() const { return store->rootDirectory() + u'/' + formatStoredUuid(ownerID); }
    // A 16 kHz mono AAC file with a tone, below the session's audio folder.
    QString tone(const QString &name, double seconds, int frequency = 440)
    {
        const QString relative = QStringLiteral("audio/") + name;
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value. The returned path is relative to the session folder, the form in which
        // recordings hold it.
        EXPECT_TRUE(test::makeToneAudio(QDir(sessionFolder()).filePath(relative), seconds, 16000, 1, frequency));
        return relative;
    }
    // Without a name this is the output folder itself, used both as the destination of per-input
    // exports and for listing what was written.
    QString out(const QString &name = {}) const { return folder.filePath(QStringLiteral("out/") + name); }

    // The destination is a file for a mixed export and a folder for separate channels. The fixed
    // title holds characters that are not kept in file names, so per-input exports show the
    // cleaned form "Q1-Q2- 会議".
    SessionAudioExportRequest request(LiveAudioExportMode mode, const QString &destination, QList<InputConfiguration> inputs,
                                      QList<TimelineAudioRun> runs) const
    {
        return {mode, destination, QStringLiteral("Q1/Q2: 会議"), ownerID, std::move(inputs), std::move(runs)};
    }

    static InputConfiguration input(const QString &label)
    {
        InputConfiguration in;
        in.id = QUuid::createUuid();
        in.label = label;
        in.colorHex = QStringLiteral("FF0000");
        return in;
    }

    // Declared before the store so that it is destroyed after it: members go in reverse order, and
    // the directory is removed only once the store is gone.
    QTemporaryDir folder;
    std::optional<SessionStore> store;
    const QUuid ownerID = QUuid::createUuid();
};

// Each piece keeps to its nominal slot whatever its file holds: a missing file leaves silence, a
// longer one is cut and a shorter one is followed by silence. Moving later audio to close a gap
// would break the timeline.
TEST_F(SessionAudioExporterTest, MissingSegmentIsSilenceAndRecordedAudioSitsInItsSlot)
{
    const QUuid inputID = QUuid::createUuid();
    // Slots in ms: s0 at 0 to 1000, the missing file at 1000 to 2000, long.m4a at 2000 to 3000,
    // and short.m4a from 3000 with audio up to 3800. The second run lasts until 5000, which gives
    // the 5.0 s expected of the file.
    const QList<TimelineAudioRun> runs{
        {3000, {recording(inputID, QString(), 3000,
                          {segment(0, tone(QStringLiteral("s0.m4a"), 1.0), 1000),
                           segment(1, QStringLiteral("audio/missing.m4a"), 1000),
                           segment(2, tone(QStringLiteral("long.m4a"), 1.5), 1000)})}},
        {2000, {recording(inputID, tone(QStringLiteral("short.m4a"), 0.8), 1000)}},
    };
    auto composed = composeTimelineAudio(runs, {inputID}, [&](const QString &p) { return store->audioFileURL(ownerID, p); });
    const QString target = out(QStringLiteral("mixed.m4a"));
    std::vector<double> progress;
    const LiveAudioExportStatus status = SessionAudioExporter().exportM4A(
        composed.value(), target, [&](double f) { progress.push_back(f); });
    ASSERT_TRUE(status.ok()) << status.error().description().toStdString();

    const QJsonObject stream = test::probeAudioStream(target);
    EXPECT_EQ(stream.value(QStringLiteral("codec_name")).toString(), QStringLiteral("aac"));
    EXPECT_TRUE(stream.value(QStringLiteral("format")).toObject().value(QStringLiteral("format_name")).toString().contains(QStringLiteral("mp4")));
    EXPECT_NEAR(stream.value(QStringLiteral("format")).toObject().value(QStringLiteral("duration")).toString().toDouble(), 5.0, 0.08);
    // back() needs at least one report, hence the fatal check first.
    ASSERT_FALSE(progress.empty());
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);

    const std::vector<std::int16_t> decoded = test::decodeWithFfmpeg(target);
    // The expected level is the RMS of a sine with a peak of 0.125, which is the peak divided by
    // the square root of 2, about 0.088.
    const double toneRms = 0.125 / std::sqrt(2.0);
    // At 16 kHz a millisecond is 16 samples, so 100 to 900 ms covers samples 1600 to 14400. The
    // windows stay 50 to 150 ms away from the slot edges, where lossy coding can smear a tone's
    // start or end.
    auto window = [&](int fromMs, int toMs) { return test::rmsOf(decoded, std::size_t(fromMs) * 16, std::size_t(toMs) * 16); };
    EXPECT_NEAR(window(100, 900), toneRms, 0.01);   // first segment
    EXPECT_LT(window(1150, 1850), 0.002);           // missing segment: silence
    EXPECT_NEAR(window(2150, 2900), toneRms, 0.01); // 1.5 s of audio, cut to its 1 s slot
    EXPECT_NEAR(window(3150, 3700), toneRms, 0.01); // second run at 3,000 ms: 800 ms of audio
    EXPECT_LT(window(3950, 4950), 0.002);           // ... then silence to the run's end
    EXPECT_EQ(test::filesBelow(out()), QStringList{QStringLiteral("mixed.m4a")});
}

// The number in a file name is the input's position in the request, not a count of files written:
// mic is 01 and app is 03, because the unused input between them keeps its place though it gets no
// file.
TEST_F(SessionAudioExporterTest, PerInputExportNamesFilesSkipsSilentInputsAndNumbersRepeats)
{
    const InputConfiguration mic = input(QStringLiteral("マイク")), app = input(QStringLiteral("App: Zoom")),
                             unused = input(QString());
    const QList<TimelineAudioRun> runs{{2000, {recording(mic.id, tone(QStringLiteral("mic.m4a"), 2.0), 2000),
                                               recording(app.id, tone(QStringLiteral("app.m4a"), 1.0, 660), 1000)}}};
    const SessionAudioExportRequest perInput =
        request(LiveAudioExportMode::separateChannels, out(), {mic, unused, app}, runs);
    // The same request runs three times into one folder. Earlier files are kept and the new ones
    // take -2 and -3, which leaves two inputs times three exports, or six files.
    for (const QString &suffix : {QString(), QStringLiteral("-2"), QStringLiteral("-3")}) {
        auto written = SessionAudioExporter().exportSessionAudio(perInput, *store);
        ASSERT_TRUE(written.ok());
        EXPECT_EQ(written.value(),
                  (QStringList{out(QStringLiteral("Q1-Q2- 会議-01-マイク%1.m4a").arg(suffix)),
                               out(QStringLiteral("Q1-Q2- 会議-03-App- Zoom%1.m4a").arg(suffix))}));
    }
    EXPECT_EQ(test::filesBelow(out()).size(), 6);
    const QJsonObject app3 = test::probeAudioStream(out(QStringLiteral("Q1-Q2- 会議-03-App- Zoom-3.m4a")));
    // The app recorded 1 s of a 2 s run, yet its file lasts 2 s. Files of separate inputs thus
    // share one length and line up when played together.
    EXPECT_NEAR(app3.value(QStringLiteral("duration")).toString().toDouble(), 2.0, 0.08);

    // Nothing recorded by any chosen input: no file at all.
    const SessionAudioExportRequest silent = request(LiveAudioExportMode::separateChannels, out(), {unused}, runs);
    // Here the runs hold recordings, but none of the chosen input, and the error is the same as
    // for no runs at all. The count of six afterwards shows that no empty file was made.
    EXPECT_EQ(SessionAudioExporter().exportSessionAudio(silent, *store).error(),
              LiveAudioExportError::noRecording());
    EXPECT_EQ(test::filesBelow(out()).size(), 6);
}

// A mixed export writes to exactly the path it was given and replaces what is there, unlike the
// numbered per-input files. Success, a failed read and a cancellation run in turn against the same
// target, so each later step relies on the file the first one wrote.
TEST_F(SessionAudioExporterTest, MixedExportReplacesATargetOnlyWhenComplete)
{
    const InputConfiguration first = input(QStringLiteral("1")), second = input(QStringLiteral("2"));
    const QList<TimelineAudioRun> runs{{1500, {recording(first.id, tone(QStringLiteral("one.m4a"), 1.5), 1500),
                                               recording(second.id, tone(QStringLiteral("two.m4a"), 1.5), 1500)}}};
    const QString target = out(QStringLiteral("session.m4a"));
    {
        // The inner scope closes the file before the export has to replace it.
        QFile existing(target);
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
        existing.write("older export");
    }
    auto written = SessionAudioExporter().exportSessionAudio(request(LiveAudioExportMode::mixed, target, {first, second}, runs), *store);
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(written.value(), QStringList{target});
    // Two equal tones in phase: the mix has twice the amplitude.
    const std::vector<std::int16_t> decoded = test::decodeWithFfmpeg(target);
    // Samples 3200 to 20000 are 200 to 1250 ms, well inside the 1.5 s tones. The expected level is
    // about 0.177, twice that of one tone, so the mix adds its inputs and does not average them.
    EXPECT_NEAR(test::rmsOf(decoded, 3200, 20000), 2 * 0.125 / std::sqrt(2.0), 0.02);
    EXPECT_EQ(test::filesBelow(out()), QStringList{QStringLiteral("session.m4a")});

    // A recorded file that exists but cannot be read fails the export; the earlier file stays
    // whole and no temporary file is left.
    const QByteArray before = [&] { QFile f(target); f.open(QIODevice::ReadOnly); return f.readAll(); }();
    {
        // Unlike a file that is absent, which counts as silence, this one exists with 1024 bytes
        // that are not audio, so the export has to fail.
        QFile broken(QDir(sessionFolder()).filePath(QStringLiteral("audio/broken.m4a")));
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        broken.write(QByteArray("not audio at all").repeated(64));
    }
    const QList<TimelineAudioRun> brokenRuns{{1500, {recording(first.id, QStringLiteral("audio/broken.m4a"), 1500)}}};
    auto failed = SessionAudioExporter().exportSessionAudio(request(LiveAudioExportMode::mixed, target, {first}, brokenRuns), *store);
    ASSERT_TRUE(!failed.ok());
    EXPECT_EQ(failed.error().kind, LiveAudioExportError::Kind::ExportFailed);
    EXPECT_TRUE(failed.error().description().startsWith(QStringLiteral("音声を書き出せませんでした: ")));
    const QByteArray after = [&] { QFile f(target); f.open(QIODevice::ReadOnly); return f.readAll(); }();
    // Comparing the bytes, not just the existence of the file, shows that the failed export never
    // wrote into the target.
    EXPECT_EQ(after, before);
    EXPECT_EQ(test::filesBelow(out()), QStringList{QStringLiteral("session.m4a")});

    // Cancelled half-way: the same.
    std::stop_source stop;
    // A minute of audio leaves plenty of work after the first report above 0.2, so the stop
    // request arrives while the export is still running.
    const QList<TimelineAudioRun> longRuns{{60000, {recording(first.id, tone(QStringLiteral("minute.m4a"), 60.0), 60000)}}};
    auto cancelled = SessionAudioExporter().exportSessionAudio(
        request(LiveAudioExportMode::mixed, target, {first}, longRuns), *store,
        [&](double fraction) { if (fraction > 0.2) stop.request_stop(); }, stop.get_token());
    EXPECT_EQ(cancelled.error(), LiveAudioExportError::cancelled());
    const QByteArray afterCancel = [&] { QFile f(target); f.open(QIODevice::ReadOnly); return f.readAll(); }();
    EXPECT_EQ(afterCancel, before);
    EXPECT_EQ(test::filesBelow(out()), QStringList{QStringLiteral("session.m4a")});
}

// An export holds every frame of the session's length: its index states exactly the frames of
// that length at the export's rate (its recordings' highest), a reader decodes those and no more
// than the rest of the encoder's last frame, and the audio reaches the very end.
TEST_F(SessionAudioExporterTest, AnExportHoldsEveryFrameOfItsLength)
{
    struct Case
    {
        const char *name;
        int rate;
        int channels;
        QList<qint64> segmentMilliseconds; // one recording in these segments
    };
    // Lengths that do not fall on whole frames are rounded down: 1237 ms at 44.1 kHz is 54551.7
    // frames, so 54551 are expected. 65 ms at 16 kHz is 1040 frames, 16 more than one AAC frame of
    // 1024, which forces a second, mostly unused one.
    const Case cases[] = {
        {"48 kHz stereo", 48000, 2, {3541}},
        {"44.1 kHz mono, between two frames at every millisecond", 44100, 1, {1237}},
        {"44.1 kHz stereo, two segments", 44100, 2, {1000, 2049}},
        {"16 kHz mono, just past an encoder frame", 16000, 1, {65}},
        {"22.05 kHz mono", 22050, 1, {2311}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QUuid inputID = QUuid::createUuid();
        QList<AudioRecordingSegment> segments;
        qint64 total = 0;
        for (qsizetype i = 0; i < c.segmentMilliseconds.size(); ++i) {
            // Both 44.1 kHz cases use the same names, so the later one replaces the earlier one's
            // first segment and its target.
            const QString relative = QStringLiteral("audio/%1-%2.m4a").arg(c.rate).arg(i);
            // Longer than its slot, which the export cuts it to.
            ASSERT_TRUE(test::makeToneAudio(QDir(sessionFolder()).filePath(relative),
                                            double(c.segmentMilliseconds[i]) / 1000.0 + 0.5, c.rate, c.channels));
            segments.append(segment(i, relative, c.segmentMilliseconds[i]));
            total += c.segmentMilliseconds[i];
        }
        // The recording() helper states 16000 Hz in every case, yet the output must have the
        // case's own rate, so the stated value is not what decides it.
        const QList<TimelineAudioRun> runs{{total, {recording(inputID, QString(), total, segments)}}};
        auto composed = composeTimelineAudio(runs, {inputID}, [&](const QString &p) { return store->audioFileURL(ownerID, p); });
        ASSERT_TRUE(composed.ok());
        const QString target = out(QStringLiteral("%1.m4a").arg(c.rate));
        const LiveAudioExportStatus status = SessionAudioExporter().exportM4A(composed.value(), target, {});
        ASSERT_TRUE(status.ok()) << status.error().description().toStdString();

        // Multiplying before dividing keeps the part below a second; the integer division then
        // drops any fraction of a frame.
        const std::int64_t frames = total * c.rate / 1000;
        const QJsonObject stream = test::probeAudioStream(target);
        EXPECT_EQ(stream.value(QStringLiteral("sample_rate")).toString().toInt(), c.rate);
        // duration_ts counts ticks of the stream's time base, so this also requires one tick per
        // audio frame.
        EXPECT_EQ(stream.value(QStringLiteral("duration_ts")).toInteger(), frames);
        // Decoded to one channel at the file's own rate, so that the sample count is a frame count
        // for the stereo cases too.
        const std::vector<std::int16_t> decoded = test::decodeWithFfmpeg(target, c.rate, 1);
        EXPECT_GE(std::int64_t(decoded.size()), frames);
        // An AAC frame carries 1024 samples, so padding of a whole frame or more would mean a
        // needless extra one. For 1040 frames, two AAC frames hold 2048, which is 1008 over and
        // within the limit.
        EXPECT_LT(std::int64_t(decoded.size()), frames + 1024);
        // The tone, not silence, in the last 5 ms of the length.
        EXPECT_GT(test::rmsOf(decoded, std::size_t(frames - c.rate / 200), std::size_t(frames)), 0.05);
    }
}

} // namespace
} // namespace voxlane
