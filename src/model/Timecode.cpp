/*
 * Formats millisecond times as text and builds the completion message from such times.
 */
#include "Timecode.h"

#include <QStringList>

namespace voxlane {

QString formatTimecode(qint64 milliseconds)
{
    const qint64 t = milliseconds < 0 ? 0 : milliseconds;
    // For 3,723,004 ms the parts are 1 hour, 62 % 60 = 2 minutes, 3,723 % 60 = 3 seconds and 4 ms,
    // giving "01:02:03.004". The casts match the arguments to %lld.
    return QString::asprintf("%02lld:%02lld:%02lld.%03lld", static_cast<long long>(t / 3'600'000),
                             static_cast<long long>((t / 60'000) % 60), static_cast<long long>((t / 1'000) % 60),
                             static_cast<long long>(t % 1'000));
}

QString fileRecognitionCompletionMessage(qint64 mediaMilliseconds, qint64 recognizedMilliseconds,
                                         qint64 speechMilliseconds)
{
    QStringList lines;
    lines << QStringLiteral("ファイル認識が完了しました。");
    lines << QStringLiteral("動画・音声の長さ: ") + formatTimecode(mediaMilliseconds);
    if (recognizedMilliseconds != mediaMilliseconds)
        lines << QStringLiteral("認識対象の長さ: ") + formatTimecode(recognizedMilliseconds);
    lines << QStringLiteral("実際に認識で使用した時間（発話時間）: ") + formatTimecode(speechMilliseconds);
    return lines.join(u'\n');
}

} // namespace voxlane
