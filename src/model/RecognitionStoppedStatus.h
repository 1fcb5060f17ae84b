#pragma once

#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

namespace voxlane {

// The status line while recognition of some inputs has failed but recording goes on: none when no
// capture input failed, "音声認識停止・録音継続中" when all did, "一部の音声認識停止・録音継続中" when
// some did. Failed IDs without a capture session are ignored.
std::optional<QString> recognitionStoppedStatusText(const QSet<QUuid> &captureInputIDs, const QSet<QUuid> &failedInputIDs);

} // namespace voxlane
