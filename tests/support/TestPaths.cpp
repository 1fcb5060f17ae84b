/*
 * Joins relative paths to folders compiled in through the macros VOXLANE_SOURCE_DIR and
 * VOXLANE_BINARY_DIR, which must be string literals.
 */
#include "TestPaths.h"

namespace voxlane::test {

namespace {

QString below(const QString &folder, const QString &relative)
{
    return relative.isEmpty() ? folder : folder + u'/' + relative;
}

} // namespace

QString sourcePath(const QString &relative)
{
    return below(QStringLiteral(VOXLANE_SOURCE_DIR), relative);
}

QString buildPath(const QString &relative)
{
    return below(QStringLiteral(VOXLANE_BINARY_DIR), relative);
}

QString testDataPath(const QString &relative)
{
    // The compiler merges the adjacent literals into one.
    return below(QStringLiteral(VOXLANE_SOURCE_DIR "/tests/data"), relative);
}

} // namespace voxlane::test
