/*
 * Runs the built session-file program as a separate process and checks what a caller sees of it:
 * exit code, error output and the files left behind. The tests expect 0 for success, 1 for input
 * that cannot be read or decoded, and 2 for missing arguments. Files are written to a temporary
 * folder that is removed with each test.
 */
#include "SessionTestData.h"
#include "TestPaths.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace session_test;

namespace {

// The default of -1 stands for a run without a result and matches none of the codes the tests
// expect.
struct ToolRun {
    int exitCode = -1;
    QByteArray standardError;
};

ToolRun runTool(const QStringList &arguments)
{
    QProcess process;
    process.start(voxlane::test::buildPath(QStringLiteral("tools/session-file/session-file")), arguments);
    // False when the program could not be started or is still running after 30 seconds; the
    // QProcess destructor then kills it.
    if (!process.waitForFinished(30'000))
        return {};
    return {process.exitCode(), process.readAllStandardError()};
}

} // namespace

TEST(SessionFileTool, NormalizeWritesTheStoredForm)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The "out" folder does not exist yet, so the tool has to create it.
    const QString output = folder.filePath(QStringLiteral("out/session.json"));
    const ToolRun run = runTool({QStringLiteral("normalize"), dataPath(QStringLiteral("full-session-input.json")), output});
    EXPECT_EQ(run.exitCode, 0) << run.standardError.toStdString();
    QFile written(output);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), readData(QStringLiteral("full-session.json")));
}

TEST(SessionFileTool, BadInputFailsAndWritesNothing)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString broken = folder.filePath(QStringLiteral("broken.json"));
    {
        // The inner scope closes the file, so its content is on disk before the tool reads it.
        QFile file(broken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"id":"6F1C2B7E-0A4D-4C1E-9B2A-3D4E5F607182","title":"t","createdAt":"2025-03-14T09:26:53Z",)"
                   R"("updatedAt":"2025-03-14T09:26:53Z","recognitionRuns":[{"id":"6F1C2B7E-0A4D-4C1E-9B2A-3D4E5F607182",)"
                   R"("mode":"realtime","state":"canceled","startedAt":"2025-03-14T09:26:53Z","audioRecordingIDs":[],)"
                   R"("billableMilliseconds":0}]})");
    }
    const QString existing = folder.filePath(QStringLiteral("existing.json"));
    {
        QFile file(existing);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep me");
    }

    // Broken input with a new output, broken input over an existing file, and an input that does
    // not exist.
    const struct {
        QString input;
        QString output;
    } cases[] = {
        {broken, folder.filePath(QStringLiteral("new.json"))},
        {broken, existing},
        {folder.filePath(QStringLiteral("missing.json")), folder.filePath(QStringLiteral("new.json"))},
    };
    for (const auto &c : cases) {
        const ToolRun run = runTool({QStringLiteral("normalize"), c.input, c.output});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_FALSE(run.standardError.isEmpty());
        EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("new.json"))));
    }
    // The error output must name the place in the document, not just say that reading failed.
    EXPECT_TRUE(runTool({QStringLiteral("normalize"), broken, existing}).standardError.contains("recognitionRuns[0].state"));
    QFile kept(existing);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // A failed run must leave the earlier output untouched, so the input has to be decoded before
    // the output is replaced.
    EXPECT_EQ(kept.readAll(), QByteArray("keep me"));
    EXPECT_EQ(runTool({QStringLiteral("normalize")}).exitCode, 2);
}
