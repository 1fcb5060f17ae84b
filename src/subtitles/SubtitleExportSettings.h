#pragma once

#include "subtitles/ExportFormat.h"

#include <QString>

#include <optional>

class QSettings;

namespace voxlane {

// Everything that steers how utterances are cut into subtitle cues. Whoever builds one keeps
// charactersPerLine and maximumLineCount at 1 or more.
struct SubtitleExportSettings {
    SubtitleExportLanguage language = SubtitleExportLanguage::japanese;
    int charactersPerLine = 20;      // most characters on one line in the Japanese layout
    int maximumLineCount = 2;        // most lines of one cue in the Japanese layout
    bool replacesJapanesePunctuation = true; // "、" becomes a blank, "。" is dropped
    std::optional<QString> targetLanguageCode; // language of translated text
    bool splitsTranslationBlocks = false;      // the utterances are translations
    bool preservesCueBoundaries = false;       // one cue per utterance, as it stands
    bool removesBackchannels = true;           // drop cues that hold only a filler word

    bool operator==(const SubtitleExportSettings &) const = default;
};

// The user's stored subtitle choices (the settings keys below), with their defaults.
struct SubtitleExportPreferences {
    static constexpr const char *charactersPerLineKey = "subtitleExportCharactersPerLine";
    static constexpr const char *maximumLineCountKey = "subtitleExportMaximumLineCount";
    static constexpr const char *replacesJapanesePunctuationKey = "subtitleExportReplacesJapanesePunctuation";
    static constexpr const char *removesBackchannelsKey = "subtitleExportRemovesBackchannels";
    static constexpr const char *languageKey = "subtitleExportLanguage";

    int charactersPerLine = 20;
    int maximumLineCount = 2;
    bool replacesJapanesePunctuation = true;
    bool removesBackchannels = true;
    SubtitleExportLanguage language = SubtitleExportLanguage::japanese;

    bool operator==(const SubtitleExportPreferences &) const = default;

    // Reads the stored values; a missing or unreadable value gives its default. The numbers are
    // returned as stored (the export sheet keeps them in its own bounds).
    static SubtitleExportPreferences load(const QSettings &settings);
    void save(QSettings &settings) const;

    // The settings record of an export or a subtitle copy: these choices, with both numbers
    // raised to at least 1, and the three values that come from the session.
    SubtitleExportSettings exportSettings(std::optional<QString> targetLanguageCode,
                                          bool splitsTranslationBlocks,
                                          bool preservesCueBoundaries) const;
};

} // namespace voxlane
