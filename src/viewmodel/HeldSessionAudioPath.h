#pragma once

#include "model/SessionStore.h"
#include "model/StoredJson.h"
#include "model/VoxlaneSession.h"

#include <QDir>
#include <QString>
#include <QUuid>

namespace voxlane {

// The path of an audio file of a session document the caller holds (the shown one), whose audio
// lies in the folder of `ownerSessionID` (its own, or its source's for a child); the store's
// "access-denied" path when the active account may not read the document or the owner was
// deleted, or when the relative path leaves the folder. The access rule is checked against the
// document: no file is read and nothing waits for the store's lock, so the main thread may ask.
inline QString heldSessionAudioPath(const SessionStore &store, const VoxlaneSession &session,
                                    const QUuid &ownerSessionID, const QString &relativePath)
{
    const QString denied = store.rootDirectory() + QStringLiteral("/access-denied");
    if (!store.isAccessible(session) || (store.requiresAccount() && store.isDeleted(ownerSessionID)))
        return denied;
    const QString folder = QDir::cleanPath(store.rootDirectory() + u'/' + formatStoredUuid(ownerSessionID));
    const QString candidate = QDir::cleanPath(folder + u'/' + relativePath);
    return candidate.startsWith(folder + u'/') ? candidate : denied;
}

} // namespace voxlane
