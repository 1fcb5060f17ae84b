#pragma once

#include "model/StoredEnumerations.h"
#include "model/StoredTranslations.h"
#include "model/TranscriptChange.h"
#include "model/TranscriptItem.h"
#include "views/windowstate/TranscriptPaneTypes.h"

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
    // The utterances in display order; empty when `itemsChange` is set.
    QList<TranscriptItem> items;
    // Instead of `items`: how the utterances changed from those of the previous inputs (never a
    // whole change; see TranscriptBrowsingTableView::acceptsItemsChange).
    std::optional<TranscriptChange> itemsChange;
    // With `itemsChange`, when the owner's list of the utterances is their display order: that
    // list, after the change. The table then reads the utterances there instead of keeping a copy
    // of its own (which a list growing in place would have to copy on every result); the owner
    // keeps the list while the table lives and tells it of every change. Once read in place, the
    // table takes a change only with the list (see readsItemsInPlace), else the whole list.
    // With `items` instead, when they are that list itself (shared): the table builds its rows
    // from them and reads them in place from then on, so that the owner's next change of its list
    // does not copy the whole list away from the table's reference.
    const QList<TranscriptItem> *itemsInPlace = nullptr;
    // Whether the utterances are sorted in display order (the pane hands the view model's sorted
    // list): in a live session none then starts before the one ahead of it, and its day rows are
    // found with a few reads per day instead of one per utterance.
    bool itemsSorted = false;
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
// 32 bytes: a long session's rows are listed all at once when something needs them.
struct TranscriptBrowsingEntry {
    enum class Kind : quint8 { date, transcript, interim, bottom };
    Kind kind = Kind::bottom;
    // Where a transcript row's utterance stood in the input list when the row was built: a hint
    // the model checks against the id before using it. No part of the row's identity.
    int itemIndex = -1;
    QDate day;  // date rows
    QUuid id;   // transcript and interim rows

    static TranscriptBrowsingEntry date(QDate day) { return {Kind::date, -1, day, {}}; }
    static TranscriptBrowsingEntry transcript(const QUuid &id, int itemIndex = -1)
    {
        return {Kind::transcript, itemIndex, {}, id};
    }
    static TranscriptBrowsingEntry interim(const QUuid &id) { return {Kind::interim, -1, {}, id}; }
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

// The rows of a list of utterances described without listing them: the utterances in order, the
// days that start before some of them (a live session's day rows) and the rows after the
// utterances. A row is found from the days alone, so a long session takes no memory per row until
// its rows are listed.
struct TranscriptCompactRows {
    struct DayStart {
        int itemIndex; // the day row stands right before this utterance
        QDate day;
        bool operator==(const DayStart &other) const { return itemIndex == other.itemIndex && day == other.day; }
    };
    // The utterances are read in the list at `source` (the model's own, or the owner's read in
    // place), else in `items` (the list that rows still shown were built from, while a new list
    // replaces it): the first `itemCount` of them.
    const QList<TranscriptItem> *source = nullptr;
    QList<TranscriptItem> items;
    qsizetype itemCount = 0;
    // While the removal of an utterance is announced: its id and its position in the rows still
    // shown (the list no longer holds it).
    qsizetype goneAt = -1;
    QUuid goneID;
    QList<DayStart> days; // in the order of their utterances
    QList<TranscriptBrowsingEntry> tail;
    // Descriptions of one version have the same utterance rows (their tails may differ).
    quint64 version = 0;

    const QList<TranscriptItem> &utterances() const { return source ? *source : items; }
    qsizetype confirmedCount() const { return itemCount + days.size(); }
    qsizetype size() const { return confirmedCount() + tail.size(); }
    // The row of the utterance at this position (its id null when a list read in place no longer
    // reaches that far).
    TranscriptBrowsingEntry transcriptAt(qsizetype itemIndex) const;
    TranscriptBrowsingEntry at(qsizetype row) const;
    qsizetype rowOfItem(qsizetype itemIndex) const;
    // The rows of the first `count` utterances only (and the tail), as another version.
    TranscriptCompactRows firstUtterances(qsizetype count, quint64 version) const;
    // The day run (index into `days`) the utterance at this position belongs to, or -1.
    qsizetype dayOfItem(qsizetype itemIndex) const;
    // Whether the utterance rows are the same (the tails may differ).
    bool hasSameUtteranceRows(const TranscriptCompactRows &other) const { return version == other.version; }
    void list(QList<TranscriptBrowsingEntry> &entries, QList<int> *rowOfItem) const;
};

class TranscriptBrowsingModel;

// The model's utterances by id, read in place (the last one listed wins an id listed twice).
class TranscriptItemsByID
{
public:
    explicit TranscriptItemsByID(const TranscriptBrowsingModel &model) : m_model(model) {}
    qsizetype size() const;
    bool contains(const QUuid &id) const;
    TranscriptItem value(const QUuid &id) const;

private:
    const TranscriptBrowsingModel &m_model;
};

// The rows' signatures by utterance id, made when asked for.
class TranscriptSignaturesByID
{
public:
    explicit TranscriptSignaturesByID(const TranscriptBrowsingModel &model) : m_model(model) {}
    bool contains(const QUuid &id) const;
    TranscriptSignature value(const QUuid &id) const;

private:
    const TranscriptBrowsingModel &m_model;
};

// The rows of the browsing table built from the pane's inputs: the utterances (each after a day
// separator where a live session's day changes), then one row per interim text, then the empty
// bottom row. Rows change only through inserts and removals while the session stays the same
// (applyEntryDifference); a reset happens only for another session. Utterances are read in place
// from the input list, found by id through one index; a rebuild keeps the rows of the leading
// utterances that kept their place, id and start (an appended result adds its own row only).
// A list built afresh is described compactly (TranscriptCompactRows) and stays so through the
// usual told changes (results appended at the end, texts corrected in place, one utterance
// removed): its rows are listed only once something needs them (another change of the
// utterances, a row difference beyond the rows after the utterances). Its index is made a slice
// per turn of the event loop once a change may come, or at once after many lookups by id; until
// then a lookup by id searches the list from its end. Main thread.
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
    // The same for inputs carrying a change of the utterances instead of a list: the change is
    // applied to the utterances the rows were built from, and only rows from the first utterance
    // it touches on are rebuilt (the translations only when `translationsChanged`). Returns the
    // ids of the utterances replaced in their places. Only when canApplyItemsChange held.
    QSet<QUuid> rebuildEntries(const TranscriptChange &itemsChange, bool translationsChanged);
    // Whether rows built before can take a change of the utterances for a session of this type
    // (no id listed twice, the same time zone, built once at least).
    bool canApplyItemsChange(VoxlaneSessionType sessionType) const;
    // Announces the change from the rows announced before to the current rows as removals and
    // insertions (a shortest edit script). Returns the removed rows (in the old rows, which go to
    // `removedEntries` when given) and the inserted ones.
    std::pair<QList<int>, QList<int>> applyEntryDifference(QList<TranscriptBrowsingEntry> *removedEntries = nullptr);
    // The same, checking that `oldEntries` are the rows announced before.
    std::pair<QList<int>, QList<int>> applyEntryDifference(const QList<TranscriptBrowsingEntry> &oldEntries);
    void announceReset();
    // A compact change inserting rows of more than this many utterances, or a reset of a longer
    // compact list, announces those of the first ones only; the rest wait for announceMoreRows
    // (0: every row at once). Rows after the utterances follow the rows shown meanwhile.
    void setUtterancesAnnouncedAtOnce(qsizetype count) { m_utterancesAtOnce = count; }
    // Whether inserted rows wait to be announced.
    bool hasRowsToAnnounce() const { return m_hasRowsToAnnounce; }
    // Announces the rows that wait, those of the next utterances only unless `all`. Returns the
    // inserted rows.
    QList<int> announceMoreRows(bool all);

    // The rebuilt rows a change taken on the compact description inserts, [first, end): rows new
    // to the update, waiting to be announced (empty when there are none).
    std::pair<qsizetype, qsizetype> rowsToInsert() const
    {
        return m_compactEdit ? std::pair(m_compactEdit->insertedRow, m_compactEdit->insertedRow + m_compactEdit->insertedCount)
                             : std::pair<qsizetype, qsizetype>(0, 0);
    }
    // The rebuilt rows, listed (a compact list is listed now).
    const QList<TranscriptBrowsingEntry> &entries() const;
    // The rows as announced to views (the entries until the next rebuild is announced), listed.
    const QList<TranscriptBrowsingEntry> &rows() const;
    // Whether the rows are listed rather than described compactly.
    bool listsRows() const { return !m_compactEntries && !m_compactRows; }
    // The number of rebuilt rows and one of them, without listing them.
    qsizetype entryCount() const;
    TranscriptBrowsingEntry entryAt(qsizetype row) const;
    // The first rebuilt row that is this one, or -1.
    qsizetype indexOfEntry(const TranscriptBrowsingEntry &entry) const;
    // Whether the announced rows differ from the rebuilt ones.
    bool rowsDifferFromEntries() const;
    // The announced rows that hold no utterance (day, interim and bottom rows), in order.
    QList<int> nonUtteranceRows() const;
    // The utterances the rows were built from, in display order.
    const QList<TranscriptItem> &items() const { return m_itemsInPlace ? *m_itemsInPlace : m_indexedItems; }
    // Whether the utterances are read in the owner's list (the last change came with it): the
    // list the rows were built from is then no longer at hand once it changes.
    bool readsItemsInPlace() const { return m_itemsInPlace != nullptr; }
    // When `list` is the very list the rows were built from (shared with the model's own): the
    // utterances are read there from now on and the model lets go of its reference, so that the
    // owner's next change of the list copies none of it. Returns whether it is read in place.
    bool readItemsInPlace(const QList<TranscriptItem> &list);
    qsizetype confirmedEntryCount() const { return m_confirmedEntryCount; }
    std::optional<TranscriptBrowsingEntry> entry(int row) const;
    // Whether the rebuilt rows hold this row.
    bool hasEntry(const TranscriptBrowsingEntry &entry) const;
    std::optional<int> row(const QUuid &transcriptID) const;
    // The utterance with this id, or of this transcript row; null when there is none.
    const TranscriptItem *item(const QUuid &transcriptID) const;
    const TranscriptItem *item(const TranscriptBrowsingEntry &entry) const;
    // Whether some id is listed for more than one utterance (the last one listed is shown).
    // Whether hasRepeatedIDs can answer without making the index.
    bool knowsRepeatedIDs() const { return !m_indexPending; }
    bool hasRepeatedIDs() const
    {
        makeIndex();
        return m_hasRepeatedIDs;
    }
    TranscriptItemsByID itemByID() const { return TranscriptItemsByID(*this); }
    const QHash<QUuid, RealtimeTranscriptTranslation> &translationByTranscriptID() const
    {
        return m_translationByTranscriptID;
    }
    const QHash<QUuid, TranscriptBrowsingInterimItem> &interimByID() const { return m_interimByID; }
    TranscriptSignaturesByID transcriptSignatures() const { return TranscriptSignaturesByID(*this); }
    TranscriptSignature signature(const TranscriptItem &item) const;
    const QHash<QUuid, TranscriptBrowsingInterimItem> &interimSignatures() const { return m_interimByID; }
    // The time zone the day separators were computed in (none before the first full rebuild).
    const std::optional<QByteArray> &confirmedTimeZone() const { return m_confirmedTimeZone; }
    bool usesSourceStyle(const TranscriptItem &item, const std::optional<RealtimeTranscriptTranslation> &translation) const;
    static bool usesSourceStyle(const TranscriptBrowsingInputs &inputs, const TranscriptItem &item, bool hasTranslation);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // The shortest edit script between two lists: the removed rows (in the old list) and the
    // inserted rows (in the new one). The first `knownPrefix` rows are taken as equal unread.
    static std::pair<QList<int>, QList<int>> entryDifference(const QList<TranscriptBrowsingEntry> &from,
                                                            const QList<TranscriptBrowsingEntry> &to,
                                                            qsizetype knownPrefix = 0);

private:
    friend class TranscriptItemsByID;
    // Lookups by id (and changes) a compact list answers by searching before it makes its index.
    static constexpr int kSearchesBeforeIndex = 8;
    // Lists compact rows (and makes the index) so that the code that changes rows can run.
    void listRows() const;
    // Makes the index of a list built compactly.
    void makeIndex() const;
    // The position of the last utterance with this id.
    std::optional<qsizetype> itemIndex(const QUuid &transcriptID) const;
    // Describes the rows of the utterances of m_indexedItems (or of the owner's list read in
    // place, when set) compactly.
    void buildCompactRows();
    // Indexes the utterances up to this position (the index holds those before m_indexedUpTo).
    void indexUpTo(qsizetype end) const;
    // Makes the index of a compact list a slice per turn of the event loop, once something needs it.
    void scheduleIndex() const;
    // Takes a change of the utterances while the rows are described compactly, when it appends
    // at the end, replaces utterances in their places and days, or removes one utterance: the
    // description follows and the rows to remove and insert are kept for the announcement.
    // Returns the ids replaced in place; nothing when the change needs the rows listed.
    std::optional<QSet<QUuid>> applyCompactChange(const TranscriptChange &change);
    // Takes a new list that starts with every utterance of the rows shown (ids and starts as they
    // were) on the compact description: the list is described afresh and the rows of the
    // utterances after them are kept for the announcement as inserted, listing no row. Whether
    // the list was such.
    bool extendCompactRows(const QList<TranscriptItem> &items);
    // The same change when the rows before it cannot be listed any more (read in place from a
    // list that has changed): every utterance row is announced as removed and inserted again.
    QSet<QUuid> replaceCompactRows(const QList<TranscriptItem> &after);
    // Announces the rows removed and inserted by a compact change (the inserted ones of the first
    // m_utterancesAtOnce utterances only, when there are more).
    void announceCompactEdit(QList<int> &removed, QList<int> &inserted, QList<TranscriptBrowsingEntry> *removedEntries);
    // Makes the rows shown those of the first `count` rebuilt utterances, announcing their rows
    // inserted after the utterance rows shown; the rebuilt ones whole at the end.
    void insertUtteranceRowsUpTo(qsizetype count, QList<int> &inserted);
    // Rebuilds the utterance rows and the index, keeping what the leading unchanged utterances had.
    void rebuildTranscriptEntries();
    // Rebuilds the rows of the utterances of m_indexedItems from position `kept` on (the index
    // holds the ids before it only).
    void rebuildTranscriptEntriesFrom(qsizetype kept);
    // Applies a change to m_indexedItems and rebuilds the rows it touches.
    QSet<QUuid> applyItemsChange(const TranscriptChange &change);
    // The same when the inputs bring the list after the change: it is read in place from then on.
    QSet<QUuid> takeItemsChangeInPlace(const TranscriptChange &change, const QList<TranscriptItem> &after);
    void rebuildTranslations();
    // The interim rows and the bottom row after the utterances.
    void rebuildTail();

    TranscriptBrowsingInputs m_inputs;
    double m_textScale = 1.0;
    mutable QList<TranscriptBrowsingEntry> m_entries; // as rebuilt (empty while described compactly)
    mutable QList<TranscriptBrowsingEntry> m_rows;    // as announced to views (equal outside an update)
    // The rebuilt and the announced rows while they are described compactly.
    mutable std::optional<TranscriptCompactRows> m_compactEntries;
    mutable std::optional<TranscriptCompactRows> m_compactRows;
    // Whether the index of a compact list is still to be made, and the searches made meanwhile.
    mutable bool m_indexPending = false;
    mutable int m_searchesWithoutIndex = 0;
    mutable qsizetype m_indexedUpTo = 0;
    mutable bool m_isIndexScheduled = false;
    quint64 m_compactVersion = 0;
    // A compact change not announced yet: the rows it removes (in the rows shown), the
    // description once they are gone, and the rows it then inserts.
    struct CompactEdit {
        quint64 fromVersion = 0;
        qsizetype removedRow = 0;
        qsizetype removedCount = 0;
        TranscriptCompactRows afterRemoval;
        qsizetype insertedRow = 0;
        qsizetype insertedCount = 0;
    };
    mutable std::optional<CompactEdit> m_compactEdit;
    // Whether the rows shown are those of the first rebuilt utterances only, the others waiting to
    // be announced.
    qsizetype m_utterancesAtOnce = 0;
    bool m_hasRowsToAnnounce = false;
    quint64 m_announcingVersion = 0; // the rebuilt rows' version whose first rows are shown
    // Whether the rows shown are the first rows of the rebuilt ones, the rest waiting.
    bool showsFirstRebuiltRows() const;
    // How many leading rows the last rebuild left as they were (the difference starts there).
    qsizetype m_unchangedRows = 0;
    qsizetype m_confirmedEntryCount = 0;
    std::optional<QByteArray> m_confirmedTimeZone;
    // The utterance rows were built from this list (shared with the inputs, never copied), or
    // from the owner's list read in place (then this one is empty).
    QList<TranscriptItem> m_indexedItems;
    const QList<TranscriptItem> *m_itemsInPlace = nullptr;
    bool m_indexedAsLive = false;
    mutable QHash<QUuid, int> m_itemIndexByID; // the last position of each id in m_indexedItems
    mutable QList<int> m_rowOfItem;             // per position in m_indexedItems, its row (listed rows)
    mutable bool m_hasRepeatedIDs = false;
    QHash<QUuid, RealtimeTranscriptTranslation> m_translationByTranscriptID;
    QHash<QUuid, TranscriptBrowsingInterimItem> m_interimByID;
};

} // namespace voxlane
