// A session folder that trades places with a link to an outside folder while its recordings are
// written, rolled over, finished or recovered: what is created, written, renamed and removed is in
// the session's own folder, never through the link, and the outside folder, laid out as a session
// with recordings of its own, is left exactly as it was.

#include "audio/AudioTrackRecorder.h"
#include "audio/RecordingRecovery.h"
#include "model/StoredJson.h"
#include "platform/AacFileWriter.h"

#include "TestFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace voxlane;

namespace recording_swapped_folder {
namespace {

constexpr int kRate = 48000;
const QString kRun = QStringLiteral("0B5A4C1E-2F3D-4E6A-8B7C-9D0E1F2A3B4C");
const QString kInput = QStringLiteral("6E7F8A9B-0C1D-4E2F-A3B4-C5D6E7F8A9B0");
const QString kStrayInput = QStringLiteral("7A8B9C0D-1E2F-4A3B-8C4D-5E6F7A8B9C0D");

QString partialRelative(const QString &input) { return QStringLiteral("audio/%1/%2.partial.m4a").arg(kRun, input); }

// A fragmented AAC file as a killed recorder leaves it: a second of tone, never finished.
QByteArray unfinishedRecording(const QString &path)
{
    auto opened = AacFileWriter::open(path, {ConverterStreamFormat::Sample::Float32, kRate, 2, false}, 192000,
                                      AacFileWriter::Layout::fragmented);
    EXPECT_TRUE(opened);
    if (!opened)
        return {};
    std::unique_ptr<AacFileWriter> writer = std::move(opened).value();
    std::vector<float> samples(std::size_t(kRate / 10) * 2);
    for (int block = 0; block < 10; ++block) {
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = float(0.3 * std::sin(double(i) * 0.05));
        const std::uint8_t *planes[1] = {reinterpret_cast<const std::uint8_t *>(samples.data())};
        EXPECT_TRUE(writer->write(planes, kRate / 10));
    }
    const QByteArray bytes = test::readFileBytes(path);
    writer.reset(); // abandons: the bytes above are what the disk held
    return bytes;
}

// Every file below the folder with its bytes.
QMap<QString, QByteArray> contentsBelow(const QString &folder)
{
    QMap<QString, QByteArray> contents;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        contents.insert(QDir(folder).relativeFilePath(path), test::readFileBytes(path));
    }
    return contents;
}

// Trades the folder's name with the link's as fast as the system lets them while it lives.
class SessionFolderSwapper
{
public:
    SessionFolderSwapper(const QByteArray &folder, const QByteArray &link)
        : m_thread([this, folder, link] {
              while (!m_stop.load()) {
                  if (::renameat2(AT_FDCWD, folder.constData(), AT_FDCWD, link.constData(), RENAME_EXCHANGE) == 0)
                      m_swaps.fetch_add(1);
              }
          })
    {
    }
    // Stops and returns the swaps made.
    int stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_swaps.load();
    }
    ~SessionFolderSwapper() { stop(); }

private:
    std::atomic<bool> m_stop = false;
    std::atomic<int> m_swaps = 0;
    std::thread m_thread;
};

// 2.5 s of a 48 kHz capture in 10 ms buffers, in one-second segments: two roll-overs finished on
// the segment finisher's thread, the last segment finished by finish. The recorder may be refused
// its folder while the folder's name is a link: it is asked again, a few hundred times at most.
// Whether a recording was made and finished.
bool recordLiveBesideSwaps(const QString &sessionFolder, bool aacBlocked)
{
    AudioTrackRecorder::Options options;
    options.recordingID = QUuid::createUuid();
    const QString base = QStringLiteral("audio/%1/%2").arg(kRun, kInput);
    options.compressedBase = AudioRecordingLocation::inFolder(sessionFolder, base + QStringLiteral(".m4a"));
    options.fallbackBase = AudioRecordingLocation::inFolder(sessionFolder, base + QStringLiteral(".wav"));
    options.waveformBase = AudioRecordingLocation::inFolder(sessionFolder, base + QStringLiteral(".waveform"));
    options.nativeFormat = AudioFormat::float32(kRate, 1);
    options.segmentationPolicy = {1000, 1000, 1500};
    options.waveformBlockMilliseconds = 100;
    std::unique_ptr<AudioTrackRecorder> recorder;
    for (int attempt = 0; attempt < 500 && !recorder; ++attempt) {
        if (auto created = AudioTrackRecorder::create(options))
            recorder = std::move(created).value();
    }
    if (!recorder)
        return false;
    EXPECT_EQ(recorder->codec().toStdString(), QString(aacBlocked ? linearPcmCodec : aacLcCodec).toStdString());
    const AudioFormat format = AudioFormat::float32(kRate, 1);
    std::int64_t frame = 0;
    for (int block = 0; block < 250; ++block) {
        PcmBuffer buffer = PcmBuffer::make(format, 480);
        buffer.setFrameLength(480);
        for (int i = 0; i < 480; ++i, ++frame)
            buffer.channel<float>(0)[i] = float(0.3 * std::sin(double(frame) * 0.05));
        recorder->append(buffer, 0.5);
    }
    const auto finished = recorder->finish();
    if (!finished)
        return false;
    EXPECT_EQ(finished->segments.size(), 3);
    return true;
}

} // namespace
} // namespace recording_swapped_folder

using namespace recording_swapped_folder;

TEST(RecordingSwappedFolder, NothingIsCreatedWrittenRenamedOrRemovedThroughALinkSwappedInForTheSessionFolder)
{
    enum class Case { recovering, recordingLive, recordingLiveInItsFallback };
    for (const Case when : {Case::recovering, Case::recordingLive, Case::recordingLiveInItsFallback}) {
        SCOPED_TRACE(when == Case::recovering      ? "recovering"
                     : when == Case::recordingLive ? "recording live, rolling over and finishing"
                                                   : "recording live into the fallback WAV file");
        QTemporaryDir dir;
        const QByteArray unfinished = unfinishedRecording(dir.filePath(QStringLiteral("unfinished.m4a")));
        ASSERT_FALSE(unfinished.isEmpty());
        // The outside folder looks like a session with a listed recording and a stray partial
        // file (all a recovery through it would finish, rename or remove), and a finished
        // recording under the names a live recording writes.
        const QString outside = dir.filePath(QStringLiteral("outside"));
        for (const QString &input : {kInput, kStrayInput})
            ASSERT_TRUE(test::writeFileBytes(outside + u'/' + partialRelative(input), unfinished));
        for (const QString &name : {QStringLiteral("%1.m4a"), QStringLiteral("%1.waveform"), QStringLiteral("%1-0002.m4a")})
            ASSERT_TRUE(test::writeFileBytes(outside + QStringLiteral("/audio/%1/").arg(kRun) + name.arg(kInput), "outside"));
        const QMap<QString, QByteArray> outsideBefore = contentsBelow(outside);

        AudioRecording recording;
        recording.id = QUuid::fromString(QStringLiteral("{11111111-2222-4333-8444-555555555555}"));
        recording.recognitionRunID = QUuid::fromString(kRun);
        recording.inputID = QUuid::fromString(kInput);
        recording.relativePath = QStringLiteral("audio/%1/%2.m4a").arg(kRun, kInput);
        recording.codec = QString(aacLcCodec);
        recording.sampleRate = kRate;
        recording.bitRate = 192000;
        VoxlaneSession session;
        session.id = QUuid::createUuid();
        session.recordings = {recording};

        const QString folder = dir.filePath(formatStoredUuid(session.id));
        const QString swapLink = dir.filePath(QStringLiteral("swap-link"));
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(swapLink).constData()), 0);
        const QByteArray folderName = QFile::encodeName(folder);
        const QByteArray linkName = QFile::encodeName(swapLink);
        // The session's own folder, wherever its name is while they trade places.
        const int realFolder = ::open(folderName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ASSERT_GE(realFolder, 0);
        const QString realPath = QStringLiteral("/proc/self/fd/%1").arg(realFolder);

        const int rounds = when == Case::recovering ? 30 : 12;
        int doneRounds = 0;
        int swapped = 0;
        for (int round = 0; round < rounds; ++round) {
            QDir(realPath + QStringLiteral("/audio")).removeRecursively();
            if (when == Case::recovering) {
                // An interrupted recording and a stray partial file in the session's own folder.
                for (const QString &input : {kInput, kStrayInput})
                    ASSERT_TRUE(test::writeFileBytes(realPath + u'/' + partialRelative(input), unfinished));
            } else {
                ASSERT_TRUE(QDir().mkpath(realPath + QStringLiteral("/audio/") + kRun));
                // A folder where the AAC file would go: the recorder falls back to a WAV file.
                if (when == Case::recordingLiveInItsFallback) {
                    ASSERT_TRUE(QDir().mkpath(realPath + u'/' + partialRelative(kInput)));
                }
            }
            SessionFolderSwapper swapper(folderName, linkName);
            if (when == Case::recovering) {
                const QDateTime leftBefore = QDateTime::currentDateTimeUtc().addSecs(60);
                if (RecordingRecovery::needsRecovery(folder, leftBefore)
                    && !RecordingRecovery::recoverSession(folder, session, leftBefore).isEmpty())
                    ++doneRounds; // in the session's own folder, or refused
            } else if (recordLiveBesideSwaps(folder, when == Case::recordingLiveInItsFallback)) {
                ++doneRounds;
            }
            swapped += swapper.stop();
            if (QFileInfo(folder).isSymLink()) { // put back
                ASSERT_EQ(::renameat2(AT_FDCWD, folderName.constData(), AT_FDCWD, linkName.constData(), RENAME_EXCHANGE), 0);
            }
        }
        ::close(realFolder);
        EXPECT_GT(swapped, rounds);
        // The work was done where it could be: the swapping did not simply stop it every time.
        EXPECT_GT(doneRounds, 0);
        const QMap<QString, QByteArray> outsideAfter = contentsBelow(outside);
        EXPECT_EQ(QStringList(outsideAfter.keys()).join(u' ').toStdString(), QStringList(outsideBefore.keys()).join(u' ').toStdString());
        EXPECT_TRUE(outsideAfter == outsideBefore) << "a file of the outside folder was rewritten";
    }
}
