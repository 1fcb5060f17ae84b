// Recordings are the user's alone from their first byte, wherever the umask would let others read
// them: every file a live run (its segments, the fallback WAV, the waveforms), a media import, an
// audio export and a recovery create is 0600 while it is written and once it is finished.

#include "audio/AudioTrackRecorder.h"
#include "audio/MediaImportService.h"
#include "audio/RecordingRecovery.h"
#include "audio/SessionAudioExporter.h"
#include "model/SessionStore.h"
#include "model/StoredJson.h"
#include "platform/AacFileWriter.h"

#include "EventLoopWait.h"
#include "MediaImportServiceFixtures.h"
#include "TestFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <mutex>
#include <numbers>

using namespace voxlane;

namespace {

const QString kPrivateRun = QStringLiteral("2C4E6A8B-1D3F-4B5C-9E7A-0B2D4F6A8C1E");
const QString kPrivateInput = QStringLiteral("7B9D1F3A-5C7E-4A2B-8D6F-1A3C5E7B9D2F");

// The process creates files as a umask of 022 lets it (0644), as on a common desktop.
class OpenUmask
{
public:
    OpenUmask() : m_previous(::umask(022)) {}
    ~OpenUmask() { ::umask(m_previous); }

private:
    mode_t m_previous;
};

int privateModeOf(const QString &path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
}

// Every file below the folder with its mode, "name 0600". A recording's segment finisher renames
// files while the folder is listed (a segment's ".whole" rewrite over its partial file, the partial
// file to its final name): a file gone between being listed and being looked at is left out, as it
// is no longer there for anyone to read; its inode, mode and all, is under its new name.
QStringList fileModes(const QString &folder)
{
    QStringList modes;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat status {};
        const bool found = ::lstat(QFile::encodeName(path).constData(), &status) == 0;
        if (!found && errno == ENOENT)
            continue;
        const int mode = found ? int(status.st_mode & 07777) : -1;
        modes.append(QStringLiteral("%1 %2").arg(QDir(folder).relativeFilePath(path)).arg(mode, 4, 8, QLatin1Char('0')));
    }
    modes.sort();
    return modes;
}

// The listing as it would be with every file 0600, and the listing itself, as text to compare.
std::string allPrivate(const QStringList &modes)
{
    QStringList expected;
    for (const QString &entry : modes)
        expected.append(entry.left(entry.lastIndexOf(u' ')) + QStringLiteral(" 0600"));
    return expected.join(u'\n').toStdString();
}
std::string text(const QStringList &modes)
{
    return modes.join(u'\n').toStdString();
}

float toneAt(std::int64_t frame, int rate)
{
    return float(0.3 * std::sin(2 * std::numbers::pi * 330.0 * double(frame) / rate));
}

AudioTrackRecorder::Options liveOptions(const QString &folder)
{
    AudioTrackRecorder::Options options;
    options.recordingID = QUuid::createUuid();
    const QString base = QStringLiteral("audio/%1/%2").arg(kPrivateRun, kPrivateInput);
    options.compressedBase = AudioRecordingLocation::inFolder(folder, base + QStringLiteral(".m4a"));
    options.fallbackBase = AudioRecordingLocation::inFolder(folder, base + QStringLiteral(".wav"));
    options.waveformBase = AudioRecordingLocation::inFolder(folder, base + QStringLiteral(".waveform"));
    options.nativeFormat = AudioFormat::float32(48000, 1);
    options.segmentationPolicy = {1000, 1000, 1500};
    QDir().mkpath(QFileInfo(options.compressedBase.finalPath).path());
    return options;
}

// 2.5 s in the 10 ms buffers of a capture device: three segments, two of them finished on the
// segment finisher's thread. `whileWriting` sees the folder while the third segment is written.
std::optional<AudioTrackRecordingResult> recordLive(AudioTrackRecorder::Options options,
                                                    const std::function<void()> &whileWriting = {})
{
    auto recorder = AudioTrackRecorder::create(std::move(options));
    EXPECT_TRUE(recorder) << recorder.error().description().toStdString();
    if (!recorder)
        return std::nullopt;
    const AudioFormat format = AudioFormat::float32(48000, 1);
    std::int64_t frame = 0;
    for (int block = 0; block < 250; ++block) {
        PcmBuffer buffer = PcmBuffer::make(format, 480);
        buffer.setFrameLength(480);
        for (int i = 0; i < 480; ++i, ++frame)
            buffer.channel<float>(0)[i] = toneAt(frame, 48000);
        (*recorder)->append(buffer, 0.5);
        if (block == 230 && whileWriting) {
            EXPECT_TRUE(test::waitUntil([&] { return (*recorder)->queuedFrameCount() == 0; }));
            whileWriting();
        }
    }
    auto result = (*recorder)->finish();
    EXPECT_TRUE(result) << result.error().description().toStdString();
    return result ? std::optional(std::move(result).value()) : std::nullopt;
}

} // namespace

TEST(PrivateRecordingFiles, EveryFileOfARecordingIsTheUsersAloneFromItsFirstByte)
{
    OpenUmask umask;

    // A live run: segments rolled over and finished (the AAC files rewritten whole), waveforms,
    // and what the folder holds while the last segment is still being written.
    QTemporaryDir live;
    QStringList whileRecording;
    ASSERT_TRUE(recordLive(liveOptions(live.path()), [&] { whileRecording = fileModes(live.path()); }));
    EXPECT_TRUE(whileRecording.join(u'\n').contains(QStringLiteral(".partial.m4a")));
    EXPECT_EQ(text(whileRecording), allPrivate(whileRecording));
    const QStringList liveFiles = fileModes(live.path());
    EXPECT_EQ(liveFiles.size(), 6) << liveFiles.join(u'\n').toStdString();
    EXPECT_EQ(text(liveFiles), allPrivate(liveFiles));

    // A live run whose AAC file cannot be made: the WAV it falls back to.
    QTemporaryDir fallback;
    AudioTrackRecorder::Options fallbackOptions = liveOptions(fallback.path());
    fallbackOptions.segmentationPolicy = {};
    ASSERT_TRUE(QDir().mkpath(fallbackOptions.compressedBase.partialPath)); // a folder where the file would go
    ASSERT_TRUE(recordLive(fallbackOptions));
    ASSERT_TRUE(QDir().rmdir(fallbackOptions.compressedBase.partialPath));
    const QStringList fallbackFiles = fileModes(fallback.path());
    EXPECT_TRUE(fallbackFiles.join(u'\n').contains(QStringLiteral(".wav"))) << fallbackFiles.join(u'\n').toStdString();
    EXPECT_EQ(text(fallbackFiles), allPrivate(fallbackFiles));

    // A media import into a store.
    QTemporaryDir imported;
    const QString media = imported.filePath(QStringLiteral("media/talk.wav"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(media).path()));
    ASSERT_TRUE(test::makeToneAudio(media, 1.5, 44100, 2));
    SessionStore store(imported.filePath(QStringLiteral("SessionsV4")), imported.filePath(QStringLiteral("SessionsV3")), false);
    const auto outcome = MediaImportService().importMedia(media, store, QUuid::createUuid(), QUuid::createUuid(),
                                                          QDateTime::currentDateTimeUtc(), [](double) {}, {});
    ASSERT_TRUE(outcome.ok()) << outcome.error().description().toStdString();
    const QStringList importFiles = fileModes(store.rootDirectory());
    EXPECT_EQ(importFiles.size(), 2) << importFiles.join(u'\n').toStdString();
    EXPECT_EQ(text(importFiles), allPrivate(importFiles));

    // An export of the live recording, and the file it replaces.
    QTemporaryDir exported;
    const QString target = exported.filePath(QStringLiteral("meeting.m4a"));
    ASSERT_TRUE(test::writeFileBytes(target, "an earlier export"));
    ASSERT_EQ(privateModeOf(target), 0644);
    TimelineAudioComposition composition;
    composition.durationMilliseconds = 1000;
    composition.pieces = {{live.filePath(QStringLiteral("audio/%1/%2.m4a").arg(kPrivateRun, kPrivateInput)), 0, 1000}};
    const LiveAudioExportStatus status = SessionAudioExporter().exportM4A(composition, target);
    ASSERT_TRUE(status.ok()) << status.error().description().toStdString();
    EXPECT_EQ(text(fileModes(exported.path())), "meeting.m4a 0600");

    // A recovery of a killed recorder's file.
    QTemporaryDir recovered;
    const QString partial = recovered.filePath(QStringLiteral("audio/%1/%2.partial.m4a").arg(kPrivateRun, kPrivateInput));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(partial).path()));
    {
        auto writer = AacFileWriter::open(partial, {ConverterStreamFormat::Sample::Float32, 48000, 1, false}, 128000,
                                          AacFileWriter::Layout::fragmented);
        ASSERT_TRUE(writer) << writer.error().toStdString();
        std::vector<float> block(960);
        for (int i = 0; i < 60; ++i) {
            for (std::size_t j = 0; j < block.size(); ++j)
                block[j] = toneAt(std::int64_t(i) * 960 + std::int64_t(j), 48000);
            const std::uint8_t *planes[1] = {reinterpret_cast<const std::uint8_t *>(block.data())};
            ASSERT_TRUE((*writer)->write(planes, 960));
        }
    } // killed: never finished
    EXPECT_EQ(privateModeOf(partial), 0600);
    AudioRecording listed;
    listed.id = QUuid::createUuid();
    listed.recognitionRunID = QUuid::fromString(kPrivateRun);
    listed.inputID = QUuid::fromString(kPrivateInput);
    listed.relativePath = QStringLiteral("audio/%1/%2.m4a").arg(kPrivateRun, kPrivateInput);
    listed.waveformRelativePath = QStringLiteral("audio/%1/%2.waveform").arg(kPrivateRun, kPrivateInput);
    listed.codec = QString(aacLcCodec);
    listed.sampleRate = 48000;
    listed.bitRate = 128000;
    VoxlaneSession session;
    session.id = QUuid::createUuid();
    session.recordings = {listed};
    ASSERT_EQ(RecordingRecovery::recoverSession(recovered.path(), session, QDateTime::currentDateTimeUtc().addSecs(60)).size(), 1);
    const QStringList recoveredFiles = fileModes(recovered.path());
    EXPECT_EQ(recoveredFiles.size(), 2) << recoveredFiles.join(u'\n').toStdString();
    EXPECT_EQ(text(recoveredFiles), allPrivate(recoveredFiles));
}
