/*
 * Splits the listed languages into a fixed-order preferred group and the remainder, and finds the
 * checkmark and label for a selected code. Both groups test against the same code list, so a
 * language shown in one cannot also appear in the other. Nothing is kept between calls apart from
 * that constant list.
 */
#include "TranslationLanguageMenuModel.h"

#include "model/ChildSessionMetadata.h"

namespace voxlane::translation_language_menu {

const QStringList &preferredCodes()
{
    // These literals are compared as they stand with normalised codes, so a new entry must already
    // be in normalised form or it matches nothing.
    static const QStringList codes{QStringLiteral("ja"),      QStringLiteral("en"), QStringLiteral("zh-hans"),
                                   QStringLiteral("zh-hant"), QStringLiteral("ko"), QStringLiteral("es")};
    return codes;
}

QList<TranslationLanguage> preferredLanguages(const QList<TranslationLanguage> &languages)
{
    QList<TranslationLanguage> preferred;
    for (const QString &code : preferredCodes()) {
        for (const TranslationLanguage &language : languages) {
            if (normalizedTranslationLanguageCode(language.code) == code) {
                preferred.append(language);
                // Only the first match is taken. With two listed languages normalising to "en",
                // the second appears in neither group, because otherLanguages skips it too.
                break;
            }
        }
    }
    return preferred;
}

QList<TranslationLanguage> otherLanguages(const QList<TranslationLanguage> &languages)
{
    QList<TranslationLanguage> others;
    for (const TranslationLanguage &language : languages) {
        if (!preferredCodes().contains(normalizedTranslationLanguageCode(language.code)))
            others.append(language);
    }
    return others;
}

bool isSelected(const TranslationLanguage &language, const QString &selectedCode)
{
    return normalizedTranslationLanguageCode(language.code) == normalizedTranslationLanguageCode(selectedCode);
}

QString displayName(const QList<TranslationLanguage> &languages, const QString &code)
{
    const QString wanted = normalizedTranslationLanguageCode(code);
    for (const TranslationLanguage &language : languages) {
        if (normalizedTranslationLanguageCode(language.code) == wanted)
            return language.name;
    }
    return QStringLiteral("選択してください");
}

} // namespace voxlane::translation_language_menu
