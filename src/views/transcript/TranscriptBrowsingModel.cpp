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
    m_interimByID.clear();
    for (const TranscriptBrowsingInterimItem &interim : m_inputs.interimItems)
        m_interimByID.insert(interim.id, interim);
    if (translationsChanged)
        rebuildTranslations();
    // A compact description takes the usual changes as they are; the rows are listed for others,
    // unless what they were built from is gone (a list read in place that has changed since).
    std::optional<QSet<QUuid>> replaced;
    if (m_compactEntries) {
        replaced = applyCompactChange(itemsChange);
        if (!replaced && m_itemsInPlace && m_compactEntries->source == m_itemsInPlace && m_inputs.itemsInPlace
            && m_compactRows && m_compactRows->hasSameUtteranceRows(*m_compactEntries) && m_compactRows->goneAt < 0)
            replaced = replaceCompactRows(*m_inputs.itemsInPlace);
    }
    if (!replaced) {
        listRows();
        // An id listed twice comes to light only now: the whole list is then built again.
        if (m_hasRepeatedIDs && m_inputs.itemsInPlace) {
            m_itemIndexByID.clear();
            m_hasRepeatedIDs = false;
            m_itemsInPlace = m_inputs.itemsInPlace;
            m_indexedItems = QList<TranscriptItem>();
            rebuildTranscriptEntriesFrom(0);
            replaced.emplace();
        } else {
            replaced = m_inputs.itemsInPlace ? takeItemsChangeInPlace(itemsChange, *m_inputs.itemsInPlace)
                                             : applyItemsChange(itemsChange);
        }
    }
    rebuildTail();
    return *replaced;
}

bool TranscriptBrowsingModel::readItemsInPlace(const QList<TranscriptItem> &list)
{
    if (m_itemsInPlace == &list)
        return true;
    if (m_itemsInPlace || list.isEmpty() || !list.isSharedWith(m_indexedItems))
        return false;
    // The descriptions that read the model's own list read the owner's from now on: the same
    // utterances at the same places.
    for (TranscriptCompactRows *rows : {m_compactEntries ? &*m_compactEntries : nullptr,
                                        m_compactRows ? &*m_compactRows : nullptr,
                                        m_compactEdit ? &m_compactEdit->afterRemoval : nullptr}) {
        if (rows && rows->source == &m_indexedItems)
            rows->source = &list;
    }
    m_itemsInPlace = &list;
    m_indexedItems = QList<TranscriptItem>();
    m_inputs.items = QList<TranscriptItem>();
    return true;
}

bool TranscriptBrowsingModel::canApplyItemsChange(VoxlaneSessionType sessionType) const
{
    // Answered without the index of a compact list, which is made meanwhile a slice at a time (a
    // change that comes first looks its ids up by searching).
    scheduleIndex();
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
    // Rows shown that read the model's own list keep reading the list they were built from.
    if (m_compactRows && m_compactRows->source == &m_indexedItems) {
        m_compactRows->items = m_indexedItems;
        m_compactRows->source = nullptr;
    }
    if (m_compactEntries && !wasInPlace && sameCalendar && items.constData() == m_indexedItems.constData()
        && items.size() == m_indexedItems.size()) {
        // The very list described already: its rows stay as they are.
        m_indexedItems = items;
        m_unchangedRows = std::min(m_unchangedRows, m_confirmedEntryCount);
        return;
    }
    if (m_compactEntries && !wasInPlace && sameCalendar && extendCompactRows(items))
        return;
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
    // An utterance whose row waits to be announced has none yet.
    if (m_hasRowsToAnnounce && m_compactRows && *found >= m_compactRows->itemCount)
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
