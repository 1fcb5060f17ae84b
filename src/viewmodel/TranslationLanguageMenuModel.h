#pragma once

#include "backend/TranslationLanguage.h"

#include <QList>
#include <QString>

namespace voxlane {

// What the translation language menu shows, from the listed languages: six preferred languages
// first in a fixed order, the rest under "その他", the current choice checked. Every comparison
// normalises both codes; entries keep their code and name as listed. Pure functions: any thread.
namespace translation_language_menu {

// "ja", "en", "zh-hans", "zh-hant", "ko", "es".
const QStringList &preferredCodes();

// For each preferred code in order, the first listed language with that normalised code.
QList<TranslationLanguage> preferredLanguages(const QList<TranslationLanguage> &languages);
// Every listed language whose normalised code is none of the preferred ones, in list order.
QList<TranslationLanguage> otherLanguages(const QList<TranslationLanguage> &languages);
// Whether a row shows the checkmark for the selected code.
bool isSelected(const TranslationLanguage &language, const QString &selectedCode);
// The name of the first listed language with the code's normalised form, else "選択してください".
QString displayName(const QList<TranslationLanguage> &languages, const QString &code);

} // namespace translation_language_menu

} // namespace voxlane
