// Real-time translation of final live items: one request per item into the session's configured
// target, each started at once; results are stored beside the transcript.

#include "Translation.h"

#include "LiveRecognitionContext.h"
#include "UsageAccount.h"

#include "backend/TranslationService.h"
#include "model/ChildSessionMetadata.h"
#include "model/LiveSessionSaveCoordinator.h"
#include "model/SessionStore.h"
#include "model/StoredJson.h"
#include "model/TextFingerprint.h"
#include "model/TranscriptPersistenceWriter.h"

#include <QPointer>

#include <algorithm>
#include <memory>

namespace voxlane {

// One request in flight, with everything taken at scheduling time.
struct Translation::RealtimeTranslationTask {
    QString key;
    QUuid sessionID;
    RealtimeRequest request; // the item's display text, fingerprint and idempotency key
    bool cancelled = false;
    TranslationCall call;
};

namespace {

QString lowerUuid(const QUuid &uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toLower();
}

// Whether a result may be stored in the session as it stands now.
bool acceptsRealtimeTranslation(const VoxlaneSession &session, const RealtimeTranscriptTranslation &translation)
{
    const auto &configuration = session.realtimeTranslationConfiguration;
    if (!configuration || !configuration->isEnabled
        || normalizedTranslationLanguageCode(configuration->targetLanguageCode)
               != normalizedTranslationLanguageCode(translation.targetLanguageCode))
        return false; // switched off or retargeted while the request ran
    if (translation.isPassThrough)
        return false;
    for (const RealtimeTranscriptTranslation &stored : session.realtimeTranslations) {
        if (stored.sourceTranscriptID == translation.sourceTranscriptID)
            return false;
    }
    return true;
}

} // namespace

void Translation::scheduleRealtimeTranslation(const QList<TranscriptItem> &items, const QUuid &sessionID)
{
    // The items of the session's newest copy that still want a translation, each asked for.
    const auto schedule = [this, items](const VoxlaneSession &session) {
        const QUuid sessionID = session.id;
        if (session.sessionRole != VoxlaneSessionRole::source || session.sessionType != VoxlaneSessionType::live
            || !session.realtimeTranslationConfiguration || !session.realtimeTranslationConfiguration->isEnabled
            || !m_services.account.isAuthenticated())
            return;
        const RealtimeTranslationConfiguration configuration = *session.realtimeTranslationConfiguration;
        const QString target = normalizedTranslationLanguageCode(configuration.targetLanguageCode);

        bool scheduled = false;
        for (const TranscriptItem &item : items) {
            const QString sourceLanguage = QString(rawValue(item.recognitionLanguage));
            if (normalizedTranslationLanguageCode(sourceLanguage) == target)
                continue;
            const QString text = item.displayText();
            if (text.trimmed().isEmpty())
                continue;
            const bool translated = std::any_of(session.realtimeTranslations.cbegin(), session.realtimeTranslations.cend(),
                                                [&](const RealtimeTranscriptTranslation &stored) {
                                                    return stored.sourceTranscriptID == item.id;
                                                });
            if (translated)
                continue;
            const QString key = lowerUuid(sessionID) + QLatin1Char('|') + lowerUuid(item.id) + QLatin1Char('|') + target;
            if (m_realtimeTranslationTasks.contains(key))
                continue;

            const QString fingerprint = sourceTextFingerprint(text);
            const QUuid idempotencyKey = TranslationService::idempotencyKey(
                {QStringLiteral("voxlane-realtime-translation-v1"), lowerUuid(item.id), sourceLanguage,
                 configuration.targetLanguageCode, fingerprint});
            auto task = std::make_shared<RealtimeTranslationTask>();
            task->key = key;
            task->sessionID = sessionID;
            task->request = RealtimeRequest{item.id, sourceLanguage, configuration.targetLanguageCode, text, fingerprint,
                                            formatStoredUuid(idempotencyKey)};
            m_realtimeTranslationSourceStyleTargets.insert(item.id, target);
            m_realtimeTranslationTasks.insert(key, task);
            scheduled = true;
            requestRealtimeTranslation(task);
        }
        if (scheduled)
            emit translationStateChanged();
    };

    std::optional<VoxlaneSession> found;
    if (const auto context = m_workspace.liveRun(sessionID))
        found = context->session;
    else if (shownSession() && shownSession()->id == sessionID)
        found = shownSession();
    if (found)
        return schedule(*found);
    // Neither running nor shown: read on the store's owner (an edit of it still waiting to be
    // saved is written first), then scheduled here.
    SessionStore *store = &m_services.store;
    auto loaded = std::make_shared<std::optional<VoxlaneSession>>();
    QPointer<Translation> self(this);
    m_workspace.storeOwner().saveLater(
        sessionID,
        [store, sessionID, loaded](const std::optional<VoxlaneSession> &waiting) -> SessionStoreStatus {
            if (waiting) {
                *loaded = *waiting;
                return store->save(*waiting);
            }
            if (auto read = store->loadSession(sessionID); read.ok())
                *loaded = std::move(read).value();
            return storeSuccess();
        },
        [self, schedule, loaded](const SessionStoreStatus &) {
            if (self && *loaded)
                schedule(**loaded);
        });
}

void Translation::requestRealtimeTranslation(std::shared_ptr<RealtimeTranslationTask> task)
{
    QPointer<Translation> self(this);
    m_services.account.validAccessToken([self, task](const AccountFlowResult<QString> &token) {
        if (!self)
            return;
        if (task->cancelled)
            return self->finishRealtimeTranslation(task, std::nullopt);
        if (!token.ok())
            return self->finishRealtimeTranslation(task, token.errorDescription());
        task->call = self->m_services.service.translateRealtime(
            task->request, [self, task](TranslationResult<RealtimeTranslationResponse> result) {
                if (!self)
                    return;
                if (task->cancelled)
                    return self->finishRealtimeTranslation(task, std::nullopt);
                if (!result.ok())
                    return self->finishRealtimeTranslation(task, result.errorDescription());
                const RealtimeTranslationResponse &answer = result.value();
                if (answer.text.trimmed().isEmpty())
                    return self->finishRealtimeTranslation(task, TranslationServiceError::emptyTranslation().description());
                RealtimeTranscriptTranslation translation;
                translation.id = QUuid::createUuid();
                translation.sourceTranscriptID = task->request.sourceTranscriptID;
                translation.sourceText = task->request.text;
                translation.sourceTextFingerprint = task->request.sourceTextFingerprint;
                translation.sourceLanguageCode = task->request.sourceLanguageCode;
                translation.targetLanguageCode = task->request.targetLanguageCode;
                translation.text = answer.text;
                translation.provider = answer.provider;
                translation.isPassThrough = answer.isPassThrough;
                translation.createdAt = self->m_services.clock.now();
                self->applyRealtimeTranslations(translation, task->sessionID);
                self->finishRealtimeTranslation(task, std::nullopt);
            });
    });
}

// Ends a request: a failure (none: success or cancellation) sets the message, a success clears it.
void Translation::finishRealtimeTranslation(const std::shared_ptr<RealtimeTranslationTask> &task,
                                            const std::optional<QString> &failure)
{
    // Only the task's own entry goes: a newer request for the same item keeps its key.
    if (m_realtimeTranslationTasks.value(task->key) == task)
        m_realtimeTranslationTasks.remove(task->key);
    if (task->cancelled)
        return;
    m_realtimeTranslationErrorMessage = failure;
    emit translationStateChanged();
}

void Translation::cancelRealtimeTranslationTasks(const QUuid &sessionID)
{
    const QString prefix = lowerUuid(sessionID) + QLatin1Char('|');
    const QStringList keys = m_realtimeTranslationTasks.keys();
    for (const QString &key : keys) {
        if (!key.startsWith(prefix))
            continue;
        if (const auto task = m_realtimeTranslationTasks.take(key)) {
            task->cancelled = true;
            task->call.cancel();
        }
    }
}

void Translation::applyRealtimeTranslations(const RealtimeTranscriptTranslation &translation, const QUuid &sessionID)
{
    const QDateTime now = m_services.clock.now();
    std::optional<VoxlaneSession> updated;
    if (const auto context = m_workspace.liveRun(sessionID)) {
        // The running copy is the newest; its save coordinator writes it.
        if (!acceptsRealtimeTranslation(context->session, translation))
            return;
        context->session.realtimeTranslations.append(translation);
        context->session.updatedAt = now;
        m_workspace.liveSaves().enqueue(context->session);
        updated = context->session;
        if (shownSession() && shownSession()->id == sessionID)
            m_workspace.showChangedSession(*updated);
    } else if (shownSession() && shownSession()->id == sessionID) {
        // The session on screen may hold edits not yet on disk: the result joins the in-memory
        // session and goes out through the edit writer, never onto an older copy from the file.
        VoxlaneSession session = *shownSession();
        if (!acceptsRealtimeTranslation(session, translation))
            return;
        session.realtimeTranslations.append(translation);
        session.updatedAt = now;
        m_workspace.showChangedSession(session);
        m_workspace.storeOwner().save(session);
        updated = session;
    } else {
        // A session that is not shown: on top of an edit save still waiting, else the stored file,
        // read and written on the edit writer's thread; its row follows once it is on disk.
        SessionStore *store = &m_services.store;
        auto written = std::make_shared<std::optional<VoxlaneSession>>();
        QPointer<Translation> self(this);
        m_workspace.storeOwner().saveLater(
            sessionID,
            [store, sessionID, translation, now, written](const std::optional<VoxlaneSession> &waiting) -> SessionStoreStatus {
                std::optional<VoxlaneSession> base = waiting;
                if (!base) {
                    auto loaded = store->loadSession(sessionID);
                    if (!loaded.ok())
                        return SessionStoreStatus(loaded.error());
                    base = std::move(loaded).value();
                }
                if (!acceptsRealtimeTranslation(*base, translation))
                    return waiting ? store->save(*waiting) : storeSuccess(); // the taken edit still goes out
                base->realtimeTranslations.append(translation);
                base->updatedAt = now;
                const SessionStoreStatus saved = store->save(*base);
                if (saved.ok())
                    *written = std::move(base);
                return saved; // a failure is ignored: nothing to show it on
            },
            [self, written, accountID = m_services.account.currentAccountID()](const SessionStoreStatus &) {
                if (!self || !*written || self->m_services.account.currentAccountID() != accountID)
                    return;
                self->m_workspace.showSessionRow(**written);
                self->m_workspace.captionOutputChanged();
            });
        return;
    }
    m_workspace.showSessionRow(*updated);
    m_workspace.captionOutputChanged();
}

} // namespace voxlane
