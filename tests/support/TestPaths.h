#pragma once

#include <QString>

namespace voxlane::test {

// Paths below the source folder, the build folder and the tests' data folder (tests/data); an empty
// `relative` gives the folder itself. Only TestPaths.cpp is compiled with the folders' names: every
// other test file compiles to the same object in any clone and build folder, so a new build tree
// takes them from the compiler cache.
QString sourcePath(const QString &relative);
QString buildPath(const QString &relative);
QString testDataPath(const QString &relative);

} // namespace voxlane::test
