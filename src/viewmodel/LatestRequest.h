#pragma once

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <optional>

namespace voxlane {

// "A later request replaces an earlier one", the one rule of every flow that reads the store for
// the window (a selection, a listing, the launch's opening, an account's activation, an MCP
// client's opening): a request takes the next number of its kind, and what the store's owner read
// for it says which account the store had then. Its result is taken only while no later request
// of its kind was made and that account is the one the window shows; a result read for another
// account, or for an older request, is dropped.
//
// A read that is still waiting on the owner when a later one of its kind is asked for is not run
// at all (the owner's job checks isOvertakenNow() before it reads): the later one takes its place
// in the owner's order. A read that has begun runs to its end and its result is dropped.
//
// The numbers are counted up on the main thread only; the owner's thread reads them, so both go
// through std::atomic_ref.
struct LatestRequest {
    quint64 number = 0;
    std::optional<QString> readForAccountID; // set where the store is read

    // A new request of the kind whose latest number is `latest` (counted up). Also used to
    // overtake every earlier request of the kind without asking anything (a session shown by
    // other means).
    static LatestRequest next(quint64 &latest)
    {
        static_assert(alignof(quint64) >= std::atomic_ref<quint64>::required_alignment);
        return {std::atomic_ref(latest).fetch_add(1, std::memory_order_relaxed) + 1, std::nullopt};
    }

    // On the store's owner, just before the job reads: whether a later request of its kind was
    // made meanwhile.
    static bool isOvertakenNow(quint64 number, quint64 &latest)
    {
        return std::atomic_ref(latest).load(std::memory_order_relaxed) != number;
    }

    // No later request of its kind was made.
    bool isLatest(quint64 latest) const { return number == latest; }

    // ... and what it read is of the account shown.
    bool isLatestFor(quint64 latest, const std::optional<QString> &shownAccountID) const
    {
        return isLatest(latest) && readForAccountID == shownAccountID;
    }
};

} // namespace voxlane
