/*
 * Turns a stored colour text into an RgbColor by trimming it, reading its leading hexadecimal
 * digits and checking its length. The number and the length are judged separately, so six
 * characters that are not all digits still give a colour.
 */
#include "ColorHex.h"

#include <QList>
#include <QTextBoundaryFinder>

namespace voxlane {

namespace {

bool isAlphanumeric(char32_t codePoint)
{
    return QChar::isLetterOrNumber(codePoint) || QChar::isMark(codePoint);
}

// The text without the non-alphanumeric code points at both ends.
QString trimmedToAlphanumerics(const QString &text)
{
    const QList<uint> codePoints = text.toUcs4();
    qsizetype begin = 0;
    qsizetype end = codePoints.size();
    while (begin < end && !isAlphanumeric(codePoints.at(begin)))
        ++begin;
    while (end > begin && !isAlphanumeric(codePoints.at(end - 1)))
        --end;
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(codePoints.constData()) + begin, end - begin);
}

int hexDigitValue(QChar c)
{
    if (c >= u'0' && c <= u'9')
        return c.unicode() - u'0';
    if (c >= u'a' && c <= u'f')
        return c.unicode() - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c.unicode() - u'A' + 10;
    return -1;
}

quint64 leadingHexNumber(QStringView text)
{
    // The prefix is skipped only when a hexadecimal digit follows; otherwise reading stops at the
    // "x" and gives 0.
    if (text.size() > 2 && text.at(0) == u'0' && (text.at(1) == u'x' || text.at(1) == u'X')
        && hexDigitValue(text.at(2)) >= 0) {
        text = text.sliced(2);
    }
    quint64 number = 0;
    for (const QChar c : text) {
        const int digit = hexDigitValue(c);
        if (digit < 0)
            break;
        number = (number << 4) | quint64(digit);
    }
    return number;
}

qsizetype graphemeCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() >= 0)
        ++count;
    return count;
}

} // namespace

RgbColor colorFromHex(const QString &text)
{
    const QString trimmed = trimmedToAlphanumerics(text);
    const quint64 number = leadingHexNumber(trimmed);
    if (graphemeCount(trimmed) != 6)
        return RgbColor{0.18, 0.55, 0.95, 1};
    // "#10B981" is trimmed to "10B981" and gives 16, 185 and 129, each divided by 255. "0x12AB"
    // also has six characters; its number is 0x12AB, so red is 0, green 18 and blue 171.
    return RgbColor{double((number >> 16) & 0xff) / 255.0, double((number >> 8) & 0xff) / 255.0,
                    double(number & 0xff) / 255.0, 1};
}

} // namespace voxlane
