#pragma once

#include "model/SessionStoreError.h"
#include "model/TranscriptPersistenceWriter.h"

#include <QUuid>

#include <functional>
#include <optional>
#include <utility>

namespace voxlane {

// The session store has one owner: the edit writer's thread ("edit-saves"), where every read,
// save, listing, change of account and deletion the window asks for runs, one at a time, in the
// order asked (a job of no session after the saves already due, so that it finds them on disk).
// `job` runs there and may use only what it holds by value and the store; it posts its result to
// the main thread by queued call. Dropped unrun when the writer goes first (the view model's end).
inline void runOnStoreOwner(TranscriptPersistenceWriter &writer, std::function<void()> job)
{
    writer.saveLater(
        QUuid(),
        [job = std::move(job)](const std::optional<VoxlaneSession> &) {
            job();
            return storeSuccess();
        },
        {});
}

} // namespace voxlane
