/*
 * Keeps one user dictionary in memory and mirrors it to a JSON file, either the signed-out file or
 * that of the account in use. An edit checks its input, changes m_document, queues a mutation for
 * the backend and saves the whole document, so words and queue reach the disk in the same write.
 * Acknowledgements later shorten that queue, and server changes are merged around the words still
 * in it. m_filePath, m_accountUserID and m_document describe the same file and have to change
 * together, as they do in switchAccount and reload.
 */
#include "UserDictionaryStore.h"

#include "dictionary/DictionaryLog.h"
#include "model/AtomicFile.h"
#include "model/StoredJson.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>

#include <algorithm>

namespace voxlane {

namespace {

// Used when the constructor gets no location. Account files start with "user-words-", so none of
// them can take this name.
const QString kSignedOutFileName = QStringLiteral("user-words.json");

// The largest count a user-words file may hold: 2^53, the largest integer every JSON reader reads
// exactly. Raised by one per edit, a count never gets there.
constexpr qint64 maximumStoredCount = qint64(1) << 53;

// Reads one key that may be absent. An absent or null value leaves out at the default the caller
// put there and counts as success; false means the key is present but read refused it. For
// example, a file without "words" gives an empty list, while "words": {} makes the whole file
// unreadable.
template <typename T, typename Read>
bool readOptional(const QJsonObject &object, const QString &key, T &out, Read read)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return true;
    const auto parsed = read(value);
    if (!parsed)
        return false;
    out = *parsed;
    return true;
}

} // namespace

// The clock is held by reference and must outlive the store. Both paths must be set before
// removeInterruptedWrites, which takes the folder and the signed-out name from them.
UserDictionaryStore::UserDictionaryStore(const Clock &clock, const QString &fileLocation)
    : m_clock(clock)
{
    if (fileLocation.isEmpty()) {
        m_baseDirectory = defaultDirectory();
        m_signedOutFilePath = QDir(m_baseDirectory).filePath(kSignedOutFileName);
    } else {
        // Absolute paths keep the store on the same files if the process changes its working
        // directory later.
        const QFileInfo info(fileLocation);
        m_baseDirectory = info.absolutePath();
        m_signedOutFilePath = info.absoluteFilePath();
    }
    m_filePath = m_signedOutFilePath;
    removeInterruptedWrites();
    m_document = readFile(m_filePath);
}

// The folder may hold files of others when the caller chose the location, so only names this store
// could have written are matched.
void UserDictionaryStore::removeInterruptedWrites() const
{
    // The signed-out file and the account files beside it ("user-words-<base64url>.json").
    const QString signedOutName = QFileInfo(m_signedOutFilePath).fileName();
    const auto isOurFile = [&signedOutName](QStringView name) {
        if (name == signedOutName)
            return true;
        // The size test refuses "user-words-.json", 11 + 5 = 16 characters with no account between
        // them. The remaining characters must come from the base64url alphabet that
        // accountFilePath produces; the two have to change together.
        const QLatin1String prefix("user-words-"), suffix(".json");
        if (!name.startsWith(prefix) || !name.endsWith(suffix) || name.size() == prefix.size() + suffix.size())
            return false;
        const QStringView account = name.sliced(prefix.size(), name.size() - prefix.size() - suffix.size());
        return std::all_of(account.begin(), account.end(), [](QChar c) {
            return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-'
                || c == u'_';
        });
    };
    for (const QString &path : removeInterruptedWritesIn(m_baseDirectory, isOurFile))
        qCInfo(lcDictionary) << "removed what an interrupted write left:" << path;
}

QString UserDictionaryStore::defaultDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
           + QStringLiteral("/Voxlane/Dictionary");
}

QString UserDictionaryStore::signedOutFilePath() const
{
    return m_signedOutFilePath;
}

// Base64url makes a file name of any identifier: it has no path separator, and dropping the
// trailing "=" leaves only letters, digits, "-" and "_". The account "ab" gives
// "user-words-YWI.json".
QString UserDictionaryStore::accountFilePath(const QString &accountID) const
{
    const QByteArray encoded = accountID.toUtf8().toBase64(QByteArray::Base64UrlEncoding
                                                           | QByteArray::OmitTrailingEquals);
    return QDir(m_baseDirectory).filePath(QStringLiteral("user-words-") + QString::fromLatin1(encoded)
                                          + QStringLiteral(".json"));
}

// Leaves the tombstones out, so callers see live words only. The sort works on the copy, and
// m_document.words keeps its stored order; being stable, it leaves words that compare equal in
// that order.
UserDictionarySnapshot UserDictionaryStore::snapshot() const
{
    UserDictionarySnapshot snapshot;
    snapshot.revision = m_document.revision;
    snapshot.updatedAt = m_document.updatedAt;
    for (const UserDictionaryWord &word : m_document.words) {
        if (!word.isDeleted)
            snapshot.words.append(word);
    }
    std::stable_sort(snapshot.words.begin(), snapshot.words.end(), userDictionaryDisplayOrderLess);
    return snapshot;
}

// --- Edits -------------------------------------------------------------------------------------

UserDictionaryStoreResult UserDictionaryStore::addWord(const QString &written, const QString &spoken)
{
    const ValidatedUserDictionaryWord valid = validate(written, spoken);
    if (!valid.ok())
        return failure(valid.error());
    // Checked before the limit, so a word that already exists is reported as a duplicate even when
    // the dictionary is full. The validated forms are compared, since those are what gets stored.
    if (containsDuplicate(m_document, valid->written, valid->spoken))
        return failure(UserDictionaryError::Kind::Duplicate);
    // Tombstones do not count, so deleting a word makes room for another. With 999 live words this
    // one becomes the 1000th; with 1000 it is refused. The test is >= because words carried over
    // or merged from the backend are not held to the limit and can take the count above it.
    const auto liveCount = std::count_if(m_document.words.cbegin(), m_document.words.cend(),
                                         [](const UserDictionaryWord &w) { return !w.isDeleted; });
    if (liveCount >= wordLimit)
        return failure(UserDictionaryError::limitReached(wordLimit));

    UserDictionaryWord word;
    word.id = QUuid::createUuid();
    word.written = valid->written;
    word.spoken = valid->spoken;
    word.isEnabled = true;
    word.createdAt = word.updatedAt = m_clock.now();
    m_document.words.append(word);
    enqueueUpsertMutation(word);
    if (const auto saved = touchAndSave(); !saved)
        return failure(saved.error());
    return result();
}

UserDictionaryStoreResult UserDictionaryStore::updateWord(const QUuid &id, const QString &written,
                                                          const QString &spoken)
{
    const qsizetype index = indexOfLiveWord(id);
    if (index < 0)
        return failure(UserDictionaryError::Kind::WordNotFound);
    const ValidatedUserDictionaryWord valid = validate(written, spoken);
    if (!valid.ok())
        return failure(valid.error());
    // The word's own id is excepted, or a change that leaves its key the same would be refused as
    // a duplicate of itself.
    if (containsDuplicate(m_document, valid->written, valid->spoken, id))
        return failure(UserDictionaryError::Kind::Duplicate);
    // The reference stays valid through the enqueue below, which appends to pendingMutations and
    // not to words.
    UserDictionaryWord &word = m_document.words[index];
    // Nothing to change once the input is in its stored form: no mutation is queued, the revision
    // stays and the file is not written.
    if (word.written == valid->written && word.spoken == valid->spoken)
        return result();
    word.written = valid->written;
    word.spoken = valid->spoken;
    word.updatedAt = m_clock.now();
    enqueueUpsertMutation(word);
    if (const auto saved = touchAndSave(); !saved)
        return failure(saved.error());
    return result();
}

UserDictionaryStoreResult UserDictionaryStore::setWordEnabled(const QUuid &id, bool isEnabled)
{
    const qsizetype index = indexOfLiveWord(id);
    if (index < 0)
        return failure(UserDictionaryError::Kind::WordNotFound);
    UserDictionaryWord &word = m_document.words[index];
    // Setting the state the word already has is a success without a mutation or a write.
    if (word.isEnabled == isEnabled)
        return result();
    word.isEnabled = isEnabled;
    word.updatedAt = m_clock.now();
    enqueueUpsertMutation(word);
    if (const auto saved = touchAndSave(); !saved)
        return failure(saved.error());
    return result();
}

UserDictionaryStoreResult UserDictionaryStore::deleteWord(const QUuid &id)
{
    const qsizetype index = indexOfLiveWord(id);
    if (index < 0)
        return failure(UserDictionaryError::Kind::WordNotFound);
    // The word stays in the list as a tombstone. applyServerChanges finds it by id and can so
    // ignore a change no newer than the one it knows; without the entry, that change would add the
    // word again. A second delete of the same id gives WordNotFound.
    UserDictionaryWord &word = m_document.words[index];
    word.isDeleted = true;
    word.isEnabled = false;
    word.updatedAt = m_clock.now();
    enqueueDeleteMutation(id);
    if (const auto saved = touchAndSave(); !saved)
        return failure(saved.error());
    return result();
}

// --- Accounts ----------------------------------------------------------------------------------

UserDictionaryStoreResult UserDictionaryStore::switchAccount(const QString &accountID, bool carryOver)
{
    const QString trimmed = accountID.trimmed();
    if (trimmed.isEmpty())
        return result();
    // Already on this account: reading the file again is not needed, and a repeated call carries
    // nothing over.
    if (m_accountUserID && *m_accountUserID == trimmed)
        return result();

    // Collected before m_document is replaced below. Words move only from the signed-out file,
    // never from one account to another, and tombstones stay behind.
    QList<UserDictionaryWord> carried;
    if (!m_accountUserID && carryOver) {
        for (const UserDictionaryWord &word : std::as_const(m_document.words)) {
            if (!word.isDeleted)
                carried.append(word);
        }
    }

    m_accountUserID = trimmed;
    m_filePath = accountFilePath(trimmed);
    m_document = readFile(m_filePath);
    if (carried.isEmpty())
        return result();

    const QDateTime now = m_clock.now();
    for (const UserDictionaryWord &old : std::as_const(carried)) {
        // The account's own word prevails over a carried one with the same key. Each carried word
        // is added to m_document at once, so it is also compared with those carried before it.
        if (containsDuplicate(m_document, old.written, old.spoken))
            continue;
        UserDictionaryWord word;
        // A new id makes this a new word of the account. The creation date and the enabled state
        // are kept, and the mutation takes its number from the account's own sequence.
        word.id = QUuid::createUuid();
        word.written = old.written;
        word.spoken = old.spoken;
        word.isEnabled = old.isEnabled;
        word.createdAt = old.createdAt;
        word.updatedAt = now;
        m_document.words.append(word);
        enqueueUpsertMutation(word);
    }
    m_document.revision += 1;
    m_document.updatedAt = now;
    m_document.schemaVersion = 2;
    // The account file is written before the signed-out file is emptied. If this write fails, the
    // signed-out file still holds the words; if only the second one fails, they are in both files,
    // and the duplicate check skips them at the next carry-over.
    if (const auto saved = save(m_document, m_filePath); !saved)
        return failure(saved.error());
    // The signed-out words now live in the account; their queued mutations go with the old file.
    if (const auto saved = save(freshDocument(), m_signedOutFilePath); !saved)
        return failure(saved.error());
    return result();
}

UserDictionarySnapshot UserDictionaryStore::reload()
{
    // Without an account the signed-out document is already in memory, so the call only returns
    // its snapshot and does not read the file again. Nothing is saved on leaving an account, as
    // each edit saves for itself.
    if (m_accountUserID) {
        m_accountUserID.reset();
        m_filePath = m_signedOutFilePath;
        m_document = readFile(m_filePath);
    }
    return snapshot();
}

void UserDictionaryStore::leaveAccount(const QString &accountID)
{
    if (m_accountUserID && *m_accountUserID == accountID)
        reload();
}

Result<void, UserDictionaryError> UserDictionaryStore::removeAccountFile(const QString &path)
{
    QFile file(path);
    // A file that is not there counts as removed: remove() fails, but exists() is false as well.
    // Only a file that is still present afterwards is an error.
    if (!file.remove() && file.exists())
        return UserDictionaryError::fileFailed(QStringLiteral("単語辞書ファイルを削除できません: ") + file.errorString());
    return {};
}

// --- Synchronisation ---------------------------------------------------------------------------

UserDictionaryStoreResult UserDictionaryStore::acknowledgeMutations(qint64 acceptedThroughSequence)
{
    // Entries are dropped by number, not by word. With 3, 4 and 5 queued, accepting 4 leaves 5,
    // even when all three concern the same word. The revision stays as it is, because no word
    // changes.
    auto &queue = m_document.pendingMutations;
    const auto accepted = [&](const UserDictionaryMutation &m) { return m.sequence <= acceptedThroughSequence; };
    if (std::none_of(queue.cbegin(), queue.cend(), accepted))
        return result();
    queue.removeIf(accepted);
    m_document.schemaVersion = 2;
    if (const auto saved = save(m_document, m_filePath); !saved)
        return failure(saved.error());
    return result();
}

UserDictionaryStoreResult UserDictionaryStore::applyServerChanges(const QList<UserDictionaryServerChange> &changes,
                                                                  qint64 serverRevision)
{
    // Ids with an edit still in the queue. A server change to such a word is skipped whole, a
    // deletion included, until acknowledgeMutations has dropped its last entry.
    QSet<QUuid> queued;
    for (const UserDictionaryMutation &mutation : std::as_const(m_document.pendingMutations))
        queued.insert(mutation.wordID);

    bool changed = false;
    for (const UserDictionaryServerChange &change : changes) {
        if (queued.contains(change.id))
            continue; // the local edit still waiting to be pushed prevails
        UserDictionaryWord word;
        word.id = change.id;
        word.written = change.written;
        word.spoken = change.spoken;
        word.isEnabled = change.isEnabled;
        word.isDeleted = change.isDeleted;
        word.createdAt = change.createdAt;
        word.updatedAt = change.updatedAt;
        word.serverRevision = change.serverRevision;
        // A deletion is not validated: its text never leaves the store through a snapshot, and
        // refusing it would keep the deleted word alive here.
        if (!change.isDeleted) {
            // A word from outside goes through the same checks as a typed one before it can reach
            // recognition; one that fails is left out.
            const ValidatedUserDictionaryWord valid = validate(change.written, change.spoken);
            if (!valid.ok()) {
                qCWarning(lcDictionary) << "skipping a backend word that fails validation:"
                                        << valid.error().errorDescription();
                continue;
            }
            word.written = valid->written;
            word.spoken = valid->spoken;
        }
        // The search includes tombstones. An unknown id is appended, even as a tombstone; a known
        // one is replaced only by a higher server revision. A stored word at 7 ignores another
        // change at 7 and takes one at 8, so merging the same batch twice does no harm.
        const auto existing = std::find_if(m_document.words.begin(), m_document.words.end(),
                                           [&](const UserDictionaryWord &w) { return w.id == change.id; });
        if (existing == m_document.words.end()) {
            m_document.words.append(word);
            changed = true;
        } else if (existing->serverRevision < change.serverRevision) {
            *existing = word;
            changed = true;
        }
    }
    // Never goes back: with 12 stored, a batch at 10 leaves 12. The file is saved even when no
    // word changed, since this number may have risen.
    m_document.serverRevision = std::max(m_document.serverRevision, serverRevision);
    // Raised once for the whole batch, and not at all when every change was skipped or already
    // known.
    if (changed) {
        m_document.revision += 1;
        m_document.updatedAt = m_clock.now();
    }
    m_document.schemaVersion = 2;
    if (const auto saved = save(m_document, m_filePath); !saved)
        return failure(saved.error());
    return result();
}

// --- Internals ---------------------------------------------------------------------------------

UserDictionaryStore::Document UserDictionaryStore::freshDocument() const
{
    // An empty document of the current schema: revision 0 and mutation numbers from 1. It exists
    // in memory only until something saves it.
    Document document;
    document.updatedAt = m_clock.now();
    return document;
}

// Returns a usable document in every case. A missing file is the normal first start and sets no
// failure; one that cannot be opened or decoded sets m_readFailure for the user.
UserDictionaryStore::Document UserDictionaryStore::readFile(const QString &path)
{
    m_readFailure.reset();
    QFile file(path);
    if (!file.exists())
        return freshDocument();
    std::optional<Document> document;
    if (file.open(QIODevice::ReadOnly))
        document = decodeDocument(file.readAll(), m_clock.now());
    // Closed before the rename below, because Windows does not rename a file that is held open
    // this way.
    file.close();
    if (document) {
        if (m_unwritablePath == path)
            m_unwritablePath.clear();
        return *document;
    }

    // The file holds the user's words and unsent edits in a form we cannot read: keep it under a
    // new name so that nothing we write later takes its place.
    const QString stamp = m_clock.now().toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    // The stamp has whole seconds and no colons, which Windows forbids in file names. If the name
    // is taken, the loop tries the endings "-2", "-3" and so on, so an earlier file set aside is
    // kept.
    QString aside = path + QStringLiteral(".unreadable-") + stamp;
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = path + QStringLiteral(".unreadable-") + stamp + QLatin1Char('-') + QString::number(n);
    if (QFile::rename(path, aside)) {
        qCWarning(lcDictionary) << "the user-words file could not be read and was moved to" << aside;
        m_readFailure = QStringLiteral("単語辞書ファイルを読み込めませんでした。元のファイルは「%1」として残し、"
                                       "新しい単語辞書を始めました。")
                            .arg(QFileInfo(aside).fileName());
    } else {
        qCWarning(lcDictionary) << "the user-words file could not be read nor moved aside:" << path;
        m_unwritablePath = path;
        m_readFailure = QStringLiteral("単語辞書ファイル「%1」を読み込めませんでした。上書きしないよう、"
                                       "このファイルへの保存を止めています。")
                            .arg(QFileInfo(path).fileName());
    }
    return freshDocument();
}

// Takes the document and path as arguments because switchAccount also writes an empty document to
// the signed-out file while the account's document is the one in memory.
Result<void, UserDictionaryError> UserDictionaryStore::save(const Document &document, const QString &path)
{
    if (!m_unwritablePath.isEmpty() && path == m_unwritablePath)
        return UserDictionaryError::fileFailed(*m_readFailure);
    if (const auto written = writeFileAtomically(path, encodeDocument(document)); !written)
        return UserDictionaryError::fileFailed(QStringLiteral("単語辞書を保存できません: ") + written.error());
    return {};
}

// The last step of the four word edits. The caller must have changed the word and queued its
// mutation before, so that one write holds both.
Result<void, UserDictionaryError> UserDictionaryStore::touchAndSave()
{
    m_document.revision += 1;
    m_document.updatedAt = m_clock.now();
    m_document.schemaVersion = 2;
    return save(m_document, m_filePath);
}

// Records the word's full state, not the difference, and does not merge with earlier entries:
// three edits of a word queue three mutations. The counter is stored in the file and rises by one
// each time, which keeps the queue ascending and avoids reusing a number after its entry was
// acknowledged.
void UserDictionaryStore::enqueueUpsertMutation(const UserDictionaryWord &word)
{
    UserDictionaryMutation mutation;
    mutation.sequence = m_document.nextMutationSequence;
    mutation.wordID = word.id;
    mutation.operation = UserDictionaryMutation::Operation::Upsert;
    mutation.written = word.written;
    mutation.spoken = word.spoken;
    mutation.isEnabled = word.isEnabled;
    m_document.pendingMutations.append(mutation);
    m_document.nextMutationSequence += 1;
}

// A deletion needs only the id. It shares the counter with upserts, so the queue keeps the order
// in which the edits were made.
void UserDictionaryStore::enqueueDeleteMutation(const QUuid &id)
{
    UserDictionaryMutation mutation;
    mutation.sequence = m_document.nextMutationSequence;
    mutation.wordID = id;
    mutation.operation = UserDictionaryMutation::Operation::Delete;
    m_document.pendingMutations.append(mutation);
    m_document.nextMutationSequence += 1;
}

// Compares keys, not raw text. Tombstones are passed over, so a deleted word can be added again,
// as a new word with its own id.
bool UserDictionaryStore::containsDuplicate(const Document &document, const QString &written,
                                            const QString &spoken, const std::optional<QUuid> &except) const
{
    const QString key = userDictionaryWordKey(written, spoken);
    return std::any_of(document.words.cbegin(), document.words.cend(), [&](const UserDictionaryWord &word) {
        return !word.isDeleted && (!except || word.id != *except)
               && userDictionaryWordKey(word.written, word.spoken) == key;
    });
}

// The index is valid only until words changes. A tombstone gives -1 like an unknown id, which is
// why a deleted word cannot be edited or enabled.
qsizetype UserDictionaryStore::indexOfLiveWord(const QUuid &id) const
{
    for (qsizetype i = 0; i < m_document.words.size(); ++i) {
        if (m_document.words[i].id == id && !m_document.words[i].isDeleted)
            return i;
    }
    return -1;
}

// --- File form ---------------------------------------------------------------------------------

std::optional<UserDictionaryStore::Document> UserDictionaryStore::decodeDocument(const QByteArray &bytes,
                                                                                 const QDateTime &readAt)
{
    // All or nothing: nullopt makes readFile set the file aside, whereas a partly read document
    // would replace the full one at the next save.
    QJsonParseError parseError;
    const QJsonDocument json = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !json.isObject())
        return std::nullopt;
    const QJsonObject object = json.object();

    Document document;
    document.schemaVersion = 1; // a file without the key is of the first version
    document.updatedAt = readAt;
    const auto dateOf = [](const QJsonValue &v) -> std::optional<QDateTime> {
        return v.isString() ? parseWholeSecondDate(v.toString()) : std::nullopt;
    };
    const auto arrayOf = [](const QJsonValue &v) -> std::optional<QJsonArray> {
        return v.isArray() ? std::optional<QJsonArray>(v.toArray()) : std::nullopt;
    };
    QJsonArray words, mutations;
    if (!readOptional(object, QStringLiteral("schemaVersion"), document.schemaVersion, jsonInt64)
        || !readOptional(object, QStringLiteral("revision"), document.revision, jsonInt64)
        || !readOptional(object, QStringLiteral("updatedAt"), document.updatedAt, dateOf)
        || !readOptional(object, QStringLiteral("words"), words, arrayOf)
        || !readOptional(object, QStringLiteral("serverRevision"), document.serverRevision, jsonInt64)
        || !readOptional(object, QStringLiteral("nextMutationSequence"), document.nextMutationSequence, jsonInt64)
        || !readOptional(object, QStringLiteral("pendingMutations"), mutations, arrayOf))
        return std::nullopt;
    // Every edit raises these by one. A value far beyond any real count leaves no room to count on
    // (the next edit would overflow): such a file is refused like any other unreadable one.
    for (const auto &[key, value] : {std::pair{"revision", document.revision},
                                     std::pair{"nextMutationSequence", document.nextMutationSequence}}) {
        if (value > maximumStoredCount) {
            qCWarning(lcDictionary) << "the user-words file's" << key << "is out of range:" << value;
            return std::nullopt;
        }
    }
    // One bad entry refuses the file. Skipping it would lose that word, or an unsent edit below,
    // for good with the next save.
    for (const QJsonValue &value : std::as_const(words)) {
        const auto word = userDictionaryWordFromJson(value);
        if (!word)
            return std::nullopt;
        document.words.append(*word);
    }
    for (const QJsonValue &value : std::as_const(mutations)) {
        const auto mutation = userDictionaryMutationFromJson(value);
        if (!mutation)
            return std::nullopt;
        document.pendingMutations.append(*mutation);
    }
    return document;
}

// Writes tombstones and queued mutations too, since the file is their only store between runs. A
// new field of Document must be added both here and in decodeDocument, or it is lost on the next
// start.
QByteArray UserDictionaryStore::encodeDocument(const Document &document)
{
    QJsonArray words, mutations;
    for (const UserDictionaryWord &word : document.words)
        words.append(userDictionaryWordToJson(word));
    for (const UserDictionaryMutation &mutation : document.pendingMutations)
        mutations.append(userDictionaryMutationToJson(mutation));
    const QJsonObject object{
        {QStringLiteral("schemaVersion"), QJsonValue(document.schemaVersion)},
        {QStringLiteral("revision"), QJsonValue(document.revision)},
        {QStringLiteral("updatedAt"), formatStoredDate(document.updatedAt)},
        {QStringLiteral("words"), words},
        {QStringLiteral("serverRevision"), QJsonValue(document.serverRevision)},
        {QStringLiteral("nextMutationSequence"), QJsonValue(document.nextMutationSequence)},
        {QStringLiteral("pendingMutations"), mutations},
    };
    // Only numbers can fail to encode, and every number here is an integer.
    return writeStoredJson(object, StoredJsonStyle::PrettySorted).value();
}

} // namespace voxlane
