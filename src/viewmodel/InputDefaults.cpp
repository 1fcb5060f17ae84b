/*
 * Makes the default inputs of a live session and brings lists, text, waveform samples and colours
 * into a fixed shape. A fresh input list and a completed one draw on the same position-based
 * default, so both get the same entries for a position. The other functions stand alone; unusable
 * input is answered through the return value, and no state is kept between calls.
 */
#include "InputDefaults.h"

#include <QLocale>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace voxlane {

namespace {

InputConfiguration defaultInput(InputKind kind, const QString &label, const QString &colorHex)
{
    InputConfiguration input;
    input.id = QUuid::createUuid();
    input.kind = kind;
    input.sourceID.reset();
    input.outputDeviceUID.reset();
    input.isInputMuted = false;
    input.isOutputMuted = false;
    input.isEchoCancellationEnabled = true;
    input.recognitionLanguage = RecognitionLanguage::japanese;
    input.recognitionGainDecibels = 0;
    input.label = label;
    input.colorHex = colorHex;
    return input;
}

InputConfiguration defaultInputAt(qsizetype position)
{
    return position == 0 ? defaultInput(InputKind::device, QStringLiteral("マイク"), QStringLiteral("10B981"))
                         : defaultInput(InputKind::application, QStringLiteral("アプリ"), QStringLiteral("8B5CF6"));
}

} // namespace

QList<InputConfiguration> defaultInputConfigurations()
{
    return {defaultInputAt(0), defaultInputAt(1)};
}

QList<InputConfiguration> normalizedInputConfigurations(const QList<InputConfiguration> &inputs)
{
    QList<InputConfiguration> result = inputs.mid(0, 2);
    // The current size is the position to fill, so a single kept input is followed by the
    // application default, whatever its own kind.
    while (result.size() < 2)
        result.append(defaultInputAt(result.size()));
    return result;
}

QString leadingCharacters(const QString &text, qsizetype count)
{
    if (count <= 0)
        return {};
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    qsizetype taken = 0;
    while (taken < count) {
        // A negative result means the text ended before count clusters were passed.
        if (graphemes.toNextBoundary() < 0)
            return text;
        ++taken;
    }
    return text.left(graphemes.position());
}

QList<double> resampledWaveform(const QList<double> &samples, qsizetype count)
{
    if (count < 1)
        return {};
    const qsizetype n = samples.size();
    if (n == 0)
        return QList<double>(count, 0.0);
    QList<double> result;
    result.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        const qsizetype start = n * i / count;
        // With 5 samples and count 3 the buckets are [0,1), [1,3) and [3,5). With 2 samples and
        // count 4, n * (i + 1) / count alone gives an empty first bucket; start + 1 keeps one
        // sample in it, as max_element's result is dereferenced.
        const qsizetype end = std::min(std::max(start + 1, n * (i + 1) / count), n);
        result.append(*std::max_element(samples.cbegin() + start, samples.cbegin() + end));
    }
    return result;
}

QString sessionTitleDateText(const QDateTime &date)
{
    return QLocale::c().toString(date.toLocalTime(), QStringLiteral("yyyy-MM-dd HH:mm"));
}

std::optional<QString> normalizedInputColor(const QString &text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && !text[start].isLetterOrNumber())
        ++start;
    while (end > start && !text[end - 1].isLetterOrNumber())
        --end;
    const QString color = text.mid(start, end - start).toUpper();
    if (color.size() != 6)
        return std::nullopt;
    for (const QChar c : color) {
        // isLetterOrNumber accepts letters and digits of any script, so this range check is what
        // limits the six characters to ASCII hexadecimal; "#10b981" passes as "10B981".
        if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F')))
            return std::nullopt;
    }
    return color;
}

} // namespace voxlane
