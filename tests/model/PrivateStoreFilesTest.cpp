// The store's folders and files are the user's alone, also where the umask would let others read
// them; permissions an earlier version left open are taken away; and a session folder that is a
// symbolic link is neither listed, read nor written through.

#include "SessionStoreTestSupport.h"

#include "model/AtomicFile.h"
#include "model/PrivateFiles.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace voxlane;
using namespace store_test;

namespace {

int modeOf(const QString &path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
}

void chmodTo(const QString &path, int mode)
{
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0) << path.toStdString();
}

void link(const QString &target, const QString &path)
{
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()), 0) << path.toStdString();
}

// While it lives, the process creates files as a umask of 022 lets it: 0644 and 0755.
class OpenUmask
{
public:
    OpenUmask() : m_previous(::umask(022)) {}
    ~OpenUmask() { ::umask(m_previous); }

private:
    mode_t m_previous;
};

TEST(PrivateStoreFilesTest, TheStoreCreatesPrivateFoldersAndFiles)
{
    OpenUmask umask;
    StoreFolders folders;
    SessionStore store(folders.root(), folders.legacyRoot());
    ASSERT_STORE_OK(store.activateAccount(QStringLiteral("A")));
    const VoxlaneSession session = makeTestSession(uuid(1));
    ASSERT_STORE_OK(store.save(session));
    ASSERT_STORE_OK(store.setArchived(session.id, true));
    ASSERT_STORE_OK(store.setCurrentSessionID(session.id, QStringLiteral("A")));
    const QString folder = folders.root() + u'/' + uuidText(session.id);

    const struct {
        QString path;
        int mode;
    } expected[] = {
        {folders.base() + QStringLiteral("/Voxlane"), 0700},
        {folders.root(), 0700},
        {folder, 0700},
        {folder + QStringLiteral("/session.json"), 0600},
        {folder + QStringLiteral("/archived.json"), 0600},
        {folders.root() + QStringLiteral("/account-current-sessions.json"), 0600},
    };
    for (const auto &entry : expected)
        EXPECT_EQ(modeOf(entry.path), entry.mode) << entry.path.toStdString();

    // A file the user exports elsewhere keeps what the umask gives.
    const QString exported = folders.base() + QStringLiteral("/exports/transcript.txt");
    ASSERT_TRUE(writeFileAtomically(exported, "text", FileAccess::asUmaskAllows));
    EXPECT_EQ(modeOf(exported), 0644);
    EXPECT_EQ(modeOf(folders.base() + QStringLiteral("/exports")), 0755);
    // A stored file an earlier version wrote 0644 is 0600 once written again.
    chmodTo(folder + QStringLiteral("/session.json"), 0644);
    ASSERT_STORE_OK(store.save(session));
    EXPECT_EQ(modeOf(folder + QStringLiteral("/session.json")), 0600);
}

TEST(PrivateStoreFilesTest, TighteningTakesOthersPermissionsAwayAndNeverFollowsALink)
{
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const QString root = base.path() + QStringLiteral("/Voxlane");
    const QString session = root + QStringLiteral("/SessionsV4/S1");
    const QString outside = base.path() + QStringLiteral("/outside");
    ASSERT_TRUE(QDir().mkpath(session + QStringLiteral("/audio/run")));
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_TRUE(test::writeFileBytes(session + QStringLiteral("/session.json"), "{}"));
    ASSERT_TRUE(test::writeFileBytes(session + QStringLiteral("/audio/run/input.m4a"), "a"));
    ASSERT_TRUE(test::writeFileBytes(root + QStringLiteral("/Dictionary/words.json"), "[]"));
    ASSERT_TRUE(test::writeFileBytes(outside + QStringLiteral("/mine.txt"), "outside"));
    for (const QString &folder : {root, root + QStringLiteral("/SessionsV4"), session, session + QStringLiteral("/audio"),
                                  session + QStringLiteral("/audio/run"), root + QStringLiteral("/Dictionary"), outside})
        chmodTo(folder, 0755);
    for (const QString &file : {session + QStringLiteral("/session.json"), session + QStringLiteral("/audio/run/input.m4a"),
                                root + QStringLiteral("/Dictionary/words.json"), outside + QStringLiteral("/mine.txt")})
        chmodTo(file, 0644);
    chmodTo(root + QStringLiteral("/Dictionary/words.json"), 0440); // read-only stays read-only
    link(outside, root + QStringLiteral("/SessionsV4/linked-folder"));
    link(outside + QStringLiteral("/mine.txt"), root + QStringLiteral("/linked-file"));

    const QStringList changed = tightenPrivateTree(root, 3);

    const struct {
        QString path;
        int mode;
    } expected[] = {
        {root, 0700},
        {root + QStringLiteral("/SessionsV4"), 0700},
        {session, 0700},
        {session + QStringLiteral("/session.json"), 0600},
        {session + QStringLiteral("/audio"), 0700},
        {session + QStringLiteral("/audio/run"), 0755}, // below the depth asked for
        {root + QStringLiteral("/Dictionary"), 0700},
        {root + QStringLiteral("/Dictionary/words.json"), 0400},
        {outside, 0755},
        {outside + QStringLiteral("/mine.txt"), 0644},
    };
    for (const auto &entry : expected)
        EXPECT_EQ(modeOf(entry.path), entry.mode) << entry.path.toStdString();
    EXPECT_EQ(changed.size(), 7) << changed.join(u'\n').toStdString();
    EXPECT_TRUE(tightenPrivateTree(root, 3).isEmpty()) << "the next start finds nothing to change";
    EXPECT_TRUE(tightenPrivateTree(base.path() + QStringLiteral("/missing"), 3).isEmpty());
}

// A session folder that is a link to a folder outside the store holding a session of the
// account: planted before the store opens, swapped in for a session it has used, or swapped with
// a link and back again and again while the store saves the session, or while it gives an
// ownerless document its owner at activation, and while its start-up maintenance fills in a
// missing recognition language and removes what interrupted writes left and audio no document
// names (as a process of the user could, between the store's check of the folder and its write).
TEST(PrivateStoreFilesTest, ASessionFolderThatIsALinkIsNeitherListedReadNorWritten)
{
    enum class Link { plantedBeforeStart, swappedInWhileRunning, swappingWhileSaving, swappingWhileActivating,
                      swappingWhileDeleting };
    for (const Link when : {Link::plantedBeforeStart, Link::swappedInWhileRunning, Link::swappingWhileSaving,
                            Link::swappingWhileActivating, Link::swappingWhileDeleting}) {
        SCOPED_TRACE(when == Link::plantedBeforeStart        ? "planted before start"
                     : when == Link::swappedInWhileRunning   ? "swapped in while running"
                     : when == Link::swappingWhileSaving     ? "swapping while saving"
                     : when == Link::swappingWhileActivating ? "swapping while activating and maintaining"
                                                              : "swapping while deleting, here and in the earlier layout");
        StoreFolders folders;
        const QString outside = folders.base() + QStringLiteral("/outside");
        ASSERT_TRUE(QDir().mkpath(outside));
        VoxlaneSession session = makeTestSession(uuid(7));
        InputConfiguration input;
        input.id = uuid(70);
        session.inputs = {input};
        const StoredJsonResult text = encodeSession(session);
        ASSERT_TRUE(text.ok());
        // Ownerless and with an input without its recognition language: what activation and the
        // start-up maintenance each rewrite.
        QJsonObject document = QJsonDocument::fromJson(text.value()).object();
        document.remove(QStringLiteral("ownerAccountID"));
        QJsonArray inputs = document.value(QStringLiteral("inputs")).toArray();
        QJsonObject storedInput = inputs.at(0).toObject();
        storedInput.remove(QStringLiteral("recognitionLanguage"));
        inputs.replace(0, storedInput);
        document.insert(QStringLiteral("inputs"), inputs);
        const QByteArray outsideDocument = QJsonDocument(document).toJson();
        ASSERT_TRUE(test::writeFileBytes(outside + QStringLiteral("/session.json"), outsideDocument));
        // What the start-up maintenance removes from a session folder of its own: a file named as
        // an interrupted write leaves it, and audio no document names, written before this run.
        const QStringList outsideFiles{QStringLiteral("audio/earlier/old.wav"), QStringLiteral("session.json"),
                                       QStringLiteral("session.json.AbCdEf")};
        ASSERT_TRUE(test::writeFileBytes(outside + QStringLiteral("/session.json.AbCdEf"), "half"));
        ASSERT_TRUE(test::writeFileBytes(outside + QStringLiteral("/audio/earlier/old.wav"), "x"));
        {
            QFile earlier(outside + QStringLiteral("/audio/earlier/old.wav"));
            ASSERT_TRUE(earlier.open(QIODevice::ReadWrite));
            ASSERT_TRUE(earlier.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600), QFileDevice::FileModificationTime));
        }
        const QString folder = folders.root() + u'/' + uuidText(session.id);

        std::unique_ptr<SessionStore> store;
        if (when == Link::plantedBeforeStart) {
            ASSERT_TRUE(QDir().mkpath(folders.root()));
            link(outside, folder);
            store = std::make_unique<SessionStore>(folders.root(), folders.legacyRoot());
            ASSERT_STORE_OK(store->activateAccount(QStringLiteral("A")));
        } else {
            store = std::make_unique<SessionStore>(folders.root(), folders.legacyRoot());
            ASSERT_STORE_OK(store->activateAccount(QStringLiteral("A")));
            ASSERT_STORE_OK(store->save(session));
            ASSERT_TRUE(store->loadSession(session.id).ok());
        }

        if (when == Link::swappingWhileDeleting) {
            // Sessions deleted one after another, each while its folder, and its copy in the
            // earlier layout, trade places with links to the outside folder as fast as the system
            // lets them: whatever is removed is removed inside the store, never through a link.
            ASSERT_TRUE(QDir().mkpath(folders.legacyRoot()));
            const QByteArray rootLink = QFile::encodeName(folders.root() + QStringLiteral("/swap-link"));
            const QByteArray legacyLink = QFile::encodeName(folders.legacyRoot() + QStringLiteral("/swap-link"));
            int swapped = 0;
            for (int round = 0; round < 60; ++round) {
                const VoxlaneSession doomed = makeTestSession(uuid(100 + round));
                ASSERT_STORE_OK(store->save(doomed));
                const QByteArray doomedFolder = QFile::encodeName(folders.root() + u'/' + uuidText(doomed.id));
                const QByteArray legacyFolder = QFile::encodeName(folders.legacyRoot() + u'/' + uuidText(doomed.id));
                const StoredJsonResult legacyDocument = encodeSession(doomed);
                ASSERT_TRUE(legacyDocument.ok());
                ASSERT_TRUE(test::writeFileBytes(QFile::decodeName(legacyFolder) + QStringLiteral("/session.json"),
                                                 legacyDocument.value()));
                for (const QByteArray &swapLink : {rootLink, legacyLink})
                    link(outside, QFile::decodeName(swapLink));
                std::atomic<bool> stop = false;
                std::atomic<int> swaps = 0;
                std::thread swapper([&] {
                    for (int i = 0; !stop.load(); ++i) {
                        const bool here = i % 2 == 0;
                        if (::renameat2(AT_FDCWD, (here ? doomedFolder : legacyFolder).constData(), AT_FDCWD,
                                        (here ? rootLink : legacyLink).constData(), RENAME_EXCHANGE) == 0)
                            swaps.fetch_add(1);
                    }
                });
                static_cast<void>(store->deleteSession(doomed.id)); // removed inside the store, or refused
                stop = true;
                swapper.join();
                swapped += swaps.load();
                // Whatever is left of the round, links and folders, goes before the next.
                for (const QByteArray &name : {doomedFolder, rootLink, legacyFolder, legacyLink}) {
                    const QFileInfo left(QFile::decodeName(name));
                    if (left.isSymLink())
                        ASSERT_EQ(::unlink(name.constData()), 0);
                    else if (left.isDir())
                        ASSERT_TRUE(QDir(left.filePath()).removeRecursively());
                }
            }
            EXPECT_GT(swapped, 60);
        }

        if (when == Link::swappingWhileSaving || when == Link::swappingWhileActivating) {
            // The folder and a link beside it trade places as fast as the system lets them.
            const QString swapLink = folders.root() + QStringLiteral("/swap-link");
            link(outside, swapLink);
            const QByteArray folderName = QFile::encodeName(folder);
            const QByteArray linkName = QFile::encodeName(swapLink);
            // The store's own folder, wherever its name is while they trade places.
            const int realFolder = ::open(folderName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            ASSERT_GE(realFolder, 0);
            std::atomic<bool> stop = false;
            std::atomic<int> swaps = 0;
            std::thread swapper([&] {
                while (!stop.load()) {
                    if (::renameat2(AT_FDCWD, folderName.constData(), AT_FDCWD, linkName.constData(), RENAME_EXCHANGE) == 0)
                        swaps.fetch_add(1);
                }
            });
            // At least so many rounds, and on until the folder has traded places a few hundred
            // times: on a loaded machine the swapper may get little time while the rounds run.
            const auto racedEnough = [&](int round, int rounds) {
                return round >= rounds && (swaps.load() > 300 || round >= 100 * rounds);
            };
            if (when == Link::swappingWhileSaving) {
                for (int i = 0; !racedEnough(i, 300); ++i) {
                    session.title = QStringLiteral("書き換え %1").arg(i);
                    static_cast<void>(store->save(session)); // written into the folder, or refused
                    static_cast<void>(store->setArchived(session.id, i % 2 == 0));
                }
            } else {
                // The store's own document is made ownerless and without recognition languages
                // again each round, so that the start-up maintenance and the activation each have
                // it to rewrite.
                for (int i = 0; !racedEnough(i, 150); ++i) {
                    const int file = ::openat(realFolder, "session.json.round", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                    const bool written = file >= 0
                        && ::write(file, outsideDocument.constData(), size_t(outsideDocument.size())) == outsideDocument.size();
                    if (file >= 0)
                        ::close(file);
                    EXPECT_TRUE(written);
                    EXPECT_EQ(::renameat(realFolder, "session.json.round", realFolder, "session.json"), 0);
                    store->runDeferredMaintenance(); // written into the folder, or refused
                    static_cast<void>(store->activateAccount(QStringLiteral("A")));
                }
            }
            stop = true;
            swapper.join();
            ::close(realFolder);
            EXPECT_GT(swaps.load(), 300);
            if (QFileInfo(folder).isSymLink()) { // put back
                ASSERT_EQ(::renameat2(AT_FDCWD, folderName.constData(), AT_FDCWD, linkName.constData(), RENAME_EXCHANGE), 0);
            }
            // The saves that went through are in the store's own folder.
            ASSERT_FALSE(QFileInfo(folder).isSymLink());
            ASSERT_STORE_OK(store->activateAccount(QStringLiteral("A")));
            EXPECT_TRUE(store->loadSession(session.id).ok());
        } else if (when != Link::swappingWhileDeleting) {
            if (when == Link::swappedInWhileRunning) {
                ASSERT_TRUE(QDir(folder).removeRecursively());
                link(outside, folder);
            }
            EXPECT_TRUE(store->listSummaries().isEmpty());
            EXPECT_FALSE(store->loadSession(session.id).ok());
            session.title = QStringLiteral("書き換え");
            const SessionStoreStatus saved = store->save(session);
            ASSERT_FALSE(saved.ok());
            EXPECT_TRUE(saved.error().errorDescription().contains(QStringLiteral("シンボリックリンク")));
            EXPECT_FALSE(store->audioFileURL(session.id, QStringLiteral("audio/a.m4a")).startsWith(folder));
            EXPECT_FALSE(store->setArchived(session.id, true).ok());
        }
        // Nothing was ever written or removed outside: no document, no marker, no temporary file.
        EXPECT_EQ(test::readFileBytes(outside + QStringLiteral("/session.json")).toStdString(), outsideDocument.toStdString());
        EXPECT_EQ(filesBelow(outside).join(u' ').toStdString(), outsideFiles.join(u' ').toStdString());
    }
}

} // namespace
