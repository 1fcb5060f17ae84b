#pragma once

#include "views/sidebar/SessionMenuItems.h"

namespace voxlane {

class CaptionOutputWindowManager;

// The caption entries of a live source session's menu: open its caption window and settings,
// send it to the camera or stop, enable the camera, and the camera's status; and the camera badge
// of the session that feeds the camera. Main thread.
class CaptionSessionMenuProvider : public SessionCaptionMenuProvider
{
public:
    explicit CaptionSessionMenuProvider(CaptionOutputWindowManager &manager) : m_manager(manager) {}
    QList<Entry> captionMenuEntries(const SessionSummary &summary) override;
    // "ビデオ出力中" once the camera is active and current, "ビデオ出力準備中" before.
    std::optional<SessionCameraBadge> cameraBadge(const QUuid &sessionID) override;
    void watchCameraBadges(QObject *context, std::function<void()> changed) override;

private:
    CaptionOutputWindowManager &m_manager;
};

} // namespace voxlane
