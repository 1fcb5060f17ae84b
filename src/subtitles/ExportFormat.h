#pragma once

#include <QString>

#include <array>
#include <optional>

namespace voxlane {

// The file formats of a transcript export, in the order the export menu lists them.
enum class TranscriptExportFormat { plainText, csv, srt, sbv };

inline constexpr std::array<TranscriptExportFormat, 4> allTranscriptExportFormats{
    TranscriptExportFormat::plainText, TranscriptExportFormat::csv, TranscriptExportFormat::srt,
    TranscriptExportFormat::sbv};

// "plainText", "csv", "srt", "sbv".
QString rawValue(TranscriptExportFormat format);
// The format of a raw value; none for any other text.
std::optional<TranscriptExportFormat> transcriptExportFormatFromRawValue(const QString &raw);
// "txt", "csv", "srt", "sbv".
QString fileExtension(TranscriptExportFormat format);

// How subtitle text is cut: Japanese sentence and line breaking, or one cue per utterance.
enum class SubtitleExportLanguage { japanese, other };

inline constexpr std::array<SubtitleExportLanguage, 2> allSubtitleExportLanguages{
    SubtitleExportLanguage::japanese, SubtitleExportLanguage::other};

// "japanese", "other".
QString rawValue(SubtitleExportLanguage language);
std::optional<SubtitleExportLanguage> subtitleExportLanguageFromRawValue(const QString &raw);

} // namespace voxlane
