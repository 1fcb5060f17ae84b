#pragma once

#include "model/Result.h"

#include "dictionary/LingleDictionaryWord.h"
#include "dictionary/UserDictionaryError.h"
#include "dictionary/UserDictionaryWord.h"
#include "model/Clock.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace voxlane {

// The outcome of a store operation: the snapshot after it, or why it failed.
using UserDictionaryStoreResult = Result<UserDictionarySnapshot, UserDictionaryError>;

// A written form and reading in the form in which they are stored.
struct UserDictionaryWordForms {
    QString written;
    QString spoken;
};

// The forms to store, or why they cannot be.
using ValidatedUserDictionaryWord = Result<UserDictionaryWordForms, UserDictionaryError>;

// The user's word dictionary of one account (or of the signed-out state) in one JSON file, the
// user-words file, of which it is the only writer. Every edit is validated, queued as a mutation
// for the backend and written at once, the whole file through the atomic writer.
//
// Files: "<data>/Voxlane/Dictionary/user-words.json" while signed out, and
// "user-words-<account in base64url>.json" beside it per account.
//
// Main thread only (the view model's), but for the static removeAccountFile; every operation, its
// file work included, runs to the end before it returns.
class UserDictionaryStore
{
public:
    static constexpr qint64 wordLimit = 1000;

    // The content of a user-words file.
    struct Document {
        qint64 schemaVersion = 2;
        qint64 revision = 0; // raised by every local edit, carry-over and word-changing merge
        QDateTime updatedAt;
        QList<UserDictionaryWord> words; // tombstones included, in order of first appearance
        qint64 serverRevision = 0;       // the highest backend revision merged
        qint64 nextMutationSequence = 1;
        QList<UserDictionaryMutation> pendingMutations; // ascending sequence

        bool operator==(const Document &) const = default;
    };

    // fileLocation: an explicit signed-out file; its folder then holds the account files too.
    // Without one, the files live in defaultDirectory(). Removes what interrupted writes of these
    // files left, then reads the signed-out file; writes nothing.
    explicit UserDictionaryStore(const Clock &clock = Clock::system(), const QString &fileLocation = {});

    // "<data>/Voxlane/Dictionary".
    static QString defaultDirectory();

    UserDictionarySnapshot snapshot() const;

    UserDictionaryStoreResult addWord(const QString &written, const QString &spoken);
    UserDictionaryStoreResult updateWord(const QUuid &id, const QString &written, const QString &spoken);
    UserDictionaryStoreResult setWordEnabled(const QUuid &id, bool isEnabled);
    UserDictionaryStoreResult deleteWord(const QUuid &id);

    // Makes the account's file the one in use. Coming from the signed-out file, its live words
    // move into the account (when carryOver) and the signed-out file is emptied.
    UserDictionaryStoreResult switchAccount(const QString &accountID, bool carryOver = true);
    // Back to the signed-out file.
    UserDictionarySnapshot reload();
    // Before a deleted account's file goes: back to the signed-out file when the account's file
    // is the one in use, so that nothing is written to it any more.
    void leaveAccount(const QString &accountID);
    // Removes an account's file (accountFilePath) if it is there. Touches nothing else, so it runs
    // on any thread (the account deletion's worker), once leaveAccount() has let go of the file.
    static Result<void, UserDictionaryError> removeAccountFile(const QString &path);

    // Drops the queued mutations up to and including the backend's accepted sequence.
    UserDictionaryStoreResult acknowledgeMutations(qint64 acceptedThroughSequence);
    // Merges the backend's changes; a word with a queued local edit keeps the local edit. Changes
    // of live words that fail validation are left out (they never reach recognition).
    UserDictionaryStoreResult applyServerChanges(const QList<UserDictionaryServerChange> &changes,
                                                 qint64 serverRevision);

    // What the synchronisation reads.
    std::optional<QString> accountUserID() const { return m_accountUserID; }
    const QList<UserDictionaryMutation> &pendingMutations() const { return m_document.pendingMutations; }
    qint64 serverRevision() const { return m_document.serverRevision; }
    const Document &document() const { return m_document; }

    QString filePath() const { return m_filePath; }
    QString accountFilePath(const QString &accountID) const;
    QString signedOutFilePath() const;

    // Set when the last file read was unreadable: the file was moved aside (never overwritten)
    // and a fresh dictionary started. The text says where the old file went. Cleared by the
    // next read.
    std::optional<QString> readFailure() const { return m_readFailure; }

    // Trims, converts to NFC and checks a written form and reading as they are to be stored.
    static ValidatedUserDictionaryWord validate(const QString &written, const QString &spoken);
    // A reading in katakana proposed for a written form, or nothing.
    static std::optional<QString> normalizeReading(const QString &text);
    // The recognition vocabulary: enabled user words, then the Lingle words, as
    // "written spoken|written spoken"; see ProfileWords.cpp.
    static QString profileWordsString(const QList<UserDictionaryWord> &words,
                                      const QList<LingleDictionaryWord> &lingleWords);

    // The file form: pretty-printed, sorted keys, whole-second UTC dates, upper-case UUIDs.
    static std::optional<Document> decodeDocument(const QByteArray &bytes, const QDateTime &readAt);
    static QByteArray encodeDocument(const Document &document);

private:
    // Removes what interrupted writes of the signed-out and account files left (on opening).
    void removeInterruptedWrites() const;
    Document freshDocument() const;
    Document readFile(const QString &path);
    Result<void, UserDictionaryError> save(const Document &document, const QString &path);
    Result<void, UserDictionaryError> touchAndSave();
    void enqueueUpsertMutation(const UserDictionaryWord &word);
    void enqueueDeleteMutation(const QUuid &id);
    bool containsDuplicate(const Document &document, const QString &written, const QString &spoken,
                           const std::optional<QUuid> &except = std::nullopt) const;
    qsizetype indexOfLiveWord(const QUuid &id) const;
    UserDictionaryStoreResult result() const { return snapshot(); }
    static UserDictionaryStoreResult failure(const UserDictionaryError &error) { return error; }

    const Clock &m_clock;
    QString m_baseDirectory;
    QString m_signedOutFilePath;
    QString m_filePath;
    Document m_document;
    std::optional<QString> m_accountUserID;
    std::optional<QString> m_readFailure;
    QString m_unwritablePath; // an unreadable file that could not be moved aside: never written
};

} // namespace voxlane
