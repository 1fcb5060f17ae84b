// Fetching the translation language list at launch. The translation flows replace this file with
// their own; keep the calls.

#include "MainViewModel.h"

#include "backend/TranslationLanguageCache.h"
#include "backend/TranslationService.h"

namespace voxlane {

void MainViewModel::loadTranslationLanguages()
{
    const quint64 request = m_translationLanguageRequest;
    QPointer<MainViewModel> self(this);
    m_services.translationService->fetchLanguages(
        QStringLiteral("ja"), [self, request](TranslationResult<QList<TranslationLanguage>> result) {
            if (!self || self->m_translationLanguageRequest != request)
                return;
            if (result.ok() && !result.value().isEmpty()) {
                self->m_translationLanguages = TranslationLanguage::normalizedList(result.value());
                if (self->m_services.translationLanguageCachePath.isEmpty())
                    TranslationLanguageCache::save(result.value(), *self->m_services.clock);
                else
                    TranslationLanguageCache::save(result.value(), self->m_services.translationLanguageCachePath,
                                                   *self->m_services.clock);
            }
            self->m_isTranslationLanguageLoading = false;
            emit self->translationLanguagesChanged();
        });
}

void MainViewModel::scheduleRealtimeTranslation(const QList<TranscriptItem> &, const QUuid &)
{
    // Real-time translation of live items is done by the translation flows.
}

} // namespace voxlane
