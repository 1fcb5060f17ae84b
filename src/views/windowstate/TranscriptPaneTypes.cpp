/*
 * Converts utterance ids to scroll anchors and back, reads the saved text scale, and formats
 * elapsed time for the transcript.
 */
#include "TranscriptPaneTypes.h"

#include "model/StoredJson.h"

#include <QSettings>

namespace voxlane {

namespace {
const QString kAnchorPrefix = QStringLiteral("transcript-");
}

QString transcriptScrollAnchor(const QUuid &transcriptID)
{
    return kAnchorPrefix + formatStoredUuid(transcriptID);
}

std::optional<QUuid> transcriptIDFromScrollAnchor(const QString &anchor)
{
    // The top and bottom anchors carry the same prefix, so they are ruled out by name before the
    // rest is parsed as an id.
    if (!anchor.startsWith(kAnchorPrefix) || anchor == kTranscriptTopAnchor || anchor == kTranscriptBottomAnchor)
        return std::nullopt;
    return parseStoredUuid(anchor.mid(kAnchorPrefix.size()));
}

double currentTranscriptTextScale()
{
    const QVariant stored = QSettings().value(QStringLiteral("voxlane.transcriptTextScale.v1"));
    bool isNumber = false;
    const double value = stored.toDouble(&isNumber);
    // Exact comparison works because all three scales are exact in binary.
    if (isNumber && (value == 1.0 || value == 1.25 || value == 1.5))
        return value;
    return 1.0;
}

QString formatTranscriptElapsedTime(qint64 milliseconds)
{
    // Part seconds are dropped: 3,725,999 ms becomes 3725 s, shown as 01:02:05.
    const qint64 seconds = std::max<qint64>(0, milliseconds / 1000);
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace voxlane
