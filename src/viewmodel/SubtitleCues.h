#pragma once

#include "SubtitleCuesWorkspace.h"

#include "subtitles/SubtitleEditingService.h"
#include "subtitles/SubtitleExportSettings.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace voxlane {

class Clock;
class SessionStore;

// The cues of subtitle sessions: dragging a cue's start and end, resetting dragged times, split,
// merge and delete, confirming an item's text, and the subtitle-edit copy of a source session
// (a child session whose utterances are cut into cues, so that subtitles are retimed and cut
// without touching the recognised transcript). Each edit of the shown session is one undo step
// and ends in the background save; a copy is written on the store's owner and shown once stored.
// It reaches the window through SubtitleCuesWorkspace. Main thread only.
class SubtitleCues : public QObject
{
    Q_OBJECT

public:
    struct Services {
        const Clock &clock;
        SessionStore &store;
    };

    SubtitleCues(Services services, SubtitleCuesWorkspace &workspace, QObject *parent = nullptr);

    // The items whose dragged times an action drops (the cue, and for a merge the one before it):
    // the window asks before it acts. None for a delete.
    QList<QUuid> timeAdjustedItemIDs(const SubtitleEditAction &action, const QUuid &itemID) const;
    // The range a cue of the shown subtitle session may be dragged within (none for another
    // session or an item it does not have).
    std::optional<subtitle_editing::MillisecondRange> timingEditRange(const QUuid &itemID) const;
    // A cue dragged to new times (kept within its range; a refusal becomes a banner).
    void saveTiming(const QUuid &itemID, qint64 startMilliseconds, qint64 endMilliseconds);
    // The cues' dragged times dropped (back to the recognised ones).
    void resetTiming(const QList<QUuid> &itemIDs);
    // Split, merge with the one before, delete, or undo the last edit; the item to focus after it.
    std::optional<QUuid> performEditAction(const SubtitleEditAction &action, const QUuid &itemID);
    // An item's text confirmed as it stands (any session's item; a cue keeps its times).
    void confirmItem(const QUuid &itemID, const QString &text);

    // The copy is written off this thread and shown once stored; false when it is refused at once.
    // A source not shown is read on the store's owner first (with an edit of it still waiting to
    // be saved), and a copy that cannot be made from it is reported by a banner.
    bool createEditCopy(const QUuid &sourceSessionID, const SubtitleExportSettings &settings);

private:
    // Signed in, the shown session is a subtitle session and no recognition runs.
    bool canEditCues() const;
    std::optional<qsizetype> itemIndex(const QUuid &itemID) const;
    std::optional<subtitle_editing::MillisecondRange> timingBounds(const QUuid &itemID) const;
    // The copy of a source as it stands: false when it cannot be made (a banner says why), else
    // it is written on the store's owner and shown once it is on disk.
    bool copySession(const VoxlaneSession &source, const SubtitleExportSettings &settings);

    const Clock &m_clock;
    SessionStore &m_store;
    SubtitleCuesWorkspace &m_workspace;
};

} // namespace voxlane
