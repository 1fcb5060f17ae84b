/*
 * Narrows the failed inputs to those being captured and chooses the status text by how many
 * remain.
 */
#include "RecognitionStoppedStatus.h"

namespace voxlane {

std::optional<QString> recognitionStoppedStatusText(const QSet<QUuid> &captureInputIDs, const QSet<QUuid> &failedInputIDs)
{
    QSet<QUuid> failedCaptures = failedInputIDs;
    failedCaptures.intersect(captureInputIDs);
    if (failedCaptures.isEmpty())
        return std::nullopt;
    // The intersection is a subset of the capture inputs, so equal sizes mean that all failed.
    if (failedCaptures.size() == captureInputIDs.size())
        return QStringLiteral("音声認識停止・録音継続中");
    return QStringLiteral("一部の音声認識停止・録音継続中");
}

} // namespace voxlane
