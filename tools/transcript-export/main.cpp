// transcript-export FORMAT SESSION.json OUT [--chars-per-line N] [--max-lines N]
//                   [--replace-punctuation yes|no] [--remove-backchannels yes|no]
//                   [--language japanese|other]
//
// Writes the export of a "session.json" in FORMAT (plainText, csv, srt or sbv; txt is read as
// plainText) to OUT as UTF-8 (CSV with the byte-order mark), exactly the bytes the app's export
// writes. The subtitle options stand for the
// user's stored choices and default to theirs (20 characters, 2 lines, punctuation replaced,
// backchannels removed, Japanese). Any bad input (arguments, a damaged session, nothing to export)
// prints the error on stderr, writes nothing and exits with 1.

#include "model/AtomicFile.h"
#include "model/VoxlaneSession.h"
#include "subtitles/SessionTranscriptExport.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <QTextStream>

#include <optional>

using namespace voxlane;

namespace {

const char *const kUsage =
    "usage: transcript-export FORMAT SESSION.json OUT [--chars-per-line N] [--max-lines N]\n"
    "                         [--replace-punctuation yes|no] [--remove-backchannels yes|no]\n"
    "                         [--language japanese|other]\n"
    "FORMAT: plainText (txt), csv, srt, sbv\n";

int fail(const QString &message, bool withUsage = false)
{
    QTextStream err(stderr);
    err << "transcript-export: " << message << '\n';
    if (withUsage)
        err << kUsage;
    return 1;
}

std::optional<bool> yesNo(const QString &text)
{
    if (text == QLatin1String("yes"))
        return true;
    if (text == QLatin1String("no"))
        return false;
    return std::nullopt;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 3)
        return fail(QStringLiteral("引数が足りません"), true);

    const QString formatText = args[0] == QLatin1String("txt") ? QStringLiteral("plainText") : args[0];
    const std::optional<TranscriptExportFormat> format = enumFromRawValue<TranscriptExportFormat>(formatText);
    if (!format)
        return fail(QStringLiteral("形式がわかりません: %1").arg(args[0]), true);
    const QString sessionPath = args[1];
    const QString outputPath = args[2];

    SubtitleExportPreferences preferences;
    for (qsizetype k = 3; k < args.size(); k += 2) {
        const QString &option = args[k];
        if (k + 1 >= args.size())
            return fail(QStringLiteral("%1 の値がありません").arg(option), true);
        const QString &value = args[k + 1];
        bool ok = false;
        if (option == QLatin1String("--chars-per-line") || option == QLatin1String("--max-lines")) {
            const int number = value.toInt(&ok);
            if (!ok)
                return fail(QStringLiteral("%1 には整数を指定してください: %2").arg(option, value));
            (option == QLatin1String("--chars-per-line") ? preferences.charactersPerLine : preferences.maximumLineCount) =
                number;
        } else if (option == QLatin1String("--replace-punctuation") || option == QLatin1String("--remove-backchannels")) {
            const std::optional<bool> flag = yesNo(value);
            if (!flag)
                return fail(QStringLiteral("%1 には yes か no を指定してください: %2").arg(option, value));
            (option == QLatin1String("--replace-punctuation") ? preferences.replacesJapanesePunctuation
                                                               : preferences.removesBackchannels) = *flag;
        } else if (option == QLatin1String("--language")) {
            const std::optional<SubtitleExportLanguage> language = enumFromRawValue<SubtitleExportLanguage>(value);
            if (!language)
                return fail(QStringLiteral("--language には japanese か other を指定してください: %1").arg(value));
            preferences.language = *language;
        } else {
            return fail(QStringLiteral("不明なオプションです: %1").arg(option), true);
        }
    }

    QFile input(sessionPath);
    if (!input.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("%1 を読めません: %2").arg(sessionPath, input.errorString()));
    const QByteArray json = input.readAll();
    if (input.error() != QFileDevice::NoError)
        return fail(QStringLiteral("%1 を読めません: %2").arg(sessionPath, input.errorString()));
    const auto decoded = decodeSession(json);
    if (!decoded.ok())
        return fail(QStringLiteral("%1 はセッションとして読めません: %2").arg(sessionPath, decoded.error().description()));

    const TranscriptExport::SessionExportResult result =
        TranscriptExport::exportSession(decoded.value(), *format, preferences);
    if (!result.ok())
        return fail(TranscriptExport::failureText(result.error()));

    const auto written = writeFileAtomically(outputPath, TranscriptExport::exportFileBytes(*format, result.value()));
    if (!written)
        return fail(QStringLiteral("%1 に書き込めません: %2").arg(outputPath, written.error()));
    return 0;
}
