// A stored file's write either replaces the file whole and says so, or fails with a text and
// changes nothing: no success without the bytes on disk, no failure that leaves a temporary file.

#include "model/AtomicFile.h"
#include "model/FolderDescriptor.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace voxlane;

namespace {

QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(AtomicFile, AWriteThatCannotHappenFailsWithATextAndLeavesWhatWasThere)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString written = dir.filePath(QStringLiteral("written.json"));
    ASSERT_TRUE(writeFileAtomically(written, "first"));
    ASSERT_TRUE(writeFileAtomically(written, "second"));
    EXPECT_EQ(contentsOf(written), "second");

    // A regular file where a parent folder should be, and a folder holding a file where the file
    // should be.
    const QString plainFile = dir.filePath(QStringLiteral("plain"));
    ASSERT_TRUE(writeFileAtomically(plainFile, "plain"));
    const QString occupied = dir.filePath(QStringLiteral("occupied"));
    ASSERT_TRUE(QDir().mkpath(occupied));
    ASSERT_TRUE(writeFileAtomically(occupied + QStringLiteral("/inside"), "inside"));
    for (const QString &path : {plainFile + QStringLiteral("/below.json"), occupied}) {
        SCOPED_TRACE(path.toStdString());
        const auto failed = writeFileAtomically(path, "new");
        ASSERT_FALSE(failed);
        EXPECT_FALSE(failed.error().isEmpty());
    }
    EXPECT_EQ(contentsOf(plainFile), "plain");
    EXPECT_EQ(contentsOf(occupied + QStringLiteral("/inside")), "inside");
    const QStringList left = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    EXPECT_EQ(left, (QStringList{QStringLiteral("occupied"), QStringLiteral("plain"), QStringLiteral("written.json")}));
}

TEST(AtomicFile, AFolderWriteThatCannotHappenFailsAndRemovesItsTemporaryEntry)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const FolderDescriptor::Opened opened = FolderDescriptor::open(dir.path(), false, false);
    ASSERT_TRUE(opened.folder.isOpen());
    const FolderDescriptor &folder = opened.folder;
    ASSERT_TRUE(folder.writeFileAtomically("token", QByteArray("abc")));
    EXPECT_EQ(folder.readFile("token", 100), QByteArray("abc"));

    // A folder with an entry cannot be replaced by a file.
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("responses/kept"))));
    const auto failed = folder.writeFileAtomically("responses", QList<QByteArrayView>{"{", "}"});
    ASSERT_FALSE(failed);
    EXPECT_FALSE(failed.error().isEmpty());
    EXPECT_TRUE(QDir(dir.filePath(QStringLiteral("responses/kept"))).exists());
    EXPECT_EQ(folder.entryNames().size(), 2); // "token" and "responses": no temporary entry left

    // A folder that is not open writes nothing.
    const auto closed = FolderDescriptor().writeFileAtomically("token", QByteArray("x"));
    ASSERT_FALSE(closed);
    EXPECT_FALSE(closed.error().isEmpty());
    EXPECT_EQ(folder.readFile("token", 100), QByteArray("abc"));
}
