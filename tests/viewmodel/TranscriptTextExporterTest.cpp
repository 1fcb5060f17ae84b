// Exporting the shown session's transcript as TXT, CSV, SRT or SBV: the bytes equal those of the
// transcript-export tool for the same stored session and choices.

#include "ViewModelTestSupport.h"
#include "TestPaths.h"

#include "viewmodel/TranscriptTextExporter.h"


namespace voxlane::test {
namespace {

// Checks that the app's transcript export and the command line tool at kTool produce the same
// bytes from one stored session. showSession saves a session and selects it in a launched model,
// prepareAndWait starts the background build and waits for its signal, and write or discard then
// uses up the prepared bytes. toolOutput runs the tool on the session.json of m_session, so it
// needs showSession to have saved that session first. The later tests cover refusals, a failing
// write, a cancelled dialog and results with nothing in them, each seen through the banner or the
// status line.
const QString kTool = buildPath(QStringLiteral("tools/transcript-export/transcript-export"));

class TranscriptTextExporterTest : public ViewModelTest
{
protected:
    // Start and end are milliseconds within the session. Fresh ids on each call keep two
    // utterances distinct even when their text and times match.
    TranscriptItem item(const QString &text, qint64 start, qint64 end)
    {
        TranscriptItem i;
        i.id = QUuid::createUuid();
        i.inputID = QUuid::createUuid();
        i.label = QStringLiteral("話者1");
        i.recognitionStartedAt = m_clock.now();
        i.startMilliseconds = start;
        i.endMilliseconds = end;
        i.text = text;
        i.createdAt = m_clock.now();
        return i;
    }

    // A stored session of the type with the utterances, signed in and shown.
    MainViewModel &showSession(VoxlaneSessionType type, const QList<TranscriptItem> &items,
                               const QString &title = QStringLiteral("会議: 第1回"))
    {
        storeSignedInAccount();
        // The member is replaced rather than a local filled, because toolOutput builds the
        // session.json path from this id and the tests look up banners by it.
        m_session = makeStoredSession(title, QStringLiteral("user-demo"), type);
        m_session.durationMilliseconds = 60000;
        m_session.state = VoxlaneSessionState::completed;
        m_session.transcripts = items;
        EXPECT_TRUE(openStore()->save(m_session).ok());
        MainViewModel &model = launchAndRestore();
        selectSessionAndWait(model, m_session.id);
        EXPECT_TRUE(model.activeSession() && model.activeSession()->id == m_session.id);
        return model;
    }

    // Prepares the export and waits for its bytes; the proposed file name.
    QString prepareAndWait(TranscriptTextExporter &exporter, TranscriptExportFormat format,
                           const SubtitleExportPreferences &preferences = {})
    {
        // An optional keeps "no signal yet" apart from a signal that carries an empty name; the
        // wait below ends on the signal, whatever the name is.
        std::optional<QString> suggested;
        // Connected before prepare, so that the signal cannot come before there is a listener.
        const QMetaObject::Connection connection =
            QObject::connect(&exporter, &TranscriptTextExporter::prepared, [&](const QString &name) { suggested = name; });
        EXPECT_TRUE(exporter.prepare(format, preferences));
        EXPECT_TRUE(exporter.isPreparing()); // the bytes come from the worker, later
        EXPECT_TRUE(waitUntil([&] { return suggested.has_value(); }));
        // The lambda refers to the local above, and the exporter outlives this call. Left
        // connected, the next prepare on the same exporter would write into a variable that is
        // gone.
        QObject::disconnect(connection);
        EXPECT_FALSE(exporter.isPreparing());
        // If the signal never came, an empty name makes the caller's comparison fail instead of
        // reading an empty optional.
        return suggested.value_or(QString());
    }

    // Runs the tool as a separate process on the stored file, then returns the bytes it wrote. A
    // wrong exit code is reported together with the tool's error output.
    QByteArray toolOutput(const QString &format, const QStringList &options = {})
    {
        const QString output = m_out.filePath(QStringLiteral("tool.out"));
        QProcess tool;
        // The order of arguments is format, input file, output file, then options. The input lies
        // in a folder named by the session's stored id.
        tool.start(kTool, QStringList{format, sessionsFolder() + u'/' + formatStoredUuid(m_session.id) + QStringLiteral("/session.json"),
                                      output} + options);
        // Also false when the program could not be started, so a tool that was not built shows up
        // here first.
        EXPECT_TRUE(tool.waitForFinished(60000));
        EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
        QFile file(output);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        file.close();
        // Each run reuses the same output name. Without the removal, a run that wrote nothing
        // could hand back the previous format's bytes.
        QFile::remove(output);
        return bytes;
    }

    // A file that cannot be opened reads as empty, the same as a file without content.
    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    VoxlaneSession m_session;
    // Holds the exported files and the tool's output; the folder is removed together with the
    // fixture.
    QTemporaryDir m_out;
};

TEST_F(TranscriptTextExporterTest, EveryFormatWritesTheToolsBytesAndReportsTheFileName)
{
    // A media session, because a live one refuses subtitles. The first utterance is far longer
    // than the 12 characters set below, so lines have to break; the second is a short reply; the
    // third has quotation marks, which matter in CSV.
    MainViewModel &model = showSession(VoxlaneSessionType::media,
                                       {item(QStringLiteral("今日は晴れです。来週の会議では新しいプロジェクトの進め方について話し合う予定です。"), 1000, 6000),
                                        item(QStringLiteral("はい。"), 6500, 7000),
                                        item(QStringLiteral("それでは \"資料\" を共有します"), 7500, 9800)});
    TranscriptTextExporter exporter(model);
    struct Case {
        TranscriptExportFormat format;
        QString toolFormat;
        QString fileName;
    };
    // The title holds a colon, which may not stand in a file name on every platform: "会議: 第1回" is
    // proposed as "会議- 第1回" plus the extension of the format.
    const Case cases[] = {
        {TranscriptExportFormat::plainText, QStringLiteral("txt"), QStringLiteral("会議- 第1回.txt")},
        {TranscriptExportFormat::csv, QStringLiteral("csv"), QStringLiteral("会議- 第1回.csv")},
        {TranscriptExportFormat::srt, QStringLiteral("srt"), QStringLiteral("会議- 第1回.srt")},
        {TranscriptExportFormat::sbv, QStringLiteral("sbv"), QStringLiteral("会議- 第1回.sbv")},
    };
    SubtitleExportPreferences preferences;
    // These two choices have to match the options given to toolOutput below, or the two sides
    // would format the same session differently.
    preferences.charactersPerLine = 12;
    preferences.removesBackchannels = false;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.toolFormat.toStdString());
        EXPECT_EQ(prepareAndWait(exporter, c.format, preferences), c.fileName);
        ASSERT_TRUE(exporter.hasPreparedExport());
        const QString path = m_out.filePath(c.fileName);
        ASSERT_TRUE(exporter.write(path));
        // A successful write uses the bytes up, so each round starts with nothing prepared
        // although all four share one exporter.
        EXPECT_FALSE(exporter.hasPreparedExport());
        const QByteArray written = readFile(path);
        EXPECT_EQ(written, toolOutput(c.toolFormat, {QStringLiteral("--chars-per-line"), QStringLiteral("12"),
                                                     QStringLiteral("--remove-backchannels"), QStringLiteral("no")}));
        // Compares two truth values, so it fails both for a CSV without the UTF-8 byte order mark
        // and for another format that has one.
        EXPECT_EQ(written.startsWith("\xEF\xBB\xBF"), c.format == TranscriptExportFormat::csv);
        EXPECT_EQ(model.statusLine().text(), c.fileName + QStringLiteral("を書き出しました"));
        EXPECT_EQ(model.statusLine().kind(), ApplicationStatusKind::result);
    }
    EXPECT_FALSE(model.sessionBanners().all().contains(m_session.id));
}

TEST_F(TranscriptTextExporterTest, RefusalsAndFailuresLeaveTheDiskAlone)
{
    // Nobody signed in: the account sheet opens to create an account.
    {
        // The inner block ends this exporter before showSession launches a model again.
        MainViewModel &model = launchAndRestore();
        TranscriptTextExporter exporter(model);
        EXPECT_FALSE(exporter.prepare(TranscriptExportFormat::plainText, {}));
        EXPECT_TRUE(model.account().isAccountSheetPresented());
        EXPECT_EQ(model.account().accountModeText(), QStringLiteral("アカウント作成"));
        EXPECT_FALSE(exporter.isPreparing());
    }
    // A live source session offers no subtitles: nothing at all happens.
    MainViewModel &model = showSession(VoxlaneSessionType::live, {item(QStringLiteral("こんにちは"), 0, 1000)});
    TranscriptTextExporter exporter(model);
    // The baseline for both the refusal and the failed write: neither may change the status line.
    const QString statusBefore = model.statusLine().text();
    EXPECT_FALSE(exporter.prepare(TranscriptExportFormat::srt, {}));
    EXPECT_FALSE(model.sessionBanners().all().contains(m_session.id));
    EXPECT_EQ(model.statusLine().text(), statusBefore);

    // A write that fails (a folder stands at the chosen path): the banner says why; the status
    // line stays.
    ASSERT_TRUE(QDir(m_out.path()).mkdir(QStringLiteral("taken.txt")));
    // The same live session that refused subtitles does accept plain text.
    prepareAndWait(exporter, TranscriptExportFormat::plainText);
    EXPECT_FALSE(exporter.write(m_out.filePath(QStringLiteral("taken.txt"))));
    EXPECT_TRUE(QFileInfo(m_out.filePath(QStringLiteral("taken.txt"))).isDir());
    // With no banner at all, the default one has no such message, so the check fails without
    // reading an empty optional.
    EXPECT_TRUE(model.sessionBanners().banner(m_session.id).value_or(SessionBanner()).message.startsWith(QStringLiteral("認識結果を書き出せませんでした: ")));
    EXPECT_EQ(model.statusLine().text(), statusBefore);

    // A cancelled dialog: the prepared bytes go, nothing is written.
    prepareAndWait(exporter, TranscriptExportFormat::csv);
    exporter.discard();
    EXPECT_FALSE(exporter.hasPreparedExport());
    // Once discarded, there is nothing left to write, and write returns false before a file
    // appears.
    EXPECT_FALSE(exporter.write(m_out.filePath(QStringLiteral("never.csv"))));
    EXPECT_FALSE(QFile::exists(m_out.filePath(QStringLiteral("never.csv"))));
}

TEST_F(TranscriptTextExporterTest, NothingToExportIsReported)
{
    MainViewModel &model = showSession(VoxlaneSessionType::media, {});
    TranscriptTextExporter exporter(model);
    // With no utterances, prepare refuses at once, so the banner can be read without waiting.
    EXPECT_FALSE(exporter.prepare(TranscriptExportFormat::srt, {}));
    EXPECT_EQ(model.sessionBanners().all().value(m_session.id).message,
              QStringLiteral("書き出す認識結果がありません。"));
}

TEST_F(TranscriptTextExporterTest, AnEmptyResultIsReportedAfterTheBuild)
{
    // The session does have an utterance, so prepare accepts it; only the built text shows that
    // blanks are all there is.
    MainViewModel &model = showSession(VoxlaneSessionType::media, {item(QStringLiteral(" \n "), 0, 1000)});
    TranscriptTextExporter exporter(model);
    int failed = 0;
    // Counting rather than setting a flag lets the wait ask for exactly one failure signal.
    QObject::connect(&exporter, &TranscriptTextExporter::preparationFailed, [&] { ++failed; });
    ASSERT_TRUE(exporter.prepare(TranscriptExportFormat::plainText, {}));
    ASSERT_TRUE(waitUntil([&] { return failed == 1; }));
    EXPECT_FALSE(exporter.hasPreparedExport());
    EXPECT_EQ(model.sessionBanners().all().value(m_session.id).message,
              QStringLiteral("書き出せる文字がありません。"));
}

} // namespace
} // namespace voxlane::test
