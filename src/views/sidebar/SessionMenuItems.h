#pragma once

#include "model/SessionSummary.h"
#include "views/toolkit/PhosphorIcon.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QMenu;
class QObject;

namespace voxlane {

class MainWindowState;

// The badge of the row whose session feeds the virtual camera: its text, help text and the text
// read out for it.
struct SessionCameraBadge {
    QString text;
    QString toolTip;
    QString accessibleText;

    bool operator==(const SessionCameraBadge &) const = default;
};

// The caption output and virtual camera entries of a live session's menu and the camera badge of
// its row, supplied by caption output once it exists; without a provider those entries and the
// badge are left out.
class SessionCaptionMenuProvider
{
public:
    virtual ~SessionCaptionMenuProvider() = default;
    // The badge of a session's row while it feeds the camera; none otherwise.
    virtual std::optional<SessionCameraBadge> cameraBadge(const QUuid &sessionID)
    {
        Q_UNUSED(sessionID);
        return std::nullopt;
    }
    // Calls `changed` (within `context`'s life) whenever a badge may have changed.
    virtual void watchCameraBadges(QObject *context, std::function<void()> changed)
    {
        Q_UNUSED(context);
        Q_UNUSED(changed);
    }
    struct Entry {
        QString title;
        std::optional<PhosphorIcon> icon;
        bool enabled = true;
        bool isStatusText = false; // plain text, not a command
        std::function<void()> action;
    };
    // Items 1 to 5 of a live source session's menu (caption window, its settings, camera output,
    // camera extension and its status).
    virtual QList<Entry> captionMenuEntries(const SessionSummary &summary) = 0;
};

// One entry of a session's menu.
struct SessionMenuItem {
    enum class Kind { command, divider, statusText };
    Kind kind = Kind::command;
    QString title;
    std::optional<PhosphorIcon> icon; // regular weight, 16 pt
    bool enabled = true;
    bool destructive = false;
    std::function<void()> action;
};

// The commands of a session row, the same in its context menu and its "…" button: caption output
// (live sources), translation and subtitle versions (sources with utterances), rename, archive
// (sources), delete; each enabled only while allowed. Built anew whenever a menu opens.
QList<SessionMenuItem> sessionMenuItems(MainWindowState &state, const SessionSummary &summary,
                                       SessionCaptionMenuProvider *captionProvider = nullptr);
// Fills a menu with the items (icons tinted with the menu's text colour).
void fillSessionMenu(QMenu &menu, const QList<SessionMenuItem> &items);

} // namespace voxlane
