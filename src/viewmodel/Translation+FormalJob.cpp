// The formal translation job: sends the whole source, waits for the translated blocks, merges them
// into the stored translated version (keeping the identity and the hand edit of every unchanged
// block) and reports the outcome; any failure marks the version failed.

#include "FormalTranslationJob.h"

#include "backend/FormalTranslationPlanning.h"
#include "model/SessionStore.h"
#include "model/StoreThreadCheck.h"
#include "model/StoredJson.h"

#include <QHash>
#include <QPointer>
#include <QSet>

#include <algorithm>

namespace voxlane {

void Translation::runFormalTranslationJob(std::shared_ptr<FormalTranslationJob> job)
{
    QPointer<Translation> self(this);
    m_environment.validAccessToken([self, job](const AccountFlowResult<QString> &token) {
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
                if (auto stored = self->storeFormalTranslation(*job, response); !stored)
                    return self->endFormalTranslationJob(job, std::move(stored).error());
                self->m_environment.refreshBalance();
                self->m_environment.showStatus(job->languageName + QStringLiteral("の翻訳版を更新しました"), ApplicationStatusKind::result);
                self->endFormalTranslationJob(job, std::nullopt);
            });
    });
}

Result<void, QString> Translation::storeFormalTranslation(const FormalTranslationJob &job,
                                                          const FormalTranslationResponse &response)
{
    // Every segment exactly once, in order: a block that skips or repeats one is refused, so no two
    // new items can claim the same source or the same earlier item.
    if (!blocksCoverSegments(response.blocks, job.translationSegments))
        return TranslationServiceError::invalidResponse().description();
    // A store read and write left on the main thread until this flow goes through the edit writer.
    const StoreThreadCheck::Allowed notMovedYet;
    auto loaded = m_services.store.loadSession(job.translationSessionID);
    if (!loaded.ok())
        return loaded.error().errorDescription();
    VoxlaneSession version = std::move(loaded).value();

    QHash<QUuid, const TranscriptItem *> segments;
    for (const TranscriptItem &item : job.translationSegments)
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
        items.append(translatedTranscriptItem(block, *first, earlier, m_services.clock));
    }

    const QDateTime now = m_services.clock.now();
    version.transcripts = items;
    version.inputs = job.source.inputs;
    version.recordings = job.source.recordings;
    version.mediaSource = job.source.mediaSource;
    version.recognitionRuns = job.source.recognitionRuns;
    version.durationMilliseconds = job.source.durationMilliseconds;
    version.state = VoxlaneSessionState::completed;
    version.updatedAt = now;
    TranslationSessionMetadata metadata;
    metadata.sourceSessionID = job.source.id;
    metadata.targetLanguageCode = job.languageCode;
    metadata.targetLanguageName = job.languageName;
    metadata.artifactOwnerSessionID = job.source.id;
    metadata.provider = response.provider.value_or(response.blocks.first().provider);
    metadata.generationState = TranslationGenerationState::completed;
    metadata.generatedAt = now;
    metadata.sourceRevisionFingerprint = job.sourceFingerprint;
    metadata.blockSegmentationVersion = currentTranslationBlockSegmentationVersion;
    version.translationMetadata = metadata;

    if (const auto saved = m_services.store.save(version); !saved.ok())
        return saved.error().errorDescription();
    m_environment.reloadSessionSummaries();
    m_environment.openSession(version);
    return {};
}

void Translation::markFormalTranslationFailed(const QUuid &translationSessionID)
{
    // A store read and write left on the main thread until this flow goes through the edit writer.
    const StoreThreadCheck::Allowed notMovedYet;
    auto loaded = m_services.store.loadSession(translationSessionID);
    if (!loaded.ok())
        return; // gone or of another account now: left alone
    VoxlaneSession version = std::move(loaded).value();
    if (!version.translationMetadata)
        return;
    version.translationMetadata->generationState = TranslationGenerationState::failed;
    version.updatedAt = m_services.clock.now();
    (void)m_services.store.save(version); // best effort: the run has already failed and says so
    if (shownSession() && shownSession()->id == translationSessionID)
        m_environment.openSession(version);
    m_environment.upsertSessionSummary(version);
    m_environment.reloadSessionSummaries();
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
        m_environment.showError(QStringLiteral("正式翻訳に失敗しました: ") + *failure);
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
