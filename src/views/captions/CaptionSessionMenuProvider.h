#pragma once

#include "views/sidebar/SessionMenuItems.h"

namespace voxlane {

class CaptionOutputWindowManager;

// The caption entries of a live source session's menu: open its caption window and settings,
// send it to the camera or stop, enable the camera, and the camera's status. Main thread.
class CaptionSessionMenuProvider : public SessionCaptionMenuProvider
{
public:
    explicit CaptionSessionMenuProvider(CaptionOutputWindowManager &manager) : m_manager(manager) {}
    QList<Entry> captionMenuEntries(const SessionSummary &summary) override;

private:
    CaptionOutputWindowManager &m_manager;
};

} // namespace voxlane
