#pragma once

#include "model/StoredEnumerations.h"

#include <QLatin1StringView>
#include <QString>

#include <array>
#include <utility>

namespace voxlane {

// The file formats of a transcript export, in the order the export menu lists them. Raw values
// "plainText", "csv", "srt", "sbv": rawValue(), enumFromRawValue<TranscriptExportFormat>() and
// allCases<TranscriptExportFormat>() of StoredEnumerations.h (an unknown raw value gives none).
enum class TranscriptExportFormat { plainText, csv, srt, sbv };

// How subtitle text is cut: Japanese sentence and line breaking, or one cue per utterance. Raw
// values "japanese", "other"; stored in the settings under "subtitleExportLanguage".
enum class SubtitleExportLanguage { japanese, other };

template <>
struct StoredEnumTraits<TranscriptExportFormat> {
    static constexpr QLatin1StringView typeName{"TranscriptExportFormat"};
    static constexpr std::array cases{
        std::pair{TranscriptExportFormat::plainText, QLatin1StringView{"plainText"}},
        std::pair{TranscriptExportFormat::csv, QLatin1StringView{"csv"}},
        std::pair{TranscriptExportFormat::srt, QLatin1StringView{"srt"}},
        std::pair{TranscriptExportFormat::sbv, QLatin1StringView{"sbv"}},
    };
};

template <>
struct StoredEnumTraits<SubtitleExportLanguage> {
    static constexpr QLatin1StringView typeName{"SubtitleExportLanguage"};
    static constexpr std::array cases{
        std::pair{SubtitleExportLanguage::japanese, QLatin1StringView{"japanese"}},
        std::pair{SubtitleExportLanguage::other, QLatin1StringView{"other"}},
    };
};

// "txt", "csv", "srt", "sbv".
QString fileExtension(TranscriptExportFormat format);

} // namespace voxlane
