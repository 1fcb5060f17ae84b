#pragma once

#include "model/VoxlaneSession.h"

#include <QHash>
#include <QString>
#include <QUuid>

#include <optional>

namespace voxlane {

class TranscriptPersistenceWriter;

// What caption output needs of the window: the copies of a session it holds (the running live
// copy, the shown session), the title the session list gives a session, and the store's owner.
// MainViewModelWorkspace implements it over the view model's state. Main thread only.
class CaptionOutputWorkspace
{
public:
    // A copy of a session the window holds, with the interim text of each of its inputs.
    struct HeldCopy {
        const VoxlaneSession *session = nullptr;
        const QHash<QUuid, QString> *interimTexts = nullptr;
    };

    // The freshest copy of the session the window holds: the running live recognition's, else the
    // shown session's; none when it holds neither.
    virtual std::optional<HeldCopy> heldCopy(const QUuid &sessionID) const = 0;
    // The session's title as the session list (or the archive) shows it now.
    virtual std::optional<QString> listedTitle(const QUuid &sessionID) const = 0;
    // Every read of a session goes there, in turn with its edits.
    virtual TranscriptPersistenceWriter &storeOwner() = 0;

protected:
    ~CaptionOutputWorkspace() = default;
};

} // namespace voxlane
