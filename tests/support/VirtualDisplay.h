#pragma once

// Tests that start the real program on a real X server: each run gets a virtual server of its
// own (tests/support/with_virtual_display.sh), which picks a free display itself, so tests that
// start at the same moment never meet on one display.

#include "StandinProcess.h"

#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace voxlane::test {

// The tools a run on a virtual X server needs, besides `others`; empty when all are there, else
// the first missing one.
inline QString missingVirtualDisplayTool(const QStringList &others = {})
{
    for (const QString &tool : QStringList{QStringLiteral("Xvfb"), QStringLiteral("xauth"), QStringLiteral("mcookie"), QStringLiteral("xdpyinfo")} + others) {
        if (QStandardPaths::findExecutable(tool).isEmpty())
            return tool;
    }
    return {};
}

// The program to start in place of `command`; its arguments are the command and the command's.
inline QString virtualDisplayRunner()
{
    return sourcePath(QStringLiteral("tests/support/with_virtual_display.sh"));
}

} // namespace voxlane::test
