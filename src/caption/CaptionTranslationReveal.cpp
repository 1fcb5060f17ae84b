/*
 * Works out how much of a caption's translation is shown at a given moment. The text is normalised
 * and cut into chunks, and the chunks after the first join it as the elapsed time passes
 * thresholds that grow with their length. The functions on whole snapshots build on the one for a
 * single item and recognise a reveal in progress by comparing its answer with the whole text.
 * Nothing is kept between calls, so the caller has to ask again as time moves on.
 */
#include "CaptionTranslationReveal.h"

#include "model/GraphemeClusters.h"

namespace voxlane {

namespace {

bool endsTranslationChunk(const QString &character)
{
    static const QString marks = QStringLiteral("。！？!?；;，,、：:\n");
    // A cluster can hold several UTF-16 units, so one mark anywhere in it is enough.
    for (const QChar c : character) {
        if (marks.contains(c))
            return true;
    }
    return false;
}

} // namespace

QString normalizedCaptionTranslation(const QString &text)
{
    QString result = text;
    result.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    result.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // One pass is not enough: three line feeds become two in the first pass and one in the second.
    while (result.contains(QStringLiteral("\n\n")))
        result.replace(QStringLiteral("\n\n"), QStringLiteral("\n"));
    qsizetype start = 0;
    qsizetype end = result.size();
    while (start < end && result[start] == QLatin1Char('\n'))
        ++start;
    while (end > start && result[end - 1] == QLatin1Char('\n'))
        --end;
    return result.sliced(start, end - start);
}

QStringList splitTranslationChunks(const QString &text)
{
    QStringList chunks;
    QString current;
    int count = 0;
    for (const QString &character : graphemeClusters(text)) {
        current += character;
        ++count;
        // 45 characters without a mark give chunks of 20, 20 and 5.
        if (endsTranslationChunk(character) || count == 20) {
            chunks.append(current);
            current.clear();
            count = 0;
        }
    }
    if (!current.isEmpty())
        chunks.append(current);
    return chunks;
}

std::optional<QString> revealedTranslation(const CaptionOutputItem &item, const QDateTime &time)
{
    if (!item.translation)
        return std::nullopt;
    const QString text = normalizedCaptionTranslation(*item.translation);
    if (text.isEmpty())
        return text;
    if (item.sourceDuration <= 0 || !item.revealStartedAt)
        return text;
    const double elapsed = double(item.revealStartedAt->msecsTo(time)) / 1000.0;
    // A time before the start, or past the utterance's duration, shows the text whole instead of
    // holding part of it back.
    if (elapsed < 0 || elapsed > item.sourceDuration)
        return text;
    const QStringList chunks = splitTranslationChunks(text);
    if (chunks.size() < 2)
        return text;
    qsizetype total = 0;
    QList<qsizetype> counts;
    for (const QString &chunk : chunks) {
        counts.append(graphemeClusters(chunk).size());
        total += counts.last();
    }
    total = std::max<qsizetype>(total, 1);
    QString visible = chunks.first();
    double threshold = 0;
    qsizetype shown = 1;
    for (qsizetype k = 1; k < chunks.size(); ++k) {
        // Chunks of 10, 10 and 20 characters over 8 seconds: the second appears at 10 × 8 ÷ 40 ×
        // 0.5 = 1.0 s, the third at 1.0 + 2.0 = 3.0 s.
        threshold += double(counts[k]) * item.sourceDuration / double(total) * 0.5;
        if (elapsed < threshold)
            break;
        visible += chunks[k];
        ++shown;
    }
    if (shown < chunks.size())
        visible += QStringLiteral(" >");
    return visible;
}

QList<CaptionOutputItem> visibleTranslationItems(const CaptionOutputSnapshot &snapshot, const QDateTime &time)
{
    QList<CaptionOutputItem> translations;
    bool revealing = false;
    for (const CaptionOutputItem &item : snapshot.items) {
        if (item.isInterim || !item.translation)
            continue;
        const QString whole = normalizedCaptionTranslation(*item.translation);
        if (whole.isEmpty())
            continue;
        QString visible;
        if (!revealing) {
            visible = revealedTranslation(item, time).value_or(QString());
            // The " >" marker makes a partial text differ from the whole one; after that `visible`
            // stays empty for the later items, which skips them.
            revealing = visible != whole;
        }
        if (visible.isEmpty())
            continue;
        CaptionOutputItem translated;
        translated.id = QStringLiteral("translation-") + item.id;
        translated.text = visible;
        translations.append(translated);
    }
    return translations;
}

bool isRevealingTranslation(const CaptionOutputSnapshot &snapshot, const QDateTime &time)
{
    for (const CaptionOutputItem &item : snapshot.items) {
        if (!item.translation)
            continue;
        if (revealedTranslation(item, time) != normalizedCaptionTranslation(*item.translation))
            return true;
    }
    return false;
}

} // namespace voxlane
