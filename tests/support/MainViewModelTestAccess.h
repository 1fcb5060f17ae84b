#pragma once

// The one way tests reach into the view model beyond what the windows and the shell call: single
// steps of its flows driven on their own and state that only tests read. The rooms it owns are
// reached through their public interfaces. Each forwarding function has the name of the member it
// calls.

#include "EventLoopWait.h"

#include "viewmodel/LiveRecognitionContext.h"
#include "viewmodel/MainViewModel.h"

#include <gtest/gtest.h>

#include <memory>

namespace voxlane::test {

struct MainViewModelTestAccess {
    // ---- sessions -----------------------------------------------------------------------------
    // The sidebar's list read again on the store's owner, as after a change made on disk outside
    // the window (an archive marker, a file), and waited for.
    static void reloadSessionSummaries(MainViewModel &model)
    {
        bool listed = false;
        model.reloadSessionSummaries([&listed] { listed = true; });
        EXPECT_TRUE(waitUntil([&listed] { return listed; }));
    }
    static bool isReloadingSessionSummaries(const MainViewModel &model) { return model.isReloadingSessionSummaries(); }

    // ---- recognition ------------------------------------------------------------------------
    static void refreshRecognizingState(MainViewModel &model) { model.refreshRecognizingState(); }

    // ---- the account's workspace ----------------------------------------------------------------
    // The first session of the account still being read or closed (its reads run on a worker).
    static bool isOpeningInitialSession(const MainViewModel &model) { return model.m_initialSessionOpenings > 0; }
    // A created session on its way to disk (shown once its write and choice are done).
    static bool isSavingNewSession(const MainViewModel &model) { return model.m_isSavingNewSession; }
    static void resetWorkspaceForAccountChange(MainViewModel &model) { model.resetForAccountChange(); }

    // ---- editing --------------------------------------------------------------------------------
    static const TranscriptSessionHistory &transcriptHistory(const MainViewModel &model)
    {
        return model.transcriptHistory();
    }
};

} // namespace voxlane::test
