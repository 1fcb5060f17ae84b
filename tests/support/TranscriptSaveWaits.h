#pragma once

#include "EventLoopWait.h"
#include "ManualClock.h"
#include "model/TranscriptPersistenceWriter.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace voxlane::test {

// Runs the owner's event loop until the writer is idle and its reports have arrived. Time stands
// still meanwhile: only saves already due are written.
inline void waitUntilWriterIdle(TranscriptPersistenceWriter &writer)
{
    bool idle = false;
    writer.whenIdle([&] { idle = true; });
    ASSERT_TRUE(waitUntil([&] { return idle; }));
    processPendingEvents();
}

// Moves the clock over the edit-save delay whenever the writer waits it out, until every
// handed-over save has been written and reported.
inline void settleTranscriptSaves(TranscriptPersistenceWriter &writer, ManualClock &clock)
{
    bool idle = false;
    writer.whenIdle([&] { idle = true; });
    while (!idle) {
        ASSERT_TRUE(waitUntil([&] { return idle || clock.waitingThreads() > 0; }));
        if (!idle)
            clock.advance(TranscriptPersistenceWriter::editSaveDelay);
    }
    QCoreApplication::processEvents();
}

} // namespace voxlane::test
