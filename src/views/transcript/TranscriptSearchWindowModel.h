#pragma once

#include "model/StoredEnumerations.h"
#include "model/TranscriptItem.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace voxlane {

// Whether `text` contains `query` ignoring letter case and marks (accents, kana voicing marks),
// but not character widths.
bool transcriptSearchMatches(const QString &text, const QString &query);

// The search window's state: the query, the current hit and a snapshot of the session's
// utterances taken when the window is shown. Every change of the current hit announces the hit's
// id on TranscriptNotifications::searchSelection, so that the main window selects it. Main thread.
class TranscriptSearchWindowModel : public QObject
{
    Q_OBJECT

public:
    TranscriptSearchWindowModel(const QString &sessionTitle, VoxlaneSessionType sessionType,
                                const QList<TranscriptItem> &transcripts, QObject *parent = nullptr);

    QString query() const { return m_query; }
    // A new query makes its first hit the current one (and announces it).
    void setQuery(const QString &query);
    int currentIndex() const { return m_currentIndex; }
    QString sessionTitle() const { return m_sessionTitle; }
    VoxlaneSessionType sessionType() const { return m_sessionType; }
    const QList<TranscriptItem> &transcripts() const { return m_transcripts; }
    // A new snapshot (the query stays).
    void replaceSession(const QString &sessionTitle, VoxlaneSessionType sessionType, const QList<TranscriptItem> &transcripts);

    // The utterances whose shown text or channel name contains the trimmed query, in order.
    QList<TranscriptItem> hits() const;
    std::optional<TranscriptItem> currentHit() const;
    // The hit with that id (the first hit when none is given or it is no hit) becomes current.
    void selectHit(const std::optional<QUuid> &transcriptID);
    void selectNextHit();
    void selectPreviousHit();
    void selectCurrentHit();
    // "0件", or "<current> / <count>件".
    QString hitCounterText() const;

signals:
    void changed();

private:
    QString m_query;
    int m_currentIndex = 0;
    QString m_sessionTitle;
    VoxlaneSessionType m_sessionType;
    QList<TranscriptItem> m_transcripts;
};

} // namespace voxlane
