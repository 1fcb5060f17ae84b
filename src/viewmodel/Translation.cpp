// The translation language list and the per-session real-time translation setting.

#include "Translation.h"

#include "LiveRecognitionContext.h"
#include "UsageAccount.h"

#include "backend/TranslationLanguageCache.h"
#include "backend/TranslationService.h"
#include "model/ChildSessionMetadata.h"
#include "model/SessionStore.h"
#include "model/SortOrders.h"
#include "model/TranscriptPersistenceWriter.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace voxlane {

Translation::Translation(Services services, TranslationWorkspace &workspace, QObject *parent)
    : QObject(parent), m_services(std::move(services)), m_workspace(workspace)
{
    readCachedTranslationLanguages();
}

Translation::~Translation() = default;

const QList<TranslationLanguage> &Translation::fallbackTranslationLanguages()
{
    static const QList<TranslationLanguage> languages{
        {QStringLiteral("ja"), QStringLiteral("日本語")},
        {QStringLiteral("en"), QStringLiteral("英語")},
        {QStringLiteral("zh"), QStringLiteral("中国語")},
        {QStringLiteral("ko"), QStringLiteral("韓国語")},
    };
    return languages;
}

void Translation::readCachedTranslationLanguages()
{
    const auto cached = m_services.languageCachePath.isEmpty()
        ? TranslationLanguageCache::load()
        : TranslationLanguageCache::load(m_services.languageCachePath);
    m_translationLanguages = cached ? TranslationLanguage::normalizedList(cached->languages)
                                    : fallbackTranslationLanguages();
}

void Translation::restoreCachedTranslationLanguages()
{
    const auto cached = m_services.languageCachePath.isEmpty()
        ? TranslationLanguageCache::load()
        : TranslationLanguageCache::load(m_services.languageCachePath);
    if (cached && cached->isFresh(m_services.clock.now()) && !m_translationLanguages.isEmpty())
        return;
    ++m_translationLanguageRequest; // an answer still on its way is stale now
    m_isTranslationLanguageLoading = true;
    emit translationLanguagesChanged();
    QPointer<Translation> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->loadTranslationLanguages();
    });
}

void Translation::loadTranslationLanguages()
{
    // restoreCachedTranslationLanguages() counted this load; an answer of an older one is dropped
    // and leaves the loading flag to the newest.
    const quint64 request = m_translationLanguageRequest;
    QPointer<Translation> self(this);
    const auto fetch = [self, request] {
        if (!self || self->m_translationLanguageRequest != request)
            return;
        self->m_services.service.fetchLanguages(
            QStringLiteral("ja"), [self, request](TranslationResult<QList<TranslationLanguage>> result) {
                if (!self || self->m_translationLanguageRequest != request)
                    return;
                if (result.ok()) {
                    if (result.value().isEmpty()) {
                        // Not cached: the next launch asks again.
                        self->m_translationLanguages = fallbackTranslationLanguages();
                    } else {
                        self->m_translationLanguages = TranslationLanguage::normalizedList(result.value());
                        if (self->m_services.languageCachePath.isEmpty())
                            TranslationLanguageCache::save(result.value(), self->m_services.clock);
                        else
                            TranslationLanguageCache::save(result.value(), self->m_services.languageCachePath,
                                                           self->m_services.clock);
                    }
                } else if (self->m_translationLanguages.isEmpty()) {
                    self->m_translationLanguages = fallbackTranslationLanguages();
                }
                self->m_isTranslationLanguageLoading = false;
                emit self->translationLanguagesChanged();
            });
    };
    // While the launch restore refreshes the sign-in, asking for a token here would start a second
    // refresh of the same refresh token (which the backend accepts once): the list is asked for
    // without waiting, with whatever token is held.
    if (!m_services.account.isAuthenticated() || m_workspace.isRestoringAccount()) {
        fetch();
        return;
    }
    // A token failure is no reason not to ask: the list is public.
    m_services.account.validAccessToken([fetch](const AccountFlowResult<QString> &) { fetch(); });
}

TranslationLanguage Translation::realtimeTranslationSetting(const VoxlaneSession &session) const
{
    if (const auto &configuration = session.realtimeTranslationConfiguration)
        return {configuration->targetLanguageCode, configuration->targetLanguageName};
    for (const TranslationLanguage &language : m_translationLanguages) {
        if (normalizedTranslationLanguageCode(language.code) == u"en")
            return language;
    }
    if (!m_translationLanguages.isEmpty())
        return m_translationLanguages.first();
    return {QStringLiteral("en"), QStringLiteral("英語")};
}

bool Translation::canUseRealtimeTranslation() const
{
    const std::optional<VoxlaneSession> &shown = shownSession();
    return shown && m_services.account.isAuthenticated() && shown->sessionRole == VoxlaneSessionRole::source
           && shown->sessionType == VoxlaneSessionType::live;
}

QSet<QUuid> Translation::sourceStyleTranscriptIDs() const
{
    if (!shownSession() || !shownSession()->realtimeTranslationConfiguration
        || !shownSession()->realtimeTranslationConfiguration->isEnabled)
        return {};
    const QString target =
        normalizedTranslationLanguageCode(shownSession()->realtimeTranslationConfiguration->targetLanguageCode);
    QSet<QUuid> ids;
    for (auto it = m_realtimeTranslationSourceStyleTargets.cbegin(); it != m_realtimeTranslationSourceStyleTargets.cend();
         ++it) {
        if (it.value() == target)
            ids.insert(it.key());
    }
    return ids;
}

void Translation::setRealtimeTranslationTargets(VoxlaneSession session)
{
    session.updatedAt = m_services.clock.now();
    // An edit save of the session may still be waiting in the edit writer: the configuration is
    // written on top of that document, so that neither change overwrites the other. The writer
    // writes it on its own thread; the window takes the configuration now (an edit made before
    // the write keeps it) and puts the previous one back should the write fail.
    TranscriptPersistenceWriter &writer = m_workspace.storeOwner();
    VoxlaneSession document = session;
    if (const std::optional<VoxlaneSession> waiting = writer.waitingDocument(session.id)) {
        document = *waiting;
        document.realtimeTranslationConfiguration = session.realtimeTranslationConfiguration;
        document.updatedAt = session.updatedAt;
    }
    const std::optional<RealtimeTranslationConfiguration> previous =
        shownSession() && shownSession()->id == session.id ? shownSession()->realtimeTranslationConfiguration
                                                           : std::nullopt;
    // The configuration in the window: the shown session, the running copy, the list and captions.
    const auto apply = [this](const VoxlaneSession &shown) {
        m_workspace.showChangedSession(shown);
        if (const auto context = m_workspace.liveRun(shown.id)) {
            context->session.realtimeTranslationConfiguration = shown.realtimeTranslationConfiguration;
            context->session.updatedAt = shown.updatedAt;
        }
        m_workspace.captionOutputChanged();
        emit translationStateChanged(); // the source-style set follows the configuration
    };
    // Its answer is taken only in the account it was made in: saved just before a change of
    // account, it is written in the account left, and its list (or failure) is of that account.
    const quint64 ticket = writer.save(document);
    auto *watch = new QObject(this);
    connect(&writer, &TranscriptPersistenceWriter::finished, watch,
            [this, watch, ticket, session, previous, apply,
             account = m_services.account.currentAccountID()](const TranscriptPersistenceResult &result) {
                if (result.ticket != ticket)
                    return;
                watch->deleteLater();
                if (m_services.account.currentAccountID() != account)
                    return;
                // The list comes from the writer, read after its write (the store is not asked here:
                // its lock is held while a large session is written).
                if (result.outcome.ok() && *result.outcome == TranscriptPersistenceResult::Outcome::written)
                    m_workspace.showStoredList(result.summaries);
                if (result.outcome.ok())
                    return; // written, or in a newer document of the session (which has it too)
                m_workspace.showErrorBanner(QStringLiteral("リアルタイム翻訳の設定を保存できません: ")
                                            + result.outcome.error().errorDescription());
                if (shownSession() && shownSession()->id == session.id
                    && shownSession()->realtimeTranslationConfiguration == session.realtimeTranslationConfiguration) {
                    VoxlaneSession shown = *shownSession();
                    shown.realtimeTranslationConfiguration = previous;
                    apply(shown);
                }
            });
    apply(session);
}

QList<SessionSummary> Translation::sortedChildTranslationSummaries(const QUuid &sourceSessionID) const
{
    QList<SessionSummary> children;
    for (const SessionSummary &summary : m_workspace.listedSessions()) {
        if (summary.sessionRole == VoxlaneSessionRole::translation && summary.translationMetadata
            && summary.translationMetadata->sourceSessionID == sourceSessionID)
            children.append(summary);
    }
    const LocalizedStandardComparison comparison;
    const auto key = [](const SessionSummary &summary) {
        return summary.translationMetadata ? summary.translationMetadata->targetLanguageName : summary.title;
    };
    std::stable_sort(children.begin(), children.end(), [&](const SessionSummary &a, const SessionSummary &b) {
        return comparison.less(key(a), key(b));
    });
    return children;
}

} // namespace voxlane
