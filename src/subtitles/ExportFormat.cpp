#include "subtitles/ExportFormat.h"

namespace voxlane {

QString rawValue(TranscriptExportFormat format)
{
    switch (format) {
    case TranscriptExportFormat::plainText: return QStringLiteral("plainText");
    case TranscriptExportFormat::csv: return QStringLiteral("csv");
    case TranscriptExportFormat::srt: return QStringLiteral("srt");
    case TranscriptExportFormat::sbv: return QStringLiteral("sbv");
    }
    return {};
}

std::optional<TranscriptExportFormat> transcriptExportFormatFromRawValue(const QString &raw)
{
    for (TranscriptExportFormat format : allTranscriptExportFormats) {
        if (rawValue(format) == raw) {
            return format;
        }
    }
    return std::nullopt;
}

QString fileExtension(TranscriptExportFormat format)
{
    switch (format) {
    case TranscriptExportFormat::plainText: return QStringLiteral("txt");
    case TranscriptExportFormat::csv: return QStringLiteral("csv");
    case TranscriptExportFormat::srt: return QStringLiteral("srt");
    case TranscriptExportFormat::sbv: return QStringLiteral("sbv");
    }
    return {};
}

QString rawValue(SubtitleExportLanguage language)
{
    switch (language) {
    case SubtitleExportLanguage::japanese: return QStringLiteral("japanese");
    case SubtitleExportLanguage::other: return QStringLiteral("other");
    }
    return {};
}

std::optional<SubtitleExportLanguage> subtitleExportLanguageFromRawValue(const QString &raw)
{
    for (SubtitleExportLanguage language : allSubtitleExportLanguages) {
        if (rawValue(language) == raw) {
            return language;
        }
    }
    return std::nullopt;
}

} // namespace voxlane
