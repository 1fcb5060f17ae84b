/*
 * Keeps the word lists of accounts in one folder, as a JSON file per account and a manifest that
 * names those files with their hashes. The public object posts each cache call to a worker on its
 * own thread, which alone touches the manifest, the network and the files, and answers through the
 * caller's context. A refresh fetches accounts, then words in batches, and writes once everything
 * has arrived: word files, manifest, then removal of leftovers. Clearing raises a generation
 * number, by which a running refresh learns that it is out of date. The selection of accounts
 * lives apart, in QSettings.
 */
#include "LingleDictionaryCache.h"

#include "dictionary/DictionaryLog.h"
#include "dictionary/LingleDictionaryService.h"
#include "dictionary/ResultDelivery.h"
#include "dictionary/UserDictionaryStore.h"
#include "model/AtomicFile.h"
#include "model/PrivateFiles.h"
#include "model/StoredJson.h"
#include "model/TextFingerprint.h"

#include <QCollator>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>

namespace voxlane {

const QString LingleDictionaryCache::selectedAccountsKey = QStringLiteral("voxlane.lingle.selectedAccounts.v1");

namespace {

const QString kManifestName = QStringLiteral("manifest.json");
constexpr qsizetype kAccountsPerWordRequest = 2;

QString sha256Of(const QByteArray &bytes)
{
    return sha256HexString(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
}

// The order of the platform's "localized standard" comparison: locale-aware, case-insensitive,
// digit runs by value.
QCollator standardCollator()
{
    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(true);
    return collator;
}

void sortByDisplayName(QList<LingleDictionaryAccount> &accounts)
{
    const QCollator collator = standardCollator();
    // Stable, so accounts whose names compare as equal keep the order they had in the manifest.
    std::stable_sort(accounts.begin(), accounts.end(),
                     [&](const LingleDictionaryAccount &a, const LingleDictionaryAccount &b) {
                         return collator.compare(a.displayName, b.displayName) < 0;
                     });
}

// What the manifest file holds. A default one, with no date and no accounts, stands for an empty
// cache.
struct Manifest {
    std::optional<QDateTime> updatedAt;
    QList<LingleDictionaryAccount> accounts;
};

// Writes the six fields that accountFromJson requires; a field added or renamed in one has to
// follow in the other.
QJsonObject accountToJson(const LingleDictionaryAccount &account)
{
    return QJsonObject{
        {QStringLiteral("account"), account.account},
        {QStringLiteral("displayName"), account.displayName},
        {QStringLiteral("wordCount"), QJsonValue(account.wordCount)},
        {QStringLiteral("cachedAt"), formatStoredDate(account.cachedAt)},
        {QStringLiteral("contentHash"), account.contentHash},
        {QStringLiteral("cacheFileName"), account.cacheFileName},
    };
}

std::optional<LingleDictionaryAccount> accountFromJson(const QJsonValue &value)
{
    const QJsonObject object = value.toObject();
    const QJsonValue account = object.value(QStringLiteral("account"));
    const QJsonValue displayName = object.value(QStringLiteral("displayName"));
    const auto wordCount = jsonInt64(object.value(QStringLiteral("wordCount")));
    const QJsonValue cachedAt = object.value(QStringLiteral("cachedAt"));
    const QJsonValue contentHash = object.value(QStringLiteral("contentHash"));
    const QJsonValue cacheFileName = object.value(QStringLiteral("cacheFileName"));
    // One missing or wrongly typed field refuses the account, and with it the whole manifest in
    // decodeManifest.
    if (!value.isObject() || !account.isString() || !displayName.isString() || !wordCount || !cachedAt.isString()
        || !contentHash.isString() || !cacheFileName.isString())
        return std::nullopt;
    const auto date = parseWholeSecondDate(cachedAt.toString());
    if (!date)
        return std::nullopt;
    return LingleDictionaryAccount{account.toString(), displayName.toString(), *wordCount, *date,
                                   contentHash.toString(), cacheFileName.toString()};
}

QByteArray encodeManifest(const Manifest &manifest)
{
    QJsonArray accounts;
    for (const LingleDictionaryAccount &account : manifest.accounts)
        accounts.append(accountToJson(account));
    QJsonObject object{{QStringLiteral("schemaVersion"), 1}, {QStringLiteral("accounts"), accounts}};
    // Left out when there is no date; decodeManifest accepts a manifest without one.
    if (manifest.updatedAt)
        object.insert(QStringLiteral("updatedAt"), formatStoredDate(*manifest.updatedAt));
    return writeStoredJson(object, StoredJsonStyle::PrettySorted).value();
}

// Reads the manifest as a whole or not at all: one bad account or a bad date gives nothing, so the
// cache never works with part of the list.
std::optional<Manifest> decodeManifest(const QByteArray &bytes)
{
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    const QJsonObject object = document.object();
    // A missing or non-integer version comes back as an empty optional, which is unequal to 1 and
    // so is refused as well.
    if (!document.isObject() || jsonInt64(object.value(QStringLiteral("schemaVersion"))) != 1
        || !object.value(QStringLiteral("accounts")).isArray())
        return std::nullopt;
    Manifest manifest;
    const QJsonValue updatedAt = object.value(QStringLiteral("updatedAt"));
    if (!updatedAt.isUndefined() && !updatedAt.isNull()) {
        // An absent or null date is accepted, but one that is present and is not a date refuses
        // the manifest.
        manifest.updatedAt = updatedAt.isString() ? parseWholeSecondDate(updatedAt.toString()) : std::nullopt;
        if (!manifest.updatedAt)
            return std::nullopt;
    }
    for (const QJsonValue &value : object.value(QStringLiteral("accounts")).toArray()) {
        const auto account = accountFromJson(value);
        if (!account)
            return std::nullopt;
        manifest.accounts.append(*account);
    }
    return manifest;
}

// The result is also what gets hashed. It contains `cachedAt`, so the content hash can change from
// one refresh to the next though the words are the same.
QByteArray encodeWordDocument(const QString &account, const QDateTime &cachedAt,
                              const QList<LingleDictionaryWord> &words)
{
    QJsonArray array;
    for (const LingleDictionaryWord &word : words)
        array.append(QJsonObject{{QStringLiteral("written"), word.written}, {QStringLiteral("spoken"), word.spoken}});
    return writeStoredJson(QJsonObject{{QStringLiteral("schemaVersion"), 1},
                                       {QStringLiteral("account"), account},
                                       {QStringLiteral("cachedAt"), formatStoredDate(cachedAt)},
                                       {QStringLiteral("words"), array}},
                           StoredJsonStyle::PrettySorted)
        .value();
}

// The words of an account file that belongs to `account`, or nothing.
std::optional<QList<LingleDictionaryWord>> decodeWordDocument(const QByteArray &bytes, const QString &account)
{
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    const QJsonObject object = document.object();
    const QJsonValue cachedAt = object.value(QStringLiteral("cachedAt"));
    // The account is compared too, so a file written for another account is refused even if it is
    // well formed. The date is checked but not handed back.
    if (!document.isObject() || jsonInt64(object.value(QStringLiteral("schemaVersion"))) != 1
        || object.value(QStringLiteral("account")) != QJsonValue(account) || !cachedAt.isString()
        || !parseWholeSecondDate(cachedAt.toString()) || !object.value(QStringLiteral("words")).isArray())
        return std::nullopt;
    QList<LingleDictionaryWord> words;
    for (const QJsonValue &value : object.value(QStringLiteral("words")).toArray()) {
        // An entry that is not an object turns into an empty one here, whose missing fields then
        // fail the string test.
        const QJsonValue written = value.toObject().value(QStringLiteral("written"));
        const QJsonValue spoken = value.toObject().value(QStringLiteral("spoken"));
        if (!written.isString() || !spoken.isString())
            return std::nullopt;
        words.append({written.toString(), spoken.toString()});
    }
    return words;
}

// Trimmed and in NFC; a word that is empty, or that a typed word could not be (a line break,
// "|", a quotation mark, a backslash or a control character in the written form, a reading that
// is not kana), is dropped, as is a repeat; then sorted by written form, then reading.
QList<LingleDictionaryWord> normalizeWords(const QList<LingleDictionaryWord> &words)
{
    QList<LingleDictionaryWord> kept;
    QSet<QString> seen;
    qsizetype refused = 0;
    for (const LingleDictionaryWord &word : words) {
        const ValidatedUserDictionaryWord valid = UserDictionaryStore::validate(word.written, word.spoken);
        if (!valid.ok()) {
            // Empty words are dropped silently; just those refused for another reason are counted
            // for the log.
            if (valid.error().kind() != UserDictionaryError::Kind::EmptyWritten
                && valid.error().kind() != UserDictionaryError::Kind::EmptySpoken)
                ++refused;
            continue;
        }
        // The separator keeps pairs apart that would join to the same text: "ab" with "c" and "a"
        // with "bc".
        const QString pair = valid->written + QChar(u'\0') + valid->spoken;
        if (seen.contains(pair))
            continue;
        seen.insert(pair);
        kept.append({valid->written, valid->spoken});
    }
    // Logs the number and not the words.
    if (refused > 0)
        qCInfo(lcDictionary) << "left out" << refused << "Lingle words that recognition cannot take";
    const QCollator collator = standardCollator();
    std::stable_sort(kept.begin(), kept.end(), [&](const LingleDictionaryWord &a, const LingleDictionaryWord &b) {
        if (a.written != b.written)
            return collator.compare(a.written, b.written) < 0;
        return collator.compare(a.spoken, b.spoken) < 0;
    });
    return kept;
}

} // namespace

// --- The worker: every piece of state, on the cache's own thread --------------------------------

class LingleDictionaryCacheWorker : public QObject
{
public:
    LingleDictionaryCacheWorker(QString directory, QUrl apiBaseUrl, const Clock &clock)
        : m_directory(std::move(directory)), m_apiBaseUrl(std::move(apiBaseUrl)), m_clock(clock)
    {
    }

    // Runs first on the worker thread.
    void setUp() { loadManifest(); }

    // The network is made on the first refresh: most runs of the program only read the cache,
    // and a network manager set up at launch on this thread delays the launch's own requests.
    LingleDictionaryService &service()
    {
        if (!m_service) {
            // Created on the worker's thread, where it is also used, as a QNetworkAccessManager
            // must be; the worker owns it as its parent.
            m_network = new QNetworkAccessManager(this);
            m_service = std::make_unique<LingleDictionaryService>(m_apiBaseUrl, m_network, m_clock);
        }
        return *m_service;
    }

    using RefreshDone = std::function<void(const LingleDictionaryResult<QList<LingleDictionaryAccount>> &)>;

    // Starts a chain of requests, each begun by the answer to the one before. An error anywhere
    // ends the chain through `done` with nothing written, so the old cache stays in use.
    void refresh(const QString &accessToken, RefreshDone done)
    {
        // Shared by the callbacks of the chain, which keep it alive; the worker holds no reference
        // to a running refresh.
        auto state = std::make_shared<RefreshState>();
        state->token = accessToken.trimmed();
        // The generation this refresh belongs to, compared again before more is fetched or
        // written.
        state->generation = m_generation;
        state->done = std::move(done);
        // A blank token is answered here, before the network is even created.
        if (state->token.isEmpty()) {
            state->done(LingleDictionaryCacheError::Kind::MissingAccessToken);
            return;
        }
        service().fetchAccounts(state->token, this, [this, state](const auto &result) {
            if (!result.ok())
                return state->done(result.error());
            QSet<QString> seen;
            for (const LingleDictionaryService::RemoteAccount &remote : result.value()) {
                // " a1 " and "a1" become one account: the first is kept, the repeat is skipped.
                // These trimmed names are the keys by which the words are looked up later.
                const QString account = remote.account.trimmed();
                if (account.isEmpty() || seen.contains(account))
                    continue;
                seen.insert(account);
                const QString name = remote.displayName.trimmed();
                // An account without a display name is shown under its identifier.
                state->accounts.append({account, name.isEmpty() ? account : name});
            }
            fetchNextBatch(state);
        });
    }

    QList<LingleDictionaryAccount> cachedAccounts() const
    {
        // A copy is sorted, so the manifest in memory keeps the order in which the accounts were
        // fetched.
        QList<LingleDictionaryAccount> accounts = m_manifest.accounts;
        sortByDisplayName(accounts);
        return accounts;
    }

    // Loads the words of the requested accounts in the order asked for. The first account that is
    // unknown or damaged ends the call with its error; what was loaded before it is not returned.
    LingleDictionaryResult<LingleDictionaryCache::LoadedWords> loadWords(const QStringList &accountIDs) const
    {
        LingleDictionaryCache::LoadedWords loaded;
        QSet<QString> requested;
        for (const QString &id : accountIDs) {
            // Asking for "a", "b", "a" loads two accounts.
            if (requested.contains(id))
                continue;
            requested.insert(id);
            const auto account = std::find_if(m_manifest.accounts.cbegin(), m_manifest.accounts.cend(),
                                              [&](const LingleDictionaryAccount &a) { return a.account == id; });
            if (account == m_manifest.accounts.cend())
                return LingleDictionaryCacheError::accountNotCached(id);
            QFile file(QDir(m_directory).filePath(account->cacheFileName));
            std::optional<QList<LingleDictionaryWord>> words;
            if (file.open(QIODevice::ReadOnly)) {
                const QByteArray bytes = file.readAll();
                // The hash covers the whole file, so bytes that have changed since the refresh are
                // refused before they are parsed.
                if (sha256Of(bytes) == account->contentHash)
                    words = decodeWordDocument(bytes, id);
            }
            // Empty when the file could not be opened, when its hash differs or when its content
            // was refused; the caller gets the same error for all three.
            if (!words) {
                qCWarning(lcDictionary) << "a Lingle cache file is missing or damaged:" << account->cacheFileName;
                return LingleDictionaryCacheError::cacheCorrupted(account->displayName);
            }
            loaded.accounts.append(*account);
            loaded.words.append(*words);
        }
        return loaded;
    }

    Result<void, LingleDictionaryCacheError> clear()
    {
        // Whatever a refresh under way has fetched belongs to the cache being removed.
        ++m_generation;
        QDir folder(m_directory);
        // A folder that does not exist counts as cleared. After a failure the manifest in memory
        // stays as it was.
        if (folder.exists() && !folder.removeRecursively())
            return LingleDictionaryCacheError::fileFailed(
                QStringLiteral("リングル辞書の端末内キャッシュを削除できませんでした: ") + m_directory);
        m_manifest = Manifest{};
        return {};
    }

private:
    // What one refresh carries from request to request. The words gather here until the last batch
    // is in, and nothing reaches the disk before that.
    struct RefreshState {
        QString token; // trimmed
        quint64 generation = 0;
        QList<LingleDictionaryService::RemoteAccount> accounts; // trimmed, without repeats
        LingleDictionaryService::WordTable words;
        qsizetype nextBatch = 0;
        RefreshDone done;
    };

    // Two accounts per request, one request after another; then everything is written at once.
    void fetchNextBatch(const std::shared_ptr<RefreshState> &state)
    {
        // A clear can run between two requests: a refresh begun under generation 0 finds 1 here
        // and stops instead of filling the cache again.
        if (state->generation != m_generation) {
            state->done(LingleDictionaryCacheError::Kind::Superseded);
            return;
        }
        // With no accounts at all this holds on the first call, and the refresh writes an empty
        // manifest.
        if (state->nextBatch >= state->accounts.size()) {
            finishRefresh(*state);
            return;
        }
        QStringList batch;
        // Five accounts go out as batches of 2, 2 and 1, with `nextBatch` moving from 0 to 2, 4
        // and 5.
        for (qsizetype i = state->nextBatch; i < state->accounts.size() && batch.size() < kAccountsPerWordRequest; ++i)
            batch.append(state->accounts[i].account);
        // Advanced before the request, so the answer's callback goes on with the batch after this
        // one.
        state->nextBatch += batch.size();
        service().fetchWords(state->token, batch, this, [this, state](const auto &result) {
            if (!result.ok())
                return state->done(result.error());
            for (auto it = result->constBegin(); it != result->constEnd(); ++it)
                state->words.insert(it.key(), it.value());
            fetchNextBatch(state);
        });
    }

    void loadManifest()
    {
        QFile file(QDir(m_directory).filePath(kManifestName));
        // No manifest file means an empty cache, as before the first refresh, and is not worth a
        // warning.
        if (!file.open(QIODevice::ReadOnly))
            return;
        if (const auto manifest = decodeManifest(file.readAll()))
            m_manifest = *manifest;
        else
            qCWarning(lcDictionary) << "the Lingle cache manifest cannot be read; starting empty";
    }

    // Runs without a waiting point: files, manifest file, manifest in memory and pruning.
    void finishRefresh(const RefreshState &state)
    {
        const RefreshDone &done = state.done;
        if (state.generation != m_generation)
            return done(LingleDictionaryCacheError::Kind::Superseded);
        // One time for the whole refresh, so the manifest, its accounts and the word files agree.
        const QDateTime now = m_clock.now();
        if (!makePrivateFolderPath(m_directory))
            return done(LingleDictionaryCacheError::fileFailed(QStringLiteral("フォルダを作成できません: ")
                                                               + m_directory));
        Manifest manifest;
        manifest.updatedAt = now;
        for (const LingleDictionaryService::RemoteAccount &remote : state.accounts) {
            // An account the service sent no words for gives an empty list here and still gets its
            // file and its manifest entry.
            const QList<LingleDictionaryWord> words = normalizeWords(state.words.value(remote.account));
            const QByteArray bytes = encodeWordDocument(remote.account, now, words);
            const QString contentHash = sha256Of(bytes);
            // The name joins 16 characters of the account's hash with 16 of the content's. The
            // account's own text, which might not suit a file name, stays out of it, and new
            // content gets a new name, so the files the old manifest names are not overwritten
            // with other content.
            const QString fileName = sha256Of(remote.account.toUtf8()).left(16) + QLatin1Char('-')
                                     + contentHash.left(16) + QStringLiteral(".json");
            // After a failure here the old manifest still stands, on disk and in memory, with its
            // files in place; files already written are left for a later prune.
            if (const auto written = writeFileAtomically(QDir(m_directory).filePath(fileName), bytes); !written)
                return done(LingleDictionaryCacheError::fileFailed(written.error()));
            // The count is taken after normalisation, so dropped and repeated words are not in it.
            manifest.accounts.append({remote.account, remote.displayName, words.size(), now, contentHash, fileName});
        }
        // This write puts the new cache in force, so it comes after every word file it names; the
        // other way round, an interruption could leave a manifest pointing to files that do not
        // exist.
        if (const auto written = writeFileAtomically(QDir(m_directory).filePath(kManifestName), encodeManifest(manifest));
            !written)
            return done(LingleDictionaryCacheError::fileFailed(written.error()));
        m_manifest = manifest;
        // Comes after the manifest has been replaced, as the files removed here may be those that
        // the old manifest named.
        prune();
        done(cachedAccounts());
    }

    // Removes the JSON files that the manifest in memory does not name: those of earlier refreshes
    // and those of refreshes that failed half way. Files with another suffix are left alone.
    void prune()
    {
        QSet<QString> keep{kManifestName};
        for (const LingleDictionaryAccount &account : std::as_const(m_manifest.accounts))
            keep.insert(account.cacheFileName);
        const QDir folder(m_directory);
        for (const QString &name : folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            if (QFileInfo(name).suffix() == QLatin1String("json") && !keep.contains(name))
                QFile::remove(folder.filePath(name)); // a failure leaves it for the next refresh
        }
    }

    QString m_directory;
    QUrl m_apiBaseUrl;
    // Held by reference, so the clock has to outlive the worker.
    const Clock &m_clock;
    QNetworkAccessManager *m_network = nullptr;
    std::unique_ptr<LingleDictionaryService> m_service;
    Manifest m_manifest;
    quint64 m_generation = 0; // raised by clear(); a refresh writes only under the one it began with
};

// --- The facade --------------------------------------------------------------------------------

LingleDictionaryCache::LingleDictionaryCache(const QString &directory, const QUrl &apiBaseUrl, const Clock &clock)
    : m_directory(directory.isEmpty() ? defaultDirectory() : QDir(directory).absolutePath()),
      m_thread(new QThread),
      m_worker(new LingleDictionaryCacheWorker(m_directory, apiBaseUrl, clock))
{
    m_thread->setObjectName(QStringLiteral("lingle-cache"));
    // The worker has no parent, since Qt does not move an object that has one to another thread.
    // From here on it is reached through queued calls.
    m_worker->moveToThread(m_thread);
    QObject::connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread->start();
    // The first call queued, so the manifest is loaded before any request made through the facade
    // is served, and the file is read off the caller's thread.
    QMetaObject::invokeMethod(m_worker, [worker = m_worker] { worker->setUp(); }, Qt::QueuedConnection);
}

LingleDictionaryCache::~LingleDictionaryCache()
{
    // The worker is deleted on its own thread as the thread finishes (its network manager with it).
    m_thread->quit();
    // Blocks until the call running on the worker has returned; the thread object may be deleted
    // only after the thread has finished.
    m_thread->wait();
    delete m_thread;
}

QString LingleDictionaryCache::defaultDirectory()
{
    // The generic data folder is shared by programs, so the path adds a folder of the program's
    // own.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
           + QStringLiteral("/Voxlane/Dictionary/Lingle");
}

void LingleDictionaryCache::refresh(
    const QString &accessToken, QObject *context,
    std::function<void(const LingleDictionaryResult<QList<LingleDictionaryAccount>> &)> done)
{
    // Made on the caller's thread, before the work moves to the worker. The answer then makes the
    // way back: the worker posts it, and `done` runs from that post.
    auto delivery = ResultDelivery::to(context);
    QMetaObject::invokeMethod(m_worker, [worker = m_worker, accessToken, delivery, done] {
        worker->refresh(accessToken, [delivery, done](const LingleDictionaryResult<QList<LingleDictionaryAccount>> &r) {
            delivery->post([done, r] { done(r); });
        });
    }, Qt::QueuedConnection);
}

void LingleDictionaryCache::cachedAccounts(QObject *context,
                                           std::function<void(const QList<LingleDictionaryAccount> &)> done)
{
    auto delivery = ResultDelivery::to(context);
    QMetaObject::invokeMethod(m_worker, [worker = m_worker, delivery, done] {
        // The accounts are collected while the capture is built, still on the worker's thread, so
        // `done` gets a copy and does not touch the manifest.
        delivery->post([done, accounts = worker->cachedAccounts()] { done(accounts); });
    }, Qt::QueuedConnection);
}

void LingleDictionaryCache::loadWords(const QStringList &accountIDs, QObject *context,
                                      std::function<void(const LingleDictionaryResult<LoadedWords> &)> done)
{
    auto delivery = ResultDelivery::to(context);
    QMetaObject::invokeMethod(m_worker, [worker = m_worker, accountIDs, delivery, done] {
        // The files are read here, on the worker's thread; only the finished result is posted.
        delivery->post([done, result = worker->loadWords(accountIDs)] { done(result); });
    }, Qt::QueuedConnection);
}

void LingleDictionaryCache::clear(QObject *context,
                                  std::function<void(const Result<void, LingleDictionaryCacheError> &)> done)
{
    auto delivery = ResultDelivery::to(context);
    QMetaObject::invokeMethod(m_worker, [worker = m_worker, delivery, done] {
        // Runs in turn with the other queued calls. A refresh that is waiting for the network does
        // not hold it up, and stops at its next generation check.
        delivery->post([done, cleared = worker->clear()] { done(cleared); });
    }, Qt::QueuedConnection);
}

void LingleDictionaryCache::saveSelectedAccounts(const QSet<QString> &selected)
{
    // Uses the organisation and application names set on the application object, so these have to
    // be set before the first call.
    QSettings settings;
    saveSelectedAccounts(selected, settings);
}

void LingleDictionaryCache::saveSelectedAccounts(const QSet<QString> &selected, QSettings &settings)
{
    QStringList list(selected.cbegin(), selected.cend());
    // A QSet has no fixed order; sorting makes equal selections store equal lists. The comparison
    // is by code point, as plain QString order goes by UTF-16 units and would put characters
    // beyond U+FFFF before some that precede them.
    std::sort(list.begin(), list.end(), [](const QString &a, const QString &b) { return a.toUcs4() < b.toUcs4(); });
    settings.setValue(selectedAccountsKey, list);
    // Written out now, not at some later turn of the event loop.
    settings.sync();
}

QSet<QString> LingleDictionaryCache::selectedAccounts()
{
    QSettings settings;
    return selectedAccounts(settings);
}

QSet<QString> LingleDictionaryCache::selectedAccounts(QSettings &settings)
{
    const QVariant value = settings.value(selectedAccountsKey);
    // The settings file gives a one-item list back as its one text.
    if (value.typeId() == QMetaType::QString)
        return {value.toString()};
    // Nothing stored, or a value of another type, reads as an empty selection.
    if (value.typeId() != QMetaType::QStringList && value.typeId() != QMetaType::QVariantList)
        return {};
    QSet<QString> selected;
    for (const QVariant &item : value.toList()) {
        // One item that is not text discards the stored selection as a whole, so a damaged list
        // does not come back as part of a choice.
        if (item.typeId() != QMetaType::QString)
            return {};
        selected.insert(item.toString());
    }
    return selected;
}

} // namespace voxlane
