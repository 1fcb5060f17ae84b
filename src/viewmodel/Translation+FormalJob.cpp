// The formal translation job: sends the whole source, waits for the translated blocks, merges them
// into the stored translated version (keeping the identity and the hand edit of every unchanged
// block) and reports the outcome; any failure marks the version failed.

#include "FormalTranslationJob.h"

#include "UsageAccount.h"

#include "backend/FormalTranslationPlanning.h"
#include "model/SessionStore.h"
#include "model/SessionRevisions.h"
#include "model/TranscriptPersistenceWriter.h"
#include "model/StoredJson.h"

#include <QHash>
#include <QPointer>
#include <QSet>

#include <algorithm>

namespace voxlane {

void Translation::runFormalTranslationJob(std::shared_ptr<FormalTranslationJob> job)
{
    QPointer<Translation> self(this);
    m_services.account.validAccessToken([self, job](const AccountFlowResult<QString> &token) {
        if (!self || job->ended)
            return;
        if (!token.ok())
            return self->endFormalTranslationJob(job, token.errorDescription());
        const FormalRequest request{job->source.id, job->languageCode, job->segmentRequests, job->reusableBlocks,
                                    formatStoredUuid(job->idempotencyKey)};
        job->call = self->m_services.service.requestFormalTranslation(
            request, [self, job](TranslationResult<FormalTranslationResponse> result) {
                if (!self || job->ended)
                    return;
                if (!result.ok())
                    return self->endFormalTranslationJob(job, result.errorDescription());
                const FormalTranslationResponse &response = result.value();
                const bool empty =
                    response.blocks.isEmpty()
                    || std::any_of(response.blocks.cbegin(), response.blocks.cend(), [](const FormalTranslationBlock &block) {
                           return block.translatedText.trimmed().isEmpty();
                       });
                if (empty)
                    return self->endFormalTranslationJob(job, TranslationServiceError::emptyTranslation().description());
                // Merged and written on the store's owner; the job ends once that is done.
                if (auto handed = self->storeFormalTranslation(*job, response); !handed)
                    return self->endFormalTranslationJob(job, std::move(handed).error());
            });
    });
}

Result<void, QString> Translation::storeFormalTranslation(const FormalTranslationJob &running,
                                                          const FormalTranslationResponse &response)
{
    // Every segment exactly once, in order: a block that skips or repeats one is refused, so no two
    // new items can claim the same source or the same earlier item.
    if (!blocksCoverSegments(response.blocks, running.translationSegments))
        return TranslationServiceError::invalidResponse().description();
    const std::shared_ptr<FormalTranslationJob> job = m_formalTranslationTasks.value(running.key);
    if (!job || job.get() != &running)
        return {}; // ended meanwhile

    // Read, merged and written on the store's owner, on the version as it stands there; the
    // version stays busy (not editable) until the answer is back here.
    struct Stored {
        std::optional<QString> failure;
        VoxlaneSession version;
    };
    auto stored = std::make_shared<Stored>();
    SessionStore *store = &m_services.store;
    const QDateTime now = m_services.clock.now();
    const Clock *clock = &m_services.clock;
    QPointer<Translation> self(this);
    m_workspace.storeOwner().saveLater(
        job->translationSessionID,
        [store, job, response, now, clock, stored](const std::optional<VoxlaneSession> &waiting) -> SessionStoreStatus {
            VoxlaneSession version;
            if (waiting) {
                version = *waiting;
            } else {
                auto loaded = store->loadSession(job->translationSessionID);
                if (!loaded.ok()) {
                    stored->failure = loaded.error().errorDescription();
                    return storeSuccess();
                }
                version = std::move(loaded).value();
            }

            QHash<QUuid, const TranscriptItem *> segments;
            for (const TranscriptItem &item : job->translationSegments)
                segments.insert(item.id, &item);
            QSet<qsizetype> takenOver; // earlier items already given to a block
            QList<TranscriptItem> items;
            items.reserve(response.blocks.size());
            for (const FormalTranslationBlock &block : response.blocks) {
                const TranscriptItem *first = segments.value(block.sourceTranscriptIDs.first());
                const QString key = blockKey(block.sourceTranscriptIDs, block.sourceTextFingerprint, block.sourceLanguageCode);
                const TranscriptItem *earlier = nullptr;
                for (qsizetype index = 0; index < version.transcripts.size(); ++index) {
                    if (!takenOver.contains(index) && blockKey(version.transcripts[index]) == key) {
                        takenOver.insert(index);
                        earlier = &version.transcripts[index];
                        break;
                    }
                }
                items.append(translatedTranscriptItem(block, *first, earlier, *clock));
            }

            version.transcripts = items;
            version.inputs = job->source.inputs;
            version.recordings = job->source.recordings;
            version.mediaSource = job->source.mediaSource;
            version.recognitionRuns = job->source.recognitionRuns;
            version.durationMilliseconds = job->source.durationMilliseconds;
            version.state = VoxlaneSessionState::completed;
            version.updatedAt = now;
            TranslationSessionMetadata metadata;
            metadata.sourceSessionID = job->source.id;
            metadata.targetLanguageCode = job->languageCode;
            metadata.targetLanguageName = job->languageName;
            metadata.artifactOwnerSessionID = job->source.id;
            metadata.provider = response.provider.value_or(response.blocks.first().provider);
            metadata.generationState = TranslationGenerationState::completed;
            metadata.generatedAt = now;
            metadata.sourceRevisionFingerprint = job->sourceFingerprint;
            metadata.blockSegmentationVersion = currentTranslationBlockSegmentationVersion;
            version.translationMetadata = metadata;

            if (const auto saved = store->save(version); !saved.ok()) {
                stored->failure = saved.error().errorDescription();
                return waiting ? saved : storeSuccess(); // a waiting edit goes back into its slot
            }
            stored->version = std::move(version);
            return storeSuccess();
        },
        [self, job, stored](const SessionStoreStatus &) {
            if (!self || job->ended)
                return;
            if (stored->failure)
                return self->endFormalTranslationJob(job, stored->failure);
            self->m_workspace.reloadSessionList();
            self->m_workspace.openSession(stored->version);
            self->m_workspace.refreshBalance();
            self->m_workspace.showStatus(job->languageName + QStringLiteral("の翻訳版を更新しました"),
                                         ApplicationStatusKind::result);
            self->endFormalTranslationJob(job, std::nullopt);
        });
    return {};
}

void Translation::markFormalTranslationFailed(const QUuid &translationSessionID)
{
    // On the store's owner, on the version as it stands there (best effort: the run has already
    // failed and says so). The version is no longer busy from now on: an edit made from the
    // window's copy before the answer is back gets the mark put on top by the writer.
    SessionStore *store = &m_services.store;
    SessionRevisions *revisions = &SessionRevisions::of(m_workspace.storeOwner());
    const QDateTime now = m_services.clock.now();
    auto marked = std::make_shared<std::optional<VoxlaneSession>>();
    auto revision = std::make_shared<quint64>(0);
    QPointer<Translation> self(this);
    m_workspace.storeOwner().saveLater(
        translationSessionID,
        [store, revisions, translationSessionID, now, marked, revision](const std::optional<VoxlaneSession> &waiting) {
            VoxlaneSession version;
            if (waiting) {
                version = *waiting;
            } else {
                auto loaded = store->loadSession(translationSessionID);
                if (!loaded.ok())
                    return storeSuccess(); // gone or of another account now: left alone
                version = std::move(loaded).value();
            }
            if (!version.translationMetadata)
                return waiting ? store->save(version) : storeSuccess();
            const auto fail = [now](VoxlaneSession &document) {
                if (document.translationMetadata)
                    document.translationMetadata->generationState = TranslationGenerationState::failed;
                document.updatedAt = std::max(document.updatedAt, now);
            };
            fail(version);
            const SessionStoreStatus saved = store->save(version);
            if (saved.ok())
                *revision = revisions->recordChange(translationSessionID, fail);
            *marked = std::move(version);
            return saved;
        },
        [self, translationSessionID, marked, revision, revisions](const SessionStoreStatus &) {
            if (self && *marked) {
                if (self->shownSession() && self->shownSession()->id == translationSessionID) {
                    VoxlaneSession shown = *self->shownSession();
                    shown.translationMetadata = (*marked)->translationMetadata;
                    self->m_workspace.openSession(shown);
                }
                self->m_workspace.showSessionRow(**marked);
                self->m_workspace.reloadSessionList();
            }
            if (*revision != 0)
                revisions->markShown(translationSessionID, *revision);
        });
}

// The end of a job, once: the failure path first when there is a failure, then the bookkeeping.
void Translation::endFormalTranslationJob(const std::shared_ptr<FormalTranslationJob> &job,
                                          const std::optional<QString> &failure)
{
    if (job->ended)
        return;
    job->ended = true;
    if (failure) {
        markFormalTranslationFailed(job->translationSessionID);
        m_workspace.showErrorBanner(QStringLiteral("正式翻訳に失敗しました: ") + *failure);
    }
    if (m_formalTranslationTasks.value(job->key) == job)
        m_formalTranslationTasks.remove(job->key);
    m_translatingSessionIDs.remove(job->translationSessionID);
    emit translationStateChanged();
}

void Translation::cancelFormalTranslationTasks()
{
    const auto jobs = m_formalTranslationTasks.values();
    for (const auto &job : jobs) {
        job->call.cancel();
        endFormalTranslationJob(job, QStringLiteral("処理が取り消されました。"));
    }
}

} // namespace voxlane
