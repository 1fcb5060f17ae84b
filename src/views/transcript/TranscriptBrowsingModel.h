#pragma once

#include "TranscriptPaneTypes.h"

#include "model/StoredEnumerations.h"
#include "model/StoredTranslations.h"
#include "model/TranscriptItem.h"

#include <QAbstractListModel>
#include <QDate>
#include <QHash>
#include <QSet>

#include <functional>
#include <optional>

namespace voxlane {

// What the pane hands the browsing table on every change.
struct TranscriptBrowsingInputs {
    double transcriptTextScale = 1.0;
    std::optional<QUuid> sessionID;
    VoxlaneSessionType sessionType = VoxlaneSessionType::live;
    QList<TranscriptItem> items;
    QList<RealtimeTranscriptTranslation> realtimeTranslations;
    bool showsRealtimeTranslations = false;
    QSet<QUuid> realtimeTranslationSourceStyleTranscriptIDs;
    QList<TranscriptBrowsingInterimItem> interimItems;
    std::optional<QUuid> selectedTranscriptID;
    QString initialScrollTargetID = kTranscriptBottomAnchor;
    std::optional<QUuid> scrollRequestID;
    std::optional<QString> scrollTargetID;
    std::optional<QUuid> playbackFollowRequestID;
    std::optional<QUuid> playbackFollowTranscriptID;
    int playbackFollowMovement = 0;
    bool followsLatest = true;
    int focusRequest = 0;
    std::function<void(const QUuid &, int)> onTranscriptMouseDown;
    std::function<bool(int)> onMoveSelection;
    std::function<void()> onTogglePlayback;
    std::function<void(bool)> onFollowingLatestChange;
    std::function<void(const QString &)> onScrollPositionChange;
};

// The identity of one row: a day separator, an utterance, an interim row, or the empty row that
// ends the list. Keys the row-height cache and drives the row difference.
struct TranscriptBrowsingEntry {
    enum class Kind { date, transcript, interim, bottom };
    Kind kind = Kind::bottom;
    QDate day;  // date rows
    QUuid id;   // transcript and interim rows

    static TranscriptBrowsingEntry date(QDate day) { return {Kind::date, day, {}}; }
    static TranscriptBrowsingEntry transcript(const QUuid &id) { return {Kind::transcript, {}, id}; }
    static TranscriptBrowsingEntry interim(const QUuid &id) { return {Kind::interim, {}, id}; }
    static TranscriptBrowsingEntry bottom() { return {}; }
    bool operator==(const TranscriptBrowsingEntry &other) const
    {
        return kind == other.kind && day == other.day && id == other.id;
    }
};
size_t qHash(const TranscriptBrowsingEntry &entry, size_t seed = 0);

// What an utterance row shows; a changed signature redraws and re-measures the row.
struct TranscriptSignature {
    TranscriptItem item;
    std::optional<RealtimeTranscriptTranslation> translation;
    bool usesSourceStyle = false;
    bool operator==(const TranscriptSignature &other) const
    {
        return usesSourceStyle == other.usesSourceStyle && translation == other.translation && item == other.item;
    }
};

// The rows of the browsing table built from the pane's inputs: the utterances (each after a day
// separator where a live session's day changes), then one row per interim text, then the empty
// bottom row. Rows change only through inserts and removals while the session stays the same
// (applyEntryDifference); a reset happens only for another session. Main thread.
class TranscriptBrowsingModel : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit TranscriptBrowsingModel(QObject *parent = nullptr);

    const TranscriptBrowsingInputs &inputs() const { return m_inputs; }
    // The text size the rows are measured and drawn at (read from the settings once per update).
    double textScale() const { return m_textScale; }
    void setTextScale(double scale) { m_textScale = scale; }
    void setInputs(TranscriptBrowsingInputs inputs) { m_inputs = std::move(inputs); }

    // Rebuilds the rows and lookup maps from the inputs (only the tail with `interimOnly`)
    // without telling any view; the caller announces the change.
    void rebuildEntries(bool interimOnly);
    // Announces the change from `oldEntries` to the current rows as removals and insertions
    // (a shortest edit script), or as a reset.
    void applyEntryDifference(const QList<TranscriptBrowsingEntry> &oldEntries);
    void announceReset();

    const QList<TranscriptBrowsingEntry> &entries() const { return m_entries; }
    qsizetype confirmedEntryCount() const { return m_confirmedEntryCount; }
    std::optional<TranscriptBrowsingEntry> entry(int row) const;
    std::optional<int> row(const QUuid &transcriptID) const;
    const QHash<QUuid, TranscriptItem> &itemByID() const { return m_itemByID; }
    const QHash<QUuid, RealtimeTranscriptTranslation> &translationByTranscriptID() const
    {
        return m_translationByTranscriptID;
    }
    const QHash<QUuid, TranscriptBrowsingInterimItem> &interimByID() const { return m_interimByID; }
    const QHash<QUuid, TranscriptSignature> &transcriptSignatures() const { return m_transcriptSignatures; }
    const QHash<QUuid, TranscriptBrowsingInterimItem> &interimSignatures() const { return m_interimByID; }
    // The time zone the day separators were computed in (none before the first full rebuild).
    const std::optional<QByteArray> &confirmedTimeZone() const { return m_confirmedTimeZone; }
    bool usesSourceStyle(const TranscriptItem &item, const std::optional<RealtimeTranscriptTranslation> &translation) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // The shortest edit script between two lists: the removed rows (in the old list) and the
    // inserted rows (in the new one).
    static std::pair<QList<int>, QList<int>> entryDifference(const QList<TranscriptBrowsingEntry> &from,
                                                            const QList<TranscriptBrowsingEntry> &to);

private:
    TranscriptBrowsingInputs m_inputs;
    double m_textScale = 1.0;
    QList<TranscriptBrowsingEntry> m_entries; // as rebuilt
    QList<TranscriptBrowsingEntry> m_rows;    // as announced to views (equal outside an update)
    qsizetype m_confirmedEntryCount = 0;
    std::optional<QByteArray> m_confirmedTimeZone;
    QHash<QUuid, int> m_rowByTranscriptID;
    QHash<QUuid, TranscriptItem> m_itemByID;
    QHash<QUuid, RealtimeTranscriptTranslation> m_translationByTranscriptID;
    QHash<QUuid, TranscriptBrowsingInterimItem> m_interimByID;
    QHash<QUuid, TranscriptSignature> m_transcriptSignatures;
};

} // namespace voxlane
