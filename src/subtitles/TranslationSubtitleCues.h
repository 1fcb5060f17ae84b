#pragma once

#include "model/TranscriptItem.h"
#include "subtitles/SubtitleCue.h"
#include "subtitles/SubtitleExportSettings.h"

#include <QString>

#include <optional>
#include <vector>

// Cutting translated utterances into cues. A translated utterance has no per-character times, so
// cues are timed in proportion to where their units stand in it. Pure, any thread.
namespace voxlane::TranscriptExport {

// One character (Chinese, Japanese, Korean targets) or one word with its punctuation (others).
struct TranslationUnit {
    QString text;
    bool hasSpaceBefore = false;   // white space separated it from the unit before
    bool hasNewlineBefore = false; // that white space held "\n" or "\r"
    bool operator==(const TranslationUnit &) const = default;
};

// The units start..<end of one cue.
struct TranslationSegment {
    qsizetype start = 0;
    qsizetype end = 0;
    bool operator==(const TranslationSegment &) const = default;
};

// Whether text in this target language is cut by characters (ja, ko, zh-hans, zh-hant and
// their aliases; the code is compared trimmed, lower-cased, with "_" read as "-").
bool usesCharacterUnits(const std::optional<QString> &targetLanguageCode);

std::vector<TranslationUnit> characterUnits(const QString &text);
std::vector<TranslationUnit> wordUnits(const QString &text);

// How good a cue boundary the place before unit i is: 4 at a line break, 3 after a sentence
// end, 2 after clause punctuation, 1 at a blank, 0 otherwise.
int translationBoundaryPriority(const std::vector<TranslationUnit> &units, qsizetype i);

// The cues of one sentence spread over startMilliseconds..endMilliseconds.
std::vector<SubtitleCue> distributeTranslationCues(const std::vector<TranslationUnit> &units,
                                                   bool isCharacterUnits, qint64 startMilliseconds,
                                                   qint64 endMilliseconds);

// The text of units a..<b, on two lines when it holds more than half the capacity.
QString translationCueText(const std::vector<TranslationUnit> &units, qsizetype a, qsizetype b,
                           bool isCharacterUnits, qsizetype capacity);

// The cues of a translated item; of the settings only targetLanguageCode counts (the cue sizes of
// translated text are fixed).
std::vector<SubtitleCue> translationCues(const TranscriptItem &item, const SubtitleExportSettings &settings);

// The cues of a translated text that runs from startMilliseconds to endMilliseconds.
std::vector<SubtitleCue> translationTextCues(const QString &text, qint64 startMilliseconds, qint64 endMilliseconds,
                                             const std::optional<QString> &targetLanguageCode);

} // namespace voxlane::TranscriptExport
