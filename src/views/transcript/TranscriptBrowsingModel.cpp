#include "TranscriptBrowsingModel.h"

#include "TranscriptTimeFormats.h"

#include "model/SessionOperations.h"
#include "model/TranscriptLines.h"

#include <QTimeZone>

namespace voxlane {

static_assert(sizeof(TranscriptBrowsingEntry) == 32);

size_t qHash(const TranscriptBrowsingEntry &entry, size_t seed)
{
    return qHashMulti(seed, int(entry.kind), entry.day.toJulianDay(), entry.id);
}

TranscriptBrowsingEntry TranscriptCompactRows::at(qsizetype row) const
{
    const qsizetype confirmed = confirmedCount();
    if (row >= confirmed)
        return tail.at(row - confirmed);
    // The days whose rows come at or before this row (day k stands in row itemIndex + k).
    qsizetype low = 0;
    qsizetype high = days.size();
    while (low < high) {
        const qsizetype middle = (low + high) / 2;
        if (days[middle].itemIndex + middle <= row)
            low = middle + 1;
        else
            high = middle;
    }
    if (low > 0 && days[low - 1].itemIndex + (low - 1) == row)
        return TranscriptBrowsingEntry::date(days[low - 1].day);
    const qsizetype index = row - low;
    return TranscriptBrowsingEntry::transcript(items[index].id, int(index));
}

qsizetype TranscriptCompactRows::rowOfItem(qsizetype itemIndex) const
{
    const auto after = std::upper_bound(days.cbegin(), days.cend(), itemIndex,
                                        [](qsizetype index, const DayStart &day) { return index < day.itemIndex; });
    return itemIndex + (after - days.cbegin());
}

void TranscriptCompactRows::list(QList<TranscriptBrowsingEntry> &entries, QList<int> *rowOfItem) const
{
    entries.clear();
    entries.reserve(size());
    if (rowOfItem) {
        rowOfItem->clear();
        rowOfItem->reserve(items.size());
    }
    qsizetype day = 0;
    for (qsizetype index = 0; index < items.size(); ++index) {
        if (day < days.size() && days[day].itemIndex == index)
            entries.append(TranscriptBrowsingEntry::date(days[day++].day));
        if (rowOfItem)
            rowOfItem->append(int(entries.size()));
        entries.append(TranscriptBrowsingEntry::transcript(items[index].id, int(index)));
    }
    entries.append(tail);
}

TranscriptBrowsingModel::TranscriptBrowsingModel(QObject *parent) : QAbstractListModel(parent)
{
    m_entries.append(TranscriptBrowsingEntry::bottom());
    m_rows = m_entries;
}

bool TranscriptBrowsingModel::usesSourceStyle(const TranscriptBrowsingInputs &inputs, const TranscriptItem &item,
                                              bool hasTranslation)
{
    return !item.translationSource && inputs.showsRealtimeTranslations && !hasTranslation
           && inputs.realtimeTranslationSourceStyleTranscriptIDs.contains(item.id);
}

bool TranscriptBrowsingModel::usesSourceStyle(const TranscriptItem &item,
                                              const std::optional<RealtimeTranscriptTranslation> &translation) const
{
    return usesSourceStyle(m_inputs, item, translation.has_value());
}

TranscriptSignature TranscriptBrowsingModel::signature(const TranscriptItem &item) const
{
    std::optional<RealtimeTranscriptTranslation> translation;
    const auto found = m_translationByTranscriptID.constFind(item.id);
    if (found != m_translationByTranscriptID.cend())
        translation = *found;
    const bool sourceStyle = usesSourceStyle(item, translation);
    return TranscriptSignature{item, std::move(translation), sourceStyle};
}

qsizetype TranscriptItemsByID::size() const
{
    m_model.makeIndex();
    return m_model.m_itemIndexByID.size();
}

bool TranscriptItemsByID::contains(const QUuid &id) const
{
    return m_model.item(id) != nullptr;
}

TranscriptItem TranscriptItemsByID::value(const QUuid &id) const
{
    const TranscriptItem *item = m_model.item(id);
    return item ? *item : TranscriptItem();
}

bool TranscriptSignaturesByID::contains(const QUuid &id) const
{
    return m_model.item(id) != nullptr;
}

TranscriptSignature TranscriptSignaturesByID::value(const QUuid &id) const
{
    const TranscriptItem *item = m_model.item(id);
    return item ? m_model.signature(*item) : TranscriptSignature();
}

namespace {

// Lookups by id a compact list answers by searching before it makes its index.
constexpr int kSearchesBeforeIndex = 8;

} // namespace

void TranscriptBrowsingModel::makeIndex() const
{
    if (!m_indexPending)
        return;
    m_indexPending = false;
    const QList<TranscriptItem> &items = this->items();
    m_itemIndexByID.clear();
    m_itemIndexByID.reserve(items.size());
    m_hasRepeatedIDs = false;
    for (qsizetype index = 0; index < items.size(); ++index) {
        const qsizetype known = m_itemIndexByID.size();
        m_itemIndexByID.insert(items[index].id, int(index));
        if (m_itemIndexByID.size() == known)
            m_hasRepeatedIDs = true;
    }
    // The rows of an id listed twice show its last utterance from now on (they showed their own).
    if (m_hasRepeatedIDs && m_compactRows && m_compactEntries && m_compactRows->hasSameUtteranceRows(*m_compactEntries)
        && rowCount() > 0) {
        auto *self = const_cast<TranscriptBrowsingModel *>(this);
        emit self->dataChanged(self->index(0), self->index(rowCount() - 1));
    }
}

std::optional<qsizetype> TranscriptBrowsingModel::itemIndex(const QUuid &transcriptID) const
{
    if (m_indexPending && ++m_searchesWithoutIndex <= kSearchesBeforeIndex) {
        // The last utterance listed with the id, as the index holds it.
        const QList<TranscriptItem> &items = this->items();
        for (qsizetype index = items.size() - 1; index >= 0; --index) {
            if (items[index].id == transcriptID)
                return index;
        }
        return std::nullopt;
    }
    makeIndex();
    const auto found = m_itemIndexByID.constFind(transcriptID);
    return found == m_itemIndexByID.cend() ? std::nullopt : std::optional<qsizetype>(*found);
}

const TranscriptItem *TranscriptBrowsingModel::item(const QUuid &transcriptID) const
{
    const std::optional<qsizetype> found = itemIndex(transcriptID);
    if (!found)
        return nullptr;
    // A list read in place may have changed since the rows were built (until the owner tells).
    const QList<TranscriptItem> &items = this->items();
    return *found < items.size() && items[*found].id == transcriptID ? &items[*found] : nullptr;
}

const TranscriptItem *TranscriptBrowsingModel::item(const TranscriptBrowsingEntry &entry) const
{
    if (entry.kind != TranscriptBrowsingEntry::Kind::transcript)
        return nullptr;
    // The row's own position while it is right; an id listed twice always goes through the index
    // (its last utterance is the one shown).
    const QList<TranscriptItem> &items = this->items();
    if (!m_hasRepeatedIDs && entry.itemIndex >= 0 && entry.itemIndex < items.size() && items[entry.itemIndex].id == entry.id)
        return &items[entry.itemIndex];
    return item(entry.id);
}

void TranscriptBrowsingModel::rebuildEntries(bool interimOnly)
{
    m_interimByID.clear();
    for (const TranscriptBrowsingInterimItem &interim : m_inputs.interimItems)
        m_interimByID.insert(interim.id, interim);

    if (!interimOnly) {
        rebuildTranslations();
        rebuildTranscriptEntries();
    } else {
        m_unchangedRows = std::min(m_unchangedRows, m_confirmedEntryCount);
    }
    rebuildTail();
}

QSet<QUuid> TranscriptBrowsingModel::rebuildEntries(const TranscriptChange &itemsChange, bool translationsChanged)
{
    Q_ASSERT(canApplyItemsChange(m_inputs.sessionType) && !itemsChange.isWhole);
    listRows();
    m_interimByID.clear();
    for (const TranscriptBrowsingInterimItem &interim : m_inputs.interimItems)
        m_interimByID.insert(interim.id, interim);
    if (translationsChanged)
        rebuildTranslations();
    const QSet<QUuid> replaced = m_inputs.itemsInPlace ? takeItemsChangeInPlace(itemsChange, *m_inputs.itemsInPlace)
                                                       : applyItemsChange(itemsChange);
    rebuildTail();
    return replaced;
}

bool TranscriptBrowsingModel::canApplyItemsChange(VoxlaneSessionType sessionType) const
{
    makeIndex();
    return m_confirmedTimeZone && !m_hasRepeatedIDs && m_inputs.sessionType == sessionType
           && m_indexedAsLive == (sessionType == VoxlaneSessionType::live)
           && *m_confirmedTimeZone == QTimeZone::systemTimeZoneId();
}

void TranscriptBrowsingModel::rebuildTranslations()
{
    m_translationByTranscriptID.clear();
    if (!m_inputs.showsRealtimeTranslations)
        return;
    // Per utterance the earliest translation wins; at equal times the first listed.
    for (const RealtimeTranscriptTranslation &translation : m_inputs.realtimeTranslations) {
        if (translation.isPassThrough)
            continue;
        const auto found = m_translationByTranscriptID.find(translation.sourceTranscriptID);
        if (found == m_translationByTranscriptID.end())
            m_translationByTranscriptID.insert(translation.sourceTranscriptID, translation);
        else if (found->createdAt > translation.createdAt)
            *found = translation;
    }
}

void TranscriptBrowsingModel::rebuildTail()
{
    QList<TranscriptBrowsingEntry> tail;
    tail.reserve(m_inputs.interimItems.size() + 1);
    for (const TranscriptBrowsingInterimItem &interim : m_inputs.interimItems)
        tail.append(TranscriptBrowsingEntry::interim(interim.id));
    tail.append(TranscriptBrowsingEntry::bottom());
    if (m_compactEntries) {
        if (m_compactEntries->tail != tail)
            m_compactEntries->tail = tail;
        return;
    }
    const qsizetype tailLength = m_entries.size() - m_confirmedEntryCount;
    const bool sameTail = tailLength == tail.size()
                          && std::equal(tail.cbegin(), tail.cend(), m_entries.cbegin() + m_confirmedEntryCount);
    if (!sameTail) {
        m_entries.resize(m_confirmedEntryCount);
        m_entries.append(tail);
    }
}

void TranscriptBrowsingModel::rebuildTranscriptEntries()
{
    const QList<TranscriptItem> &items = m_inputs.items;
    const QByteArray zoneID = QTimeZone::systemTimeZoneId();
    const bool isLive = m_inputs.sessionType == VoxlaneSessionType::live;
    // A row depends on its utterance's id and, in a live session, on the local day the utterance
    // starts on: the rows of the leading utterances whose id and start stayed are kept.
    qsizetype kept = 0;
    // Rows built from a list read in place are all rebuilt: what they were built from is gone.
    const bool wasInPlace = m_itemsInPlace != nullptr;
    m_itemsInPlace = nullptr;
    const bool sameCalendar = m_confirmedTimeZone == zoneID && m_indexedAsLive == isLive;
    if (m_compactEntries && sameCalendar && items.constData() == m_indexedItems.constData()
        && items.size() == m_indexedItems.size()) {
        // The very list described already: its rows stay as they are.
        m_indexedItems = items;
        m_unchangedRows = std::min(m_unchangedRows, m_confirmedEntryCount);
        return;
    }
    if (m_compactEntries) {
        // Rows kept from a compact list are listed first; a list that keeps none is described afresh.
        const bool keepsSome = !items.isEmpty() && !m_indexedItems.isEmpty() && sameCalendar
                               && items.first().id == m_indexedItems.first().id;
        if (!keepsSome) {
            m_indexedItems = items;
            buildCompactRows();
            return;
        }
        listRows();
    }
    if (!wasInPlace && !m_hasRepeatedIDs && sameCalendar) {
        const qsizetype common = std::min(items.size(), m_indexedItems.size());
        const TranscriptItem *before = m_indexedItems.constData();
        const TranscriptItem *after = items.constData();
        if (before == after) {
            kept = common;
        } else {
            while (kept < common && before[kept].id == after[kept].id
                   && (!isLive
                       || (before[kept].startMilliseconds == after[kept].startMilliseconds
                           && before[kept].recognitionStartedAt == after[kept].recognitionStartedAt)))
                ++kept;
        }
    }
    if (kept == 0) {
        m_itemIndexByID.clear();
        m_hasRepeatedIDs = false;
        m_indexedItems = items;
        buildCompactRows();
        return;
    }
    for (qsizetype i = kept; i < m_indexedItems.size(); ++i)
        m_itemIndexByID.remove(m_indexedItems.at(i).id);
    m_indexedItems = items;
    rebuildTranscriptEntriesFrom(kept);
}

void TranscriptBrowsingModel::buildCompactRows()
{
    const QList<TranscriptItem> &items = m_indexedItems;
    const bool isLive = m_inputs.sessionType == VoxlaneSessionType::live;
    TranscriptCompactRows rows;
    rows.items = items;
    if (isLive) {
        // The local day of each moment, asking the time zone once per day met rather than once per
        // utterance (the system's zone lookups are slow).
        const QTimeZone zone = QTimeZone::systemTimeZone();
        qint64 dayStart = 1;
        qint64 dayEnd = 0;
        std::optional<QDate> previousDay;
        QDate day;
        for (qsizetype index = 0; index < items.size(); ++index) {
            const TranscriptItem &item = items[index];
            const qint64 moment = item.recognitionStartedAt.toMSecsSinceEpoch() + item.startMilliseconds;
            if (moment < dayStart || moment >= dayEnd) {
                day = QDateTime::fromMSecsSinceEpoch(moment, zone).date();
                dayStart = day.startOfDay(zone).toMSecsSinceEpoch();
                dayEnd = day.addDays(1).startOfDay(zone).toMSecsSinceEpoch();
            }
            if (day != previousDay) {
                rows.days.append({int(index), day});
                previousDay = day;
            }
        }
    }
    if (m_compactEntries)
        rows.tail = m_compactEntries->tail;
    else
        rows.tail = m_entries.mid(m_confirmedEntryCount);
    // Nothing per row stays from the rows before: the index is made when first needed.
    m_entries = QList<TranscriptBrowsingEntry>();
    m_rowOfItem = QList<int>();
    m_itemIndexByID = QHash<QUuid, int>();
    m_hasRepeatedIDs = false;
    m_indexPending = true;
    m_searchesWithoutIndex = 0;
    m_unchangedRows = 0;
    m_indexedAsLive = isLive;
    m_confirmedTimeZone = QTimeZone::systemTimeZoneId();
    m_confirmedEntryCount = rows.confirmedCount();
    m_compactEntries = std::move(rows);
}

void TranscriptBrowsingModel::listRows() const
{
    makeIndex();
    if (m_compactRows) {
        if (m_compactEntries && m_compactRows->hasSameUtteranceRows(*m_compactEntries)
            && m_compactRows->tail == m_compactEntries->tail) {
            m_compactEntries->list(m_entries, &m_rowOfItem);
            m_compactEntries.reset();
            m_rows = m_entries;
        } else {
            m_compactRows->list(m_rows, nullptr);
        }
        m_compactRows.reset();
    }
    if (m_compactEntries) {
        m_compactEntries->list(m_entries, &m_rowOfItem);
        m_compactEntries.reset();
    }
}

const QList<TranscriptBrowsingEntry> &TranscriptBrowsingModel::entries() const
{
    listRows();
    return m_entries;
}

const QList<TranscriptBrowsingEntry> &TranscriptBrowsingModel::rows() const
{
    listRows();
    return m_rows;
}

qsizetype TranscriptBrowsingModel::entryCount() const
{
    return m_compactEntries ? m_compactEntries->size() : m_entries.size();
}

TranscriptBrowsingEntry TranscriptBrowsingModel::entryAt(qsizetype row) const
{
    return m_compactEntries ? m_compactEntries->at(row) : m_entries.at(row);
}

qsizetype TranscriptBrowsingModel::indexOfEntry(const TranscriptBrowsingEntry &entry) const
{
    if (!m_compactEntries)
        return m_entries.indexOf(entry);
    const TranscriptCompactRows &rows = *m_compactEntries;
    switch (entry.kind) {
    case TranscriptBrowsingEntry::Kind::date:
        for (qsizetype day = 0; day < rows.days.size(); ++day) {
            if (rows.days[day].day == entry.day)
                return rows.days[day].itemIndex + day;
        }
        return -1;
    case TranscriptBrowsingEntry::Kind::transcript:
        for (qsizetype index = 0; index < rows.items.size(); ++index) {
            if (rows.items[index].id == entry.id)
                return rows.rowOfItem(index);
        }
        return -1;
    case TranscriptBrowsingEntry::Kind::interim:
    case TranscriptBrowsingEntry::Kind::bottom:
        break;
    }
    const qsizetype found = rows.tail.indexOf(entry);
    return found < 0 ? -1 : rows.confirmedCount() + found;
}

bool TranscriptBrowsingModel::rowsDifferFromEntries() const
{
    if (m_compactRows && m_compactEntries && m_compactRows->hasSameUtteranceRows(*m_compactEntries))
        return m_compactRows->tail != m_compactEntries->tail;
    if (rowCount() != entryCount())
        return true;
    return rows() != entries();
}

QList<int> TranscriptBrowsingModel::nonUtteranceRows() const
{
    QList<int> rows;
    if (m_compactRows) {
        for (qsizetype day = 0; day < m_compactRows->days.size(); ++day)
            rows.append(int(m_compactRows->days[day].itemIndex + day));
        for (qsizetype row = m_compactRows->confirmedCount(); row < m_compactRows->size(); ++row)
            rows.append(int(row));
        return rows;
    }
    for (qsizetype row = 0; row < m_rows.size(); ++row) {
        if (m_rows.at(row).kind != TranscriptBrowsingEntry::Kind::transcript)
            rows.append(int(row));
    }
    return rows;
}

QSet<QUuid> TranscriptBrowsingModel::takeItemsChangeInPlace(const TranscriptChange &change,
                                                            const QList<TranscriptItem> &after)
{
    // The rows before the first utterance that went, was replaced or came stay (the list is in
    // display order, and an utterance that moved makes a whole change, which never comes here).
    const qsizetype before = m_rowOfItem.size();
    qsizetype first = before;
    qsizetype removed = 0;
    QSet<QUuid> replaced;
    for (const QUuid &id : change.removed) {
        const auto found = m_itemIndexByID.constFind(id);
        if (found != m_itemIndexByID.cend()) {
            first = std::min<qsizetype>(first, *found);
            ++removed;
        }
    }
    for (const TranscriptItem &item : change.replaced) {
        const auto found = m_itemIndexByID.constFind(item.id);
        if (found != m_itemIndexByID.cend() && !change.removed.contains(item.id)) {
            first = std::min<qsizetype>(first, *found);
            replaced.insert(item.id);
        }
    }
    // Anything else than the list before with the change, the appended utterances last (an id
    // appended again, say), rebuilds every row.
    const qsizetype kept = before - removed;
    bool expected = after.size() == kept + change.appended.size();
    for (qsizetype k = 0; expected && k < change.appended.size(); ++k)
        expected = after.at(kept + k).id == change.appended.at(k).id;
    if (!expected)
        first = 0;
    for (qsizetype i = first; i < before; ++i)
        m_itemIndexByID.remove(entries().at(m_rowOfItem.at(i)).id);
    if (first == 0) {
        m_itemIndexByID.clear();
        m_hasRepeatedIDs = false;
    }
    m_itemsInPlace = &after;
    m_indexedItems = QList<TranscriptItem>();
    rebuildTranscriptEntriesFrom(first);
    return replaced;
}

QSet<QUuid> TranscriptBrowsingModel::applyItemsChange(const TranscriptChange &change)
{
    QList<TranscriptItem> &items = m_indexedItems;
    const VoxlaneSessionType type = m_inputs.sessionType;
    const auto precedes = [type](const TranscriptItem &a, const TranscriptItem &b) {
        return isDisplayedBefore(a, b, type);
    };
    // The first position whose utterance goes, moves or comes: the rows before it stay.
    qsizetype first = items.size();
    QSet<QUuid> replaced;
    QSet<QUuid> dropped;
    QList<TranscriptItem> added;
    for (const TranscriptItem &item : change.replaced) {
        const auto found = m_itemIndexByID.constFind(item.id);
        if (found == m_itemIndexByID.cend() || change.removed.contains(item.id))
            continue;
        if (keepsDisplayPlace(items.at(*found), item)) {
            items[*found] = item;
            replaced.insert(item.id);
        } else {
            dropped.insert(item.id);
            added.append(item);
        }
    }
    for (const QUuid &id : change.removed) {
        if (m_itemIndexByID.contains(id))
            dropped.insert(id);
    }
    for (const TranscriptItem &item : change.appended) {
        // An id shown already is shown once, as its newest item.
        if (m_itemIndexByID.contains(item.id) && !dropped.contains(item.id))
            dropped.insert(item.id);
        added.append(item);
    }
    for (const QUuid &id : std::as_const(dropped))
        first = std::min<qsizetype>(first, m_itemIndexByID.value(id));
    // An added utterance lands after every utterance it does not come before (as in the stable
    // sort of the whole list, where it is the last).
    for (const TranscriptItem &item : std::as_const(added))
        first = std::min<qsizetype>(first, std::upper_bound(items.cbegin(), items.cend(), item, precedes) - items.cbegin());

    QList<TranscriptItem> tail;
    tail.reserve(items.size() - first + added.size());
    for (qsizetype i = first; i < items.size(); ++i) {
        m_itemIndexByID.remove(items.at(i).id);
        if (!dropped.contains(items.at(i).id))
            tail.append(items.at(i));
    }
    for (const TranscriptItem &item : std::as_const(added))
        tail.insert(std::upper_bound(tail.cbegin(), tail.cend(), item, precedes) - tail.cbegin(), item);
    items.resize(first);
    items.append(tail);
    rebuildTranscriptEntriesFrom(first);
    return replaced;
}

void TranscriptBrowsingModel::rebuildTranscriptEntriesFrom(qsizetype kept)
{
    const QList<TranscriptItem> &items = this->items();
    const QByteArray zoneID = QTimeZone::systemTimeZoneId();
    const bool isLive = m_inputs.sessionType == VoxlaneSessionType::live;
    // Room is made once for a whole list; rows added to a kept list grow it as appends do (an
    // exact reserve per added row would copy the list every time).
    const qsizetype keptRows = kept == 0 ? 0 : m_rowOfItem[kept - 1] + 1;
    m_rowOfItem.resize(kept);
    if (kept == 0) {
        m_itemIndexByID.reserve(items.size());
        m_rowOfItem.reserve(items.size());
        m_entries.reserve(items.size() + m_inputs.interimItems.size() + 2);
    }
    m_entries.resize(keptRows);
    m_unchangedRows = std::min(m_unchangedRows, keptRows);
    m_indexedAsLive = isLive;
    m_confirmedTimeZone = zoneID;
    std::optional<QDate> previousDay;
    if (isLive) {
        for (qsizetype row = keptRows - 1; row >= 0 && !previousDay; --row) {
            if (m_entries.at(row).kind == TranscriptBrowsingEntry::Kind::date)
                previousDay = m_entries.at(row).day;
        }
    }
    // The local day of each moment, asking the time zone once per day met rather than once per
    // utterance (the system's zone lookups are slow).
    const QTimeZone zone = QTimeZone::systemTimeZone();
    qint64 dayStart = 1;
    qint64 dayEnd = 0;
    QDate cachedDay;
    const auto localDay = [&](qint64 moment) {
        if (moment < dayStart || moment >= dayEnd) {
            cachedDay = QDateTime::fromMSecsSinceEpoch(moment, zone).date();
            dayStart = cachedDay.startOfDay(zone).toMSecsSinceEpoch();
            dayEnd = cachedDay.addDays(1).startOfDay(zone).toMSecsSinceEpoch();
        }
        return cachedDay;
    };
    for (qsizetype index = kept; index < items.size(); ++index) {
        const TranscriptItem &item = items[index];
        if (isLive) {
            const QDate day = localDay(item.recognitionStartedAt.toMSecsSinceEpoch() + item.startMilliseconds);
            if (day != previousDay) {
                m_entries.append(TranscriptBrowsingEntry::date(day));
                previousDay = day;
            }
        }
        const qsizetype known = m_itemIndexByID.size();
        m_itemIndexByID.insert(item.id, int(index));
        if (m_itemIndexByID.size() == known)
            m_hasRepeatedIDs = true;
        m_rowOfItem.append(int(m_entries.size()));
        m_entries.append(TranscriptBrowsingEntry::transcript(item.id, int(index)));
    }
    m_confirmedEntryCount = m_entries.size();
}

std::pair<QList<int>, QList<int>> TranscriptBrowsingModel::entryDifference(const QList<TranscriptBrowsingEntry> &from,
                                                                          const QList<TranscriptBrowsingEntry> &to,
                                                                          qsizetype knownPrefix)
{
    QList<int> removed;
    QList<int> inserted;
    // The common ends first; the edit script of the middle by Myers' algorithm.
    qsizetype prefix = std::clamp<qsizetype>(knownPrefix, 0, std::min(from.size(), to.size()));
    while (prefix < from.size() && prefix < to.size() && from[prefix] == to[prefix])
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < from.size() - prefix && suffix < to.size() - prefix
           && from[from.size() - 1 - suffix] == to[to.size() - 1 - suffix])
        ++suffix;
    const int n = int(from.size() - prefix - suffix);
    const int m = int(to.size() - prefix - suffix);
    const auto a = [&](int i) -> const TranscriptBrowsingEntry & { return from[prefix + i]; };
    const auto b = [&](int j) -> const TranscriptBrowsingEntry & { return to[prefix + j]; };
    const auto everything = [&] {
        for (int i = 0; i < n; ++i)
            removed.append(int(prefix) + i);
        for (int j = 0; j < m; ++j)
            inserted.append(int(prefix) + j);
    };
    if (n == 0 || m == 0) {
        everything();
        return {removed, inserted};
    }
    // A very different middle (a new calendar) is replaced as a whole.
    const int maxD = std::min(n + m, 2000);
    const int offset = maxD + 1;
    std::vector<int> v(2 * offset + 1, 0);
    std::vector<std::vector<int>> trace;
    int found = -1;
    for (int d = 0; d <= maxD && found < 0; ++d) {
        trace.push_back(v);
        for (int k = -d; k <= d; k += 2) {
            int x = (k == -d || (k != d && v[offset + k - 1] < v[offset + k + 1])) ? v[offset + k + 1]
                                                                                     : v[offset + k - 1] + 1;
            int y = x - k;
            while (x < n && y < m && a(x) == b(y)) {
                ++x;
                ++y;
            }
            v[offset + k] = x;
            if (x >= n && y >= m) {
                found = d;
                break;
            }
        }
    }
    if (found < 0) {
        everything();
        return {removed, inserted};
    }
    int x = n;
    int y = m;
    for (int d = found; d > 0; --d) {
        const std::vector<int> &previous = trace[d];
        const int k = x - y;
        const bool down = k == -d || (k != d && previous[offset + k - 1] < previous[offset + k + 1]);
        const int previousK = down ? k + 1 : k - 1;
        const int previousX = previous[offset + previousK];
        const int previousY = previousX - previousK;
        while (x > previousX && y > previousY) {
            --x;
            --y;
        }
        if (down)
            inserted.prepend(int(prefix) + previousY);
        else
            removed.prepend(int(prefix) + previousX);
        x = previousX;
        y = previousY;
    }
    return {removed, inserted};
}

std::pair<QList<int>, QList<int>> TranscriptBrowsingModel::applyEntryDifference(const QList<TranscriptBrowsingEntry> &oldEntries)
{
    Q_ASSERT(oldEntries == rows());
    (void)oldEntries;
    return applyEntryDifference(nullptr);
}

std::pair<QList<int>, QList<int>> TranscriptBrowsingModel::applyEntryDifference(QList<TranscriptBrowsingEntry> *removedEntries)
{
    if (m_compactRows && m_compactEntries && m_compactRows->hasSameUtteranceRows(*m_compactEntries)) {
        // Only the rows after the utterances can differ: they are compared and changed alone.
        const int base = int(m_compactRows->confirmedCount());
        QList<TranscriptBrowsingEntry> &shown = m_compactRows->tail;
        const QList<TranscriptBrowsingEntry> &tail = m_compactEntries->tail;
        auto [removed, inserted] = entryDifference(shown, tail);
        if (removedEntries) {
            removedEntries->clear();
            for (const int row : std::as_const(removed))
                removedEntries->append(shown.at(row));
        }
        for (qsizetype i = removed.size() - 1; i >= 0; --i) {
            beginRemoveRows({}, base + removed[i], base + removed[i]);
            shown.remove(removed[i]);
            endRemoveRows();
        }
        for (const int row : std::as_const(inserted)) {
            beginInsertRows({}, base + row, base + row);
            shown.insert(row, tail.at(row));
            endInsertRows();
        }
        for (int &row : removed)
            row += base;
        for (int &row : inserted)
            row += base;
        m_unchangedRows = m_compactEntries->size();
        return {removed, inserted};
    }
    listRows();
    const qsizetype prefix = std::min({m_unchangedRows, m_rows.size(), m_entries.size()});
    const auto [removed, inserted] = entryDifference(m_rows, m_entries, prefix);
    if (removedEntries) {
        removedEntries->clear();
        for (const int row : removed)
            removedEntries->append(m_rows.at(row));
    }
    // Removals from the end so that earlier rows keep their numbers, contiguous runs together.
    for (qsizetype i = removed.size() - 1; i >= 0;) {
        const int last = removed[i];
        qsizetype j = i;
        while (j > 0 && removed[j - 1] == removed[j] - 1)
            --j;
        const int first = removed[j];
        beginRemoveRows({}, first, last);
        m_rows.remove(first, last - first + 1);
        endRemoveRows();
        i = j - 1;
    }
    // Insertions in order: each row's number is its final one.
    for (qsizetype i = 0; i < inserted.size();) {
        const int first = inserted[i];
        qsizetype j = i;
        while (j + 1 < inserted.size() && inserted[j + 1] == inserted[j] + 1)
            ++j;
        const int last = inserted[j];
        beginInsertRows({}, first, last);
        for (int row = first; row <= last; ++row)
            m_rows.insert(row, m_entries[row]);
        endInsertRows();
        i = j + 1;
    }
    Q_ASSERT(m_rows == m_entries);
    // The kept rows take their utterances' new positions (in place: the two lists stay unshared,
    // so that the next rebuild changes its own rows without copying them all).
    for (qsizetype row = prefix; row < m_rows.size(); ++row) {
        if (m_rows.at(row).itemIndex != m_entries.at(row).itemIndex)
            m_rows[row].itemIndex = m_entries.at(row).itemIndex;
    }
    m_unchangedRows = m_entries.size();
    return {removed, inserted};
}

void TranscriptBrowsingModel::announceReset()
{
    beginResetModel();
    if (m_compactEntries) {
        m_compactRows = m_compactEntries;
        m_rows = QList<TranscriptBrowsingEntry>();
    } else {
        m_compactRows.reset();
        m_rows = m_entries;
    }
    m_unchangedRows = entryCount();
    endResetModel();
}

std::optional<TranscriptBrowsingEntry> TranscriptBrowsingModel::entry(int row) const
{
    if (row < 0 || row >= rowCount())
        return std::nullopt;
    return m_compactRows ? m_compactRows->at(row) : m_rows[row];
}

bool TranscriptBrowsingModel::hasEntry(const TranscriptBrowsingEntry &entry) const
{
    if (entry.kind == TranscriptBrowsingEntry::Kind::transcript) {
        const std::optional<int> row = this->row(entry.id);
        return row && *row < entryCount() && entryAt(*row) == entry;
    }
    if (m_compactEntries) {
        if (entry.kind == TranscriptBrowsingEntry::Kind::date) {
            return std::any_of(m_compactEntries->days.cbegin(), m_compactEntries->days.cend(),
                               [&](const TranscriptCompactRows::DayStart &day) { return day.day == entry.day; });
        }
        return m_compactEntries->tail.contains(entry);
    }
    // Interim rows and the bottom row follow the utterances.
    const auto first = entry.kind == TranscriptBrowsingEntry::Kind::date ? m_entries.cbegin()
                                                                          : m_entries.cbegin() + m_confirmedEntryCount;
    return std::find(first, m_entries.cend(), entry) != m_entries.cend();
}

std::optional<int> TranscriptBrowsingModel::row(const QUuid &transcriptID) const
{
    const std::optional<qsizetype> found = itemIndex(transcriptID);
    if (!found)
        return std::nullopt;
    return int(m_compactEntries ? m_compactEntries->rowOfItem(*found) : m_rowOfItem[*found]);
}

int TranscriptBrowsingModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    return int(m_compactRows ? m_compactRows->size() : m_rows.size());
}

Qt::ItemFlags TranscriptBrowsingModel::flags(const QModelIndex &index) const
{
    // The root is no row.
    if (!index.isValid())
        return Qt::NoItemFlags;
    const std::optional<TranscriptBrowsingEntry> entry = this->entry(index.row());
    if (entry && entry->kind == TranscriptBrowsingEntry::Kind::transcript)
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    return Qt::ItemIsEnabled;
}

QVariant TranscriptBrowsingModel::data(const QModelIndex &index, int role) const
{
    const std::optional<TranscriptBrowsingEntry> entry = this->entry(index.row());
    if (!entry)
        return {};
    if (entry->kind == TranscriptBrowsingEntry::Kind::date) {
        if (role == Qt::AccessibleTextRole)
            return QStringLiteral("日付 ") + formatTranscriptDayShort(entry->day);
        if (role == Qt::DisplayRole)
            return formatTranscriptDay(entry->day);
        return {};
    }
    if (entry->kind == TranscriptBrowsingEntry::Kind::interim) {
        const auto interim = m_interimByID.constFind(entry->id);
        if (interim != m_interimByID.cend() && (role == Qt::DisplayRole || role == Qt::AccessibleTextRole))
            return interim->text;
        return {};
    }
    if (entry->kind != TranscriptBrowsingEntry::Kind::transcript)
        return {};
    const TranscriptItem *item = this->item(*entry);
    if (!item)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: {
        const auto translation = m_translationByTranscriptID.constFind(item->id);
        const QString primary = !item->translationSource && translation != m_translationByTranscriptID.cend()
                                    ? translation->text
                                    : item->displayText();
        return role == Qt::DisplayRole ? primary : QStringLiteral("認識結果: ") + primary;
    }
    case Qt::AccessibleDescriptionRole:
        return m_inputs.selectedTranscriptID == item->id ? QStringLiteral("選択中") : QStringLiteral("未選択");
    case Qt::ToolTipRole:
        return QStringLiteral("クリックで選択、ダブルクリックで停止、Spaceで再生・停止");
    default:
        return {};
    }
}

} // namespace voxlane
