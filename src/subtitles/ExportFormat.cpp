/*
 * Maps each listed export format to its extension, without the dot.
 */
#include "subtitles/ExportFormat.h"

namespace voxlane {

QString fileExtension(TranscriptExportFormat format)
{
    switch (format) {
    case TranscriptExportFormat::plainText: return QStringLiteral("txt");
    case TranscriptExportFormat::csv: return QStringLiteral("csv");
    case TranscriptExportFormat::srt: return QStringLiteral("srt");
    case TranscriptExportFormat::sbv: return QStringLiteral("sbv");
    }
    // With no default label above, compilers can warn about an unlisted enumerator.
    return {};
}

} // namespace voxlane
