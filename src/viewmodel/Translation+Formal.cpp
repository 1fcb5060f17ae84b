// Formal translation of a session into an editable translated version: what the wizard asks first
// (is there a version, would updating replace hand edits, what would it cost) and the preparation
// of the version before its job starts.

#include "FormalTranslationJob.h"

#include "UsageAccount.h"

#include "backend/FormalTranslationPlanning.h"
#include "model/ChildSessionMetadata.h"
#include "model/SessionStore.h"
#include "model/StoredJson.h"
#include "model/TextFingerprint.h"
#include "model/TranscriptPersistenceWriter.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace voxlane {

namespace {

// Puts a refusal decided here into the error type the service's results carry, so the receiver of
// an estimate handles both in one way.
TranslationServiceError refusal(const QString &message)
{
    return TranslationServiceError::server(std::nullopt, message);
}

QString itemLanguageCode(const TranscriptItem &item)
{
    return QString(rawValue(item.recognitionLanguage));
}

// Whether every segment is already in the target language (normalised codes).
bool allInTargetLanguage(const QList<TranscriptItem> &segments, const QString &normalizedTarget)
{
    // all_of is true for an empty list, so the callers refuse an empty list of segments first.
    // Otherwise a session with nothing to translate would be reported as being in the target
    // language already.
    return std::all_of(segments.cbegin(), segments.cend(), [&](const TranscriptItem &item) {
        return normalizedTranslationLanguageCode(itemLanguageCode(item)) == normalizedTarget;
    });
}

} // namespace

// Gathers the source and its existing version in two steps. The first lambda given to saveLater
// does the store work, the second completes the result with what this object knows and passes it
// to `done`. `done` is not called if this object is gone by then.
void Translation::readFormalTranslationStart(const QUuid &sourceSessionID, const QString &languageCode,
                                             std::function<void(FormalTranslationStart)> done)
{
    // Shared by both lambdas: the first fills it and the second finishes it.
    auto read = std::make_shared<FormalTranslationStart>();
    // The session on screen as it stands (unsaved edits included); any other as the store's owner
    // has it, an edit of it still waiting written first.
    const bool shown = shownSession() && shownSession()->id == sourceSessionID;
    if (shown)
        read->source = *shownSession();
    SessionStore *store = &m_services.store;
    const QString target = normalizedTranslationLanguageCode(languageCode);
    // Remembered now and compared when the read is over, so a caller can drop a result that was
    // asked for under another account.
    const std::optional<QString> account = m_services.account.currentAccountID();
    QPointer<Translation> self(this);
    m_workspace.storeOwner().saveLater(
        shown ? QUuid() : sourceSessionID,
        [store, sourceSessionID, target, read, shown](const std::optional<VoxlaneSession> &waiting) -> SessionStoreStatus {
            if (!shown && waiting) {
                // The waiting edit is both the source used here and what is saved. If the save
                // fails, the version is not read at all and the error goes to the second lambda.
                read->source = *waiting;
                if (SessionStoreStatus saved = store->save(*waiting); !saved.ok())
                    return saved;
            } else if (!shown) {
                read->source = store->loadSession(sourceSessionID);
            }
            read->version = store->translationSession(sourceSessionID, target);
            return storeSuccess();
        },
        [self, read, account, done = std::move(done)](const SessionStoreStatus &saved) {
            if (!self)
                return;
            // A failed save takes the place of the source, so callers find read and save failures
            // alike in read.source.
            if (!saved.ok())
                read->source = saved.error();
            read->accountChanged = self->m_services.account.currentAccountID() != account;
            // The version's newest copy: the one on screen, else an edit of it waiting to be saved.
            if (read->version) {
                // The store's copy may be older than either of these. The screen is asked first,
                // and the waiting edits are asked only if the version is not shown.
                if (self->shownSession() && self->shownSession()->id == read->version->id)
                    read->version = *self->shownSession();
                else if (auto waiting = self->m_workspace.storeOwner().waitingDocument(read->version->id))
                    read->version = std::move(waiting);
            }
            done(std::move(*read));
        });
}

// Builds one request per segment, in the same order. The text is the display text, so hand edits
// of the source are what gets translated.
QList<FormalTranslationSegmentRequest>
Translation::formalTranslationSegmentRequests(const QList<TranscriptItem> &segments)
{
    QList<FormalTranslationSegmentRequest> requests;
    requests.reserve(segments.size());
    for (const TranscriptItem &item : segments) {
        const QString text = item.displayText();
        // The fingerprint is taken from the very text that is sent, so the two cannot disagree
        // about which wording was meant.
        requests.append(FormalTranslationSegmentRequest{item.id, itemLanguageCode(item), text, sourceTextFingerprint(text),
                                                        item.recognitionStartedAt, item.startMilliseconds,
                                                        item.endMilliseconds, item.inputID, item.recordingID,
                                                        item.recognitionRunID, item.label, item.colorHex});
    }
    return requests;
}

// The language code is normalised, so codes that normalise alike share one key and count as the
// same job in m_formalTranslationTasks.
QString Translation::formalTranslationTaskKey(const QUuid &sourceSessionID, const QString &languageCode)
{
    return formatStoredUuid(sourceSessionID) + QLatin1Char(':') + normalizedTranslationLanguageCode(languageCode);
}

// Both codes are normalised before they are compared, as a version stores its language code as it
// was given. Children without translation metadata are passed over.
bool Translation::hasTranslationVersion(const QUuid &sourceSessionID, const QString &languageCode) const
{
    const QString code = normalizedTranslationLanguageCode(languageCode);
    const QList<SessionSummary> children = sortedChildTranslationSummaries(sourceSessionID);
    return std::any_of(children.cbegin(), children.cend(), [&](const SessionSummary &child) {
        return child.translationMetadata && normalizedTranslationLanguageCode(child.translationMetadata->targetLanguageCode) == code;
    });
}

// Answers false whenever there is nothing to warn about or nothing could be read. A read error is
// not reported from here; the estimate and the creation read again and give their own message.
void Translation::askWhetherUpdateReplacesEdits(const QUuid &sourceSessionID, const QString &languageCode,
                                                std::function<void(bool)> done)
{
    readFormalTranslationStart(sourceSessionID, languageCode, [done = std::move(done)](const FormalTranslationStart &read) {
        const auto &version = read.version;
        if (read.accountChanged || !version || !read.source.ok())
            return done(false);
        const bool edited = std::any_of(version->transcripts.cbegin(), version->transcripts.cend(),
                                        [](const TranscriptItem &item) { return item.edit.has_value(); });
        // The fingerprint covers the translatable segments, the same selection
        // prepareFormalTranslation uses, so the question and the later check judge the same
        // revision.
        const QList<TranscriptItem> segments = translatableTranscriptItems(read.source.value().transcripts);
        done(edited && !segments.isEmpty() && updateReplacesEdits(&*version, sourceRevisionFingerprint(segments)));
    });
}

// Checks what is known at once, reads the sessions, checks their content, then gets an access
// token and asks the service. Refusals reach `done` as errors, some of them before this method
// returns, so a caller must be ready for an immediate answer.
void Translation::estimateFormalTranslation(const QUuid &sourceSessionID, const TranslationLanguage &language,
                                            std::function<void(TranslationResult<FormalTranslationEstimate>)> done)
{
    if (!m_services.account.isAuthenticated())
        return done(refusal(QStringLiteral("正式翻訳にはログインが必要です。")));
    if (m_workspace.isRecognizingSession(sourceSessionID))
        return done(refusal(QStringLiteral("音声認識中は正式翻訳の対象時間を計算できません。")));
    QPointer<Translation> self(this);
    // `self` needs no test inside this callback, because readFormalTranslationStart does not call
    // it once the object is gone.
    readFormalTranslationStart(sourceSessionID, language.code, [self, language, done = std::move(done)](const FormalTranslationStart &read) {
        if (read.accountChanged)
            return done(refusal(QStringLiteral("正式翻訳にはログインが必要です。")));
        if (!read.source.ok())
            return done(SystemError::file(read.source.error().errorDescription()));
        const VoxlaneSession &source = read.source.value();
        // A translated version cannot itself be a source, so versions do not form chains.
        if (source.sessionRole != VoxlaneSessionRole::source)
            return done(refusal(QStringLiteral("翻訳版から別の翻訳版は作成できません。")));
        const QList<TranscriptItem> segments = translatableTranscriptItems(source.transcripts);
        if (segments.isEmpty())
            return done(refusal(QStringLiteral("翻訳する認識結果がありません。")));
        if (allInTargetLanguage(segments, normalizedTranslationLanguageCode(language.code)))
            return done(refusal(QStringLiteral("すべての発話が翻訳先と同じ言語のため、翻訳対象はありません。")));

        // The blocks of an existing version that can be reused go with the request, as they do
        // with the job, so both describe the same work. Without a version a null pointer is
        // passed.
        FormalEstimateRequest request{source.id, language.code, formalTranslationSegmentRequests(segments),
                                      reusableBlocks(read.version ? &*read.version : nullptr, language.code)};
        // Getting the token may take a while, so `self` is tested again in this callback and in
        // the one for the service's result.
        self->m_services.account.validAccessToken(
            [self, request = std::move(request), done](const AccountFlowResult<QString> &token) {
                if (!self)
                    return;
                if (!token.ok())
                    return done(refusal(token.errorDescription()));
                self->m_services.service.estimateFormalTranslation(
                    request, [self, done](TranslationResult<FormalTranslationEstimate> result) {
                        if (self)
                            done(std::move(result));
                    });
            });
    });
}

// Makes the checks that need no session content, then reads the sessions and leaves the rest to
// prepareFormalTranslation. Refusals appear as a banner; a repeated request for a running job and
// a change of account end silently.
void Translation::createOrUpdateFormalTranslation(const QUuid &sourceSessionID, const QString &languageCode,
                                                  const QString &languageName, bool confirmsEditReplacement)
{
    const auto refuse = [this](const QString &message) { m_workspace.showErrorBanner(message); };
    if (!m_services.account.isAuthenticated())
        return refuse(QStringLiteral("正式翻訳にはログインが必要です。"));
    if (m_workspace.isRecognizingSession(sourceSessionID))
        return refuse(QStringLiteral("音声認識中は正式翻訳を作成・更新できません。"));
    // Saves a needless read. The same test is made again after the read, since a second request
    // can pass here before the first one has registered its job.
    if (m_formalTranslationTasks.contains(formalTranslationTaskKey(sourceSessionID, languageCode)))
        return; // a job for this source and language runs
    QPointer<Translation> self(this);
    readFormalTranslationStart(
        sourceSessionID, languageCode,
        [self, sourceSessionID, languageCode, languageName, confirmsEditReplacement](FormalTranslationStart read) {
            // Another account now: nothing of the one that asked is prepared.
            if (read.accountChanged)
                return;
            // What may have changed while the sessions were read.
            if (self->m_workspace.isRecognizingSession(sourceSessionID))
                return self->m_workspace.showErrorBanner(QStringLiteral("音声認識中は正式翻訳を作成・更新できません。"));
            self->prepareFormalTranslation(std::move(read), languageCode, languageName, confirmsEditReplacement);
        });
}

// Decides between three outcomes: refuse, open a version that is already current, or set up a
// version and a job for it. From registering the job onwards the order matters: the version must
// be on disk before the job starts, and a cancellation may arrive in between.
void Translation::prepareFormalTranslation(FormalTranslationStart read, const QString &languageCode,
                                           const QString &languageName, bool confirmsEditReplacement)
{
    const auto refuse = [this](const QString &message) { m_workspace.showErrorBanner(message); };
    if (!read.source.ok())
        return refuse(QStringLiteral("元のセッションを読み込めません: ") + read.source.error().errorDescription());
    // Copied, because the job and the `prepare` lambda below each keep the source after this
    // method has returned.
    const VoxlaneSession source = read.source.value();
    if (source.sessionRole != VoxlaneSessionRole::source)
        return refuse(QStringLiteral("翻訳版から別の翻訳版は作成できません。"));
    const QList<TranscriptItem> segments = translatableTranscriptItems(source.transcripts);
    if (segments.isEmpty())
        return refuse(QStringLiteral("翻訳する認識結果がありません。"));
    const QString target = normalizedTranslationLanguageCode(languageCode);
    if (allInTargetLanguage(segments, target))
        return refuse(QStringLiteral("すべての発話が翻訳先と同じ言語のため、翻訳版は作成しません。"));
    const QString key = formalTranslationTaskKey(source.id, languageCode);
    if (m_formalTranslationTasks.contains(key))
        return; // a job for this source and language runs (asked for twice before either was read)

    // Identifies the state of the source this version is made from. It is compared with the
    // existing version here and stored in the new metadata for the next comparison.
    const QString fingerprint = sourceRevisionFingerprint(segments);
    const std::optional<VoxlaneSession> &existing = read.version;
    const VoxlaneSession *earlier = existing ? &*existing : nullptr;
    // Nothing has changed since the last translation, so the existing version is opened and
    // neither a job nor a write is started.
    if (isReusableTranslationSession(earlier, fingerprint)) {
        m_workspace.reloadSessionList();
        m_workspace.openSession(*existing);
        m_workspace.showStatus(languageName + QStringLiteral("の翻訳版は最新です"), ApplicationStatusKind::result);
        return;
    }
    // Checked here against the version just read, whatever was asked before, since an edit may
    // have been made after the question. Without the caller's confirmation nothing is changed.
    if (updateReplacesEdits(earlier, fingerprint) && !confirmsEditReplacement)
        return refuse(QStringLiteral("編集済み翻訳を置き換える可能性を確認してから更新してください。"));
    // Worked out from the earlier version before its metadata is replaced below.
    const QList<ReusableFormalTranslationBlock> blocks = reusableBlocks(earlier, languageCode);

    const QDateTime now = m_services.clock.now();
    TranslationSessionMetadata metadata;
    metadata.sourceSessionID = source.id;
    metadata.targetLanguageCode = languageCode;
    metadata.targetLanguageName = languageName;
    metadata.artifactOwnerSessionID = source.id;
    metadata.sourceRevisionFingerprint = fingerprint;
    VoxlaneSession version;
    // An update starts from the existing document, so its ID, title and transcripts stay.
    // Provider, generation date and segmentation version are carried over too and go on describing
    // the text that is still there until the job replaces it.
    if (existing) {
        version = *existing;
        const auto &previous = existing->translationMetadata;
        metadata.provider = previous ? previous->provider : QStringLiteral("pending");
        metadata.generationState = TranslationGenerationState::updating;
        metadata.generatedAt = previous ? previous->generatedAt : std::nullopt;
        metadata.blockSegmentationVersion = previous ? previous->blockSegmentationVersion : std::nullopt;
    } else {
        // Playback gain and trim are copied from the source at creation and left out of `prepare`,
        // so an update keeps the values the version has.
        version.playbackGain = source.playbackGain;
        version.mediaTrimStartMilliseconds = source.mediaTrimStartMilliseconds;
        version.mediaTrimEndMilliseconds = source.mediaTrimEndMilliseconds;
        // The ID is needed before anything is saved: the job, the set of translating sessions and
        // the save below all refer to it.
        version.id = QUuid::createUuid();
        version.ownerAccountID = source.ownerAccountID;
        version.title = source.title + QStringLiteral("（") + languageName + QStringLiteral("）");
        version.createdAt = now;
        version.sessionType = source.sessionType;
        version.state = VoxlaneSessionState::completed;
        metadata.provider = QStringLiteral("pending");
        metadata.generationState = TranslationGenerationState::generating;
    }
    // What preparing sets, put on the version as it stands when it is written (an existing one may
    // have been renamed or edited since it was read here).
    const auto prepare = [metadata, source, now](VoxlaneSession &document) {
        // Title, transcripts and creation date are left out on purpose of this list, since they
        // may hold the user's changes. Each assignment sets a fixed value, so applying it a second
        // time to the same document does no harm.
        document.schemaVersion = VoxlaneSession::currentSchemaVersion;
        document.sessionRole = VoxlaneSessionRole::translation;
        document.translationMetadata = metadata;
        document.durationMilliseconds = source.durationMilliseconds;
        document.inputs = source.inputs;
        document.recordings = source.recordings;
        document.mediaSource = source.mediaSource;
        document.recognitionRuns = source.recognitionRuns;
        document.updatedAt = now;
    };
    prepare(version);

    // Shared between the task table and the callbacks below. Its `ended` flag is how a callback
    // that runs later learns that the job was cancelled meanwhile.
    auto job = std::make_shared<FormalTranslationJob>();
    job->key = key;
    job->translationSessionID = version.id;
    job->source = source;
    job->languageCode = languageCode;
    job->languageName = languageName;
    job->segmentRequests = formalTranslationSegmentRequests(segments);
    job->reusableBlocks = blocks;
    // Made from the same requests and blocks the job holds, so the key matches what the job will
    // send.
    job->idempotencyKey = TranslationService::formalIdempotencyKey(source.id, languageCode, job->segmentRequests, blocks);
    job->translationSegments = segments;
    job->sourceFingerprint = fingerprint;
    // The job and the version count as running from now on (a second request for them meanwhile
    // is refused as one that runs); the version goes to disk on the edit writer's thread and the
    // job starts once it is there.
    m_formalTranslationTasks.insert(key, job);
    m_translatingSessionIDs.insert(version.id);
    emit translationStateChanged();

    SessionStore &store = m_services.store;
    // The save lambda may replace this document with a newer one, and the completion lambda then
    // opens the one that was really written.
    auto prepared = std::make_shared<VoxlaneSession>(std::move(version));
    QPointer<Translation> self(this);
    m_workspace.storeOwner().saveLater(
        prepared->id,
        [&store, prepared, prepare, isUpdate = existing.has_value()](const std::optional<VoxlaneSession> &waiting) -> SessionStoreStatus {
            // On the version as it stands now: a hand edit still waiting in the edit writer, a
            // rename written since it was read, are kept, not overwritten.
            if (waiting) {
                *prepared = *waiting;
            } else if (isUpdate) {
                // For an update without a waiting edit, the stored document replaces the copy read
                // earlier. If it cannot be loaded, nothing is written and the completion below
                // reports the error. A new version is not in the store yet, so it takes neither
                // branch.
                SessionStoreResult<VoxlaneSession> stored = store.loadSession(prepared->id);
                if (!stored.ok())
                    return stored.error();
                *prepared = std::move(stored).value();
            }
            // Needed again, because the branches above may have replaced the prepared document
            // with one that lacks these values.
            prepare(*prepared);
            return store.save(*prepared);
        },
        [self, job, prepared](const SessionStoreStatus &saved) {
            if (!self)
                return;
            // Tested before the save error, so a job that was cancelled shows no banner even if
            // the write failed as well.
            if (job->ended) {
                // Cancelled while the version was written: it is left failed, as the end would have.
                if (saved.ok())
                    self->markFormalTranslationFailed(prepared->id);
                return;
            }
            if (!saved.ok()) {
                // Undoes the registration made before the save. Without this the source and
                // language would count as running and later requests would be turned away.
                job->ended = true;
                // The entry is removed only if it is still this job, as another one may have been
                // registered under the same key.
                if (self->m_formalTranslationTasks.value(job->key) == job)
                    self->m_formalTranslationTasks.remove(job->key);
                self->m_translatingSessionIDs.remove(prepared->id);
                emit self->translationStateChanged();
                self->m_workspace.showErrorBanner(QStringLiteral("翻訳版を準備できません: ")
                                                  + saved.error().errorDescription());
                return;
            }
            self->m_workspace.reloadSessionList();
            self->m_workspace.openSession(*prepared);
            // Starts the job on a later pass of the event loop, after the version has been opened.
            // It can be cancelled before then, hence the second test of `ended`; as the timer's
            // context, `self` also keeps it from firing once the object is destroyed.
            QTimer::singleShot(0, self, [self, job] {
                if (self && !job->ended)
                    self->runFormalTranslationJob(job);
            });
        });
}

} // namespace voxlane
