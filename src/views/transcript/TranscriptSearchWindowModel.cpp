/*
 * Finds the utterances that match a query and tracks which of them is current. The hits are not
 * stored: each request filters the snapshot again, and only an index into the result is kept. A
 * new query, a selection or a step sets the index, emits changed, and then announces the current
 * hit's id to the other views.
 */
#include "TranscriptSearchWindowModel.h"

#include "TranscriptNotifications.h"

namespace voxlane {

namespace {

// Canonical decomposition keeps full- and half-width forms apart; the marks it splits off go,
// then case is folded.
QString folded(const QString &text)
{
    // For example, "が" splits into "か" and a voicing mark that is dropped below, so it matches
    // "か"; likewise "É" ends up as "e".
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString result;
    result.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        if (c.category() != QChar::Mark_NonSpacing && c.category() != QChar::Mark_Enclosing)
            result.append(c);
    }
    return result.toCaseFolded();
}

} // namespace

bool transcriptSearchMatches(const QString &text, const QString &query)
{
    return folded(text).contains(folded(query));
}

TranscriptSearchWindowModel::TranscriptSearchWindowModel(const QString &sessionTitle, VoxlaneSessionType sessionType,
                                                         const QList<TranscriptItem> &transcripts, QObject *parent)
    : QObject(parent), m_sessionTitle(sessionTitle), m_sessionType(sessionType), m_transcripts(transcripts)
{
}

void TranscriptSearchWindowModel::setQuery(const QString &query)
{
    // Setting the same query again must not throw the user back to the first hit.
    if (query == m_query)
        return;
    m_query = query;
    selectHit(std::nullopt);
}

void TranscriptSearchWindowModel::replaceSession(const QString &sessionTitle, VoxlaneSessionType sessionType,
                                                 const QList<TranscriptItem> &transcripts)
{
    m_sessionTitle = sessionTitle;
    m_sessionType = sessionType;
    m_transcripts = transcripts;
    // The index is kept and no hit is announced, so a caller follows this with selectHit.
    emit changed();
}

QList<TranscriptItem> TranscriptSearchWindowModel::hits() const
{
    const QString query = m_query.trimmed();
    QList<TranscriptItem> result;
    if (query.isEmpty())
        return result;
    const QString foldedQuery = folded(query);
    for (const TranscriptItem &item : m_transcripts) {
        if (folded(item.displayText()).contains(foldedQuery) || folded(item.label).contains(foldedQuery))
            result.append(item);
    }
    return result;
}

std::optional<TranscriptItem> TranscriptSearchWindowModel::currentHit() const
{
    const QList<TranscriptItem> found = hits();
    // After replaceSession the index can lie beyond a shorter list of hits.
    if (m_currentIndex < 0 || m_currentIndex >= found.size())
        return std::nullopt;
    return found[m_currentIndex];
}

void TranscriptSearchWindowModel::selectHit(const std::optional<QUuid> &transcriptID)
{
    // Index 0 remains when the id is not among the hits, and also when there are none.
    m_currentIndex = 0;
    if (transcriptID) {
        const QList<TranscriptItem> found = hits();
        for (qsizetype i = 0; i < found.size(); ++i) {
            if (found[i].id == *transcriptID) {
                m_currentIndex = int(i);
                break;
            }
        }
    }
    emit changed();
    selectCurrentHit();
}

void TranscriptSearchWindowModel::selectNextHit()
{
    const qsizetype count = hits().size();
    if (count == 0)
        return;
    // Wraps at the end: with 3 hits, index 2 leads to 3 % 3 = 0.
    m_currentIndex = int((m_currentIndex + 1) % count);
    emit changed();
    selectCurrentHit();
}

void TranscriptSearchWindowModel::selectPreviousHit()
{
    const qsizetype count = hits().size();
    if (count == 0)
        return;
    // Adding count first avoids a negative remainder: from index 0 of 3, (0 + 3 - 1) % 3 = 2.
    m_currentIndex = int((m_currentIndex + count - 1) % count);
    emit changed();
    selectCurrentHit();
}

void TranscriptSearchWindowModel::selectCurrentHit()
{
    if (const std::optional<TranscriptItem> hit = currentHit())
        emit TranscriptNotifications::shared().searchSelection(QVariant::fromValue(hit->id));
}

QString TranscriptSearchWindowModel::hitCounterText() const
{
    const qsizetype count = hits().size();
    if (count == 0)
        return QStringLiteral("0件");
    // The index counts from 0 and the display from 1: index 0 of 5 hits gives "1 / 5件".
    return QStringLiteral("%1 / %2件").arg(m_currentIndex + 1).arg(count);
}

} // namespace voxlane
