/*
 * Moves the user's subtitle choices between QSettings and a plain struct, and turns them into the
 * record an export works from. Loading starts from the struct's member defaults and replaces a
 * field when its stored value can be read, so a damaged entry costs one choice and not the whole
 * load. Loading and saving leave the two numbers as they are; exportSettings() is the step that
 * enforces their lower bound.
 */
#include "subtitles/SubtitleExportSettings.h"

#include <QSettings>

#include <algorithm>

namespace voxlane {

namespace {

// Takes any number that converts, zero and negatives included: "24" gives 24, while "abc" clears
// ok and gives the fallback.
int storedInt(const QSettings &settings, const char *key, int fallback)
{
    const QVariant value = settings.value(QLatin1String(key));
    bool ok = false;
    const int number = value.toInt(&ok);
    return value.isValid() && ok ? number : fallback;
}

bool storedBool(const QSettings &settings, const char *key, bool fallback)
{
    const QVariant value = settings.value(QLatin1String(key));
    if (!value.isValid()) {
        return fallback;
    }
    if (value.typeId() == QMetaType::Bool) {
        return value.toBool();
    }
    // The native format stores text; anything but the two words of a Boolean gives the default.
    const QString text = value.toString().trimmed().toLower();
    // Compared by hand because QVariant::toBool would read nearly any other text as true. A stored
    // number 1 arrives here as "1"; a 2 gives the fallback.
    if (text == QLatin1String("true") || text == QLatin1String("1")) {
        return true;
    }
    if (text == QLatin1String("false") || text == QLatin1String("0")) {
        return false;
    }
    return fallback;
}

} // namespace

SubtitleExportPreferences SubtitleExportPreferences::load(const QSettings &settings)
{
    // The fresh struct supplies the fallbacks: each field is passed in as its own default.
    SubtitleExportPreferences prefs;
    prefs.charactersPerLine = storedInt(settings, charactersPerLineKey, prefs.charactersPerLine);
    prefs.maximumLineCount = storedInt(settings, maximumLineCountKey, prefs.maximumLineCount);
    prefs.replacesJapanesePunctuation =
        storedBool(settings, replacesJapanesePunctuationKey, prefs.replacesJapanesePunctuation);
    prefs.removesBackchannels = storedBool(settings, removesBackchannelsKey, prefs.removesBackchannels);
    prefs.language = enumFromRawValue<SubtitleExportLanguage>(settings.value(QLatin1String(languageKey)).toString())
                         .value_or(prefs.language);
    return prefs;
}

void SubtitleExportPreferences::save(QSettings &settings) const
{
    settings.setValue(QLatin1String(charactersPerLineKey), charactersPerLine);
    settings.setValue(QLatin1String(maximumLineCountKey), maximumLineCount);
    settings.setValue(QLatin1String(replacesJapanesePunctuationKey), replacesJapanesePunctuation);
    settings.setValue(QLatin1String(removesBackchannelsKey), removesBackchannels);
    // Stored as the raw value's text, the form load() hands to enumFromRawValue.
    settings.setValue(QLatin1String(languageKey), QString(rawValue(language)));
}

SubtitleExportSettings SubtitleExportPreferences::exportSettings(std::optional<QString> targetLanguageCode,
                                                                 bool splitsTranslationBlocks,
                                                                 bool preservesCueBoundaries) const
{
    SubtitleExportSettings settings;
    settings.language = language;
    // A stored 0 or -5 becomes 1 here, as load() lets such numbers through.
    settings.charactersPerLine = std::max(1, charactersPerLine);
    settings.maximumLineCount = std::max(1, maximumLineCount);
    settings.replacesJapanesePunctuation = replacesJapanesePunctuation;
    settings.targetLanguageCode = std::move(targetLanguageCode);
    settings.splitsTranslationBlocks = splitsTranslationBlocks;
    settings.preservesCueBoundaries = preservesCueBoundaries;
    settings.removesBackchannels = removesBackchannels;
    return settings;
}

} // namespace voxlane
