// The recovery of a session folder that trades places with a link to an outside folder while it
// runs: what it reads, finishes, renames and removes is in the session's own folder, never
// through the link, and the outside folder, laid out as a session with interrupted recordings of
// its own, is left exactly as it was.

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

namespace recording_recovery_swapped_folder {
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

} // namespace
} // namespace recording_recovery_swapped_folder

using namespace recording_recovery_swapped_folder;

TEST(RecordingRecoverySwappedFolder, NothingIsReadWrittenOrRemovedThroughALinkSwappedInForTheSessionFolder)
{
    QTemporaryDir dir;
    const QByteArray unfinished = unfinishedRecording(dir.filePath(QStringLiteral("unfinished.m4a")));
    ASSERT_FALSE(unfinished.isEmpty());
    // The outside folder looks like a session with a listed recording and a stray partial file:
    // all a recovery through it would finish, rename or remove.
    const QString outside = dir.filePath(QStringLiteral("outside"));
    for (const QString &input : {kInput, kStrayInput})
        ASSERT_TRUE(test::writeFileBytes(outside + u'/' + partialRelative(input), unfinished));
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

    int recoveredRounds = 0;
    int swapped = 0;
    for (int round = 0; round < 30; ++round) {
        // An interrupted recording and a stray partial file in the session's own folder.
        QDir(realPath + QStringLiteral("/audio")).removeRecursively();
        for (const QString &input : {kInput, kStrayInput})
            ASSERT_TRUE(test::writeFileBytes(realPath + u'/' + partialRelative(input), unfinished));
        std::atomic<bool> stop = false;
        std::atomic<int> swaps = 0;
        std::thread swapper([&] {
            while (!stop.load()) {
                if (::renameat2(AT_FDCWD, folderName.constData(), AT_FDCWD, linkName.constData(), RENAME_EXCHANGE) == 0)
                    swaps.fetch_add(1);
            }
        });
        const QDateTime leftBefore = QDateTime::currentDateTimeUtc().addSecs(60);
        if (RecordingRecovery::needsRecovery(folder, leftBefore)
            && !RecordingRecovery::recoverSession(folder, session, leftBefore).isEmpty())
            ++recoveredRounds; // in the session's own folder, or refused
        stop = true;
        swapper.join();
        swapped += swaps.load();
        if (QFileInfo(folder).isSymLink()) { // put back
            ASSERT_EQ(::renameat2(AT_FDCWD, folderName.constData(), AT_FDCWD, linkName.constData(), RENAME_EXCHANGE), 0);
        }
    }
    ::close(realFolder);
    EXPECT_GT(swapped, 30);
    // The recovery worked where it could: the swapping did not simply stop it every time.
    EXPECT_GT(recoveredRounds, 0);
    const QMap<QString, QByteArray> outsideAfter = contentsBelow(outside);
    EXPECT_EQ(QStringList(outsideAfter.keys()).join(u' ').toStdString(), QStringList(outsideBefore.keys()).join(u' ').toStdString());
    EXPECT_TRUE(outsideAfter == outsideBefore) << "a file of the outside folder was rewritten";
}
