// Golden exports: every folder under tests/data/export holds a session.json, an options file (the
// format and the transcript-export options, on one line) and either the expected file
// (expected.txt, .csv, .srt or .sbv) or expected-error (a text the error message must contain).
// Each case runs the transcript-export program, the same code as the app's export, on real files.

#include "QtPrinters.h"

#include "TestFiles.h"
#include "TestPaths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

using voxlane::test::readFileBytes;

const QString kCasesFolder = voxlane::test::testDataPath(QStringLiteral("export"));
const QString kProgram = voxlane::test::buildPath(QStringLiteral("tools/transcript-export/transcript-export"));

// Each folder name becomes one test parameter, sorted by name, so a new case needs only a new
// folder and no change here.
std::vector<std::string> caseNames()
{
    std::vector<std::string> names;
    for (const QString &name : QDir(kCasesFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        names.push_back(name.toStdString());
    }
    return names;
}

struct ExportRun {
    // Stays -1 when the program did not start, crashed or ran too long. The test expects 0 or 1,
    // so such a run fails in either kind of case.
    int exitCode = -1;
    QString standardError;
};

ExportRun runExport(const QStringList &arguments)
{
    QProcess process;
    // The copy of the system environment keeps what the program may need to start; only TZ is
    // replaced, so the expected files do not depend on the machine's time zone.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TZ"), QStringLiteral("Asia/Tokyo")); // live stamps are local times
    process.setProcessEnvironment(environment);
    process.start(kProgram, arguments);
    // The limit is in milliseconds. A crash is caught apart from the exit code, which has no
    // meaning after one.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
        return {};
    }
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardError())};
}

struct ProbedCue {
    double startSeconds = 0;
    double durationSeconds = 0;
};

// Reads an SRT file back with ffprobe: one packet per cue. Fails the test on any complaint.
std::vector<ProbedCue> probeSrt(const QString &path)
{
    QProcess process;
    // With "-v error" ffprobe writes to standard error only when something is wrong, which is why
    // that stream must be empty below. "csv=p=0" leaves out the section name, so a cue from 1 s
    // lasting 2.5 s reads "1.000000,2.500000".
    process.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                               QStringLiteral("packet=pts_time,duration_time"), QStringLiteral("-of"),
                                               QStringLiteral("csv=p=0"), path});
    EXPECT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(process.readAllStandardError()), QString());
    std::vector<ProbedCue> cues;
    for (const QString &line : QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.trimmed().split(u',');
        // A line without exactly two fields is skipped here and shows up in the caller as a wrong
        // number of cues.
        if (fields.size() == 2) {
            cues.push_back({fields[0].toDouble(), fields[1].toDouble()});
        }
    }
    return cues;
}

class GoldenExport : public ::testing::TestWithParam<std::string> {};

} // namespace

TEST_P(GoldenExport, WritesTheExpectedFile)
{
    const QString folder = kCasesFolder + u'/' + QString::fromStdString(GetParam());
    // Options are split at white space, so no single option value can contain a blank. The first
    // word is the format; the rest goes to the program unchanged, after the output path.
    QStringList options = QString::fromUtf8(readFileBytes(folder + QStringLiteral("/options")))
                              .split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    // The check must stop the test here, because takeFirst() needs a list that is not empty.
    ASSERT_FALSE(options.isEmpty()) << "no options in " << folder.toStdString();
    const QString format = options.takeFirst();

    QTemporaryDir output;
    ASSERT_TRUE(output.isValid());
    const QString outputPath = output.filePath(QStringLiteral("export.out"));
    const ExportRun run = runExport(QStringList{format, folder + QStringLiteral("/session.json"), outputPath} + options);

    const QString errorPath = folder + QStringLiteral("/expected-error");
    // An expected-error file decides the kind of case, and the test then returns before it looks
    // for an expected file. The text is trimmed, so a line end at the end of that file does not
    // matter.
    if (QFile::exists(errorPath)) {
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.standardError.contains(QString::fromUtf8(readFileBytes(errorPath)).trimmed())) << run.standardError.toStdString();
        EXPECT_FALSE(QFile::exists(outputPath)) << "nothing may be written on failure";
        return;
    }
    ASSERT_EQ(run.exitCode, 0) << run.standardError.toStdString();
    // The dot in the pattern matters: "expected.*" matches expected.srt but not expected-error.
    const QStringList expectedFiles = QDir(folder).entryList({QStringLiteral("expected.*")}, QDir::Files);
    ASSERT_EQ(expectedFiles.size(), 1) << "one expected file per case";
    const QByteArray expected = readFileBytes(folder + u'/' + expectedFiles.front());
    const QByteArray written = readFileBytes(outputPath);
    // Comparing the decoded text first gives a readable difference when a case fails; the next
    // check compares the bytes themselves.
    EXPECT_EQ(QString::fromUtf8(written), QString::fromUtf8(expected));
    EXPECT_EQ(written, expected); // byte for byte: encoding, line ends, byte-order mark
    // Only CSV starts with the byte-order mark; the other files start with their text.
    EXPECT_EQ(written.startsWith("\xEF\xBB\xBF"), format == QLatin1String("csv"));

    if (format == QLatin1String("srt")) {
        // Every cue block is read back, at its own time.
        static const QRegularExpression timing(
            QStringLiteral("^(\\d+):(\\d\\d):(\\d\\d),(\\d\\d\\d) --> (\\d+):(\\d\\d):(\\d\\d),(\\d\\d\\d)$"),
            QRegularExpression::MultilineOption);
        std::vector<ProbedCue> written;
        for (auto match = timing.globalMatch(QString::fromUtf8(expected)); match.hasNext();) {
            const auto m = match.next();
            // Takes the number of the first of four groups: hours, minutes, seconds, milliseconds.
            // "00:01:02,500" gives 0 + 60 + 2 + 0.5 = 62.5 seconds. Groups 1 to 4 are the start of
            // a cue and 5 to 8 its end.
            auto seconds = [&](int first) {
                return m.captured(first).toDouble() * 3600 + m.captured(first + 1).toDouble() * 60
                    + m.captured(first + 2).toDouble() + m.captured(first + 3).toDouble() / 1000;
            };
            written.push_back({seconds(1), seconds(5) - seconds(1)});
        }
        const std::vector<ProbedCue> probed = probeSrt(outputPath);
        // A difference in count ends the test, since the loop uses one index for both lists.
        ASSERT_EQ(probed.size(), written.size());
        for (size_t k = 0; k < probed.size(); ++k) {
            // Half a millisecond absorbs rounding but is less than the one-millisecond step of SRT
            // times, so a cue that is off by one step fails.
            EXPECT_NEAR(probed[k].startSeconds, written[k].startSeconds, 0.0005) << "cue " << k + 1;
            EXPECT_NEAR(probed[k].durationSeconds, written[k].durationSeconds, 0.0005) << "cue " << k + 1;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, GoldenExport, ::testing::ValuesIn(caseNames()),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                             std::string name = info.param;
                             // GoogleTest names may not contain a hyphen, so a folder "a-b" runs
                             // as "a_b". Names must also be unique: two folders that differ only
                             // in "-" and "_" would clash.
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });
