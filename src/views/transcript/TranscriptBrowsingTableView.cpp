/*
 * Keeps a table of utterance, date, interim and bottom rows in step with the inputs handed to it.
 * The constructor fills the model and shows the table at a uniform row height behind an invisible
 * effect. Each later set of inputs goes through update(), which captures the old state, rebuilds
 * the model's entries, finds the rows whose content differs, sizes those and then settles
 * scrolling, selection and focus. Heights are cached per entry and, in a long list, measured only
 * near the viewport. The scroll generation is a counter shared by these paths: delayed scrolls
 * remember its value and give way when it has moved on.
 */
#include "TranscriptBrowsingTableView.h"

#include "TranscriptBrowsingDelegate.h"
#include "TranscriptBrowsingTable.h"

#include <QGraphicsOpacityEffect>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QTimeZone>
#include <QTimer>
#include <QVBoxLayout>

namespace voxlane {

// The model gets its scale, step size, inputs and entries before the table sees it, so the table
// starts with finished rows. Sizing and selection come last, because they need the header sections
// and the selection model that setModel() brings.
TranscriptBrowsingTableView::TranscriptBrowsingTableView(TranscriptBrowsingInputs inputs, QWidget *parent)
    : QWidget(parent), m_model(new TranscriptBrowsingModel(this)), m_table(new TranscriptBrowsingTable),
      m_delegate(new TranscriptBrowsingDelegate(this)), m_hiddenEffect(new QGraphicsOpacityEffect(this)),
      m_scrollAnimation(new QPropertyAnimation(this)), m_spinnerTimer(new QTimer(this))
{
    setObjectName(QStringLiteral("transcriptBrowsingTableView"));
    // Read before the inputs are moved into the model. From here on the flag is the view's own: it
    // takes the inputs' value again only when that value or the session changes.
    m_locallyFollowsLatest = inputs.followsLatest;
    m_appliedTextScale = currentTranscriptTextScale();
    m_model->setTextScale(m_appliedTextScale);
    m_model->setUtterancesAnnouncedAtOnce(utterancesShownPerStep());
    m_model->setInputs(std::move(inputs));
    m_model->rebuildEntries(false);
    m_model->announceReset();
    readItemsInPlace();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_table);
    // The rows are made with the uniform height, so that a long list's rows need no sizing.
    m_uniformRowHeight = singleLineTranscriptRowHeight(m_appliedTextScale);
    m_table->verticalHeader()->setDefaultSectionSize(m_uniformRowHeight);
    m_table->setModel(m_model);
    m_table->setItemDelegate(m_delegate);
    // Invisible until the first layout wide enough to measure the rows.
    m_hiddenEffect->setOpacity(0);
    // The effect doubles as the state of the reveal: as long as the table has one it is hidden,
    // and removing it is what isRevealed() reports.
    m_table->setGraphicsEffect(m_hiddenEffect);

    // The animation drives the scroll bar's value, so every animated step also runs the
    // valueChanged handler below and the rows coming into view are measured on the way.
    m_scrollAnimation->setTargetObject(m_table->verticalScrollBar());
    m_scrollAnimation->setPropertyName("value");
    m_scrollAnimation->setDuration(200);
    m_scrollAnimation->setEasingCurve(QEasingCurve::InOutQuad);

    m_table->onMoveSelection = [this](int offset) {
        // The callback is copied out of the inputs before it is called. A call that leads back
        // into update() replaces those inputs, and the copy keeps the running function alive.
        if (const auto callback = m_model->inputs().onMoveSelection)
            callback(offset);
    };
    m_table->onTogglePlayback = [this] {
        if (const auto callback = m_model->inputs().onTogglePlayback)
            callback();
    };
    m_table->onPrimaryMouseDown = [this](int row) { handlePrimaryMouseDown(row); };
    m_table->onDoubleMouseDown = [this](int row) { handleDoubleMouseDown(row); };
    m_table->onWidthChange = [this] { handleWidthChange(); };
    m_table->onUserScroll = [this](double delta) { userDidScroll(delta); };
    // Pressing the slider has no distance of its own, so it is reported as a user scroll with the
    // fixed delta -1.
    connect(m_table->verticalScrollBar(), &QScrollBar::sliderPressed, this, [this] { userDidScroll(-1); });
    // Fires for the reader's scrolling as well as for scrolling done by code, so rows that still
    // have the uniform height get their real one whichever way they come near the viewport.
    connect(m_table->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        measureAroundViewport();
        scheduleViewportUpdate();
    });
    connect(m_table->verticalScrollBar(), &QScrollBar::rangeChanged, this, &TranscriptBrowsingTableView::scheduleViewportUpdate);

    // A tick every 80 ms turns the spinner by 30 degrees, so a full turn takes 12 ticks, or 960
    // ms. Only the rows after the confirmed entries are repainted, which keeps a tick cheap in a
    // long list.
    m_spinnerTimer->setInterval(80);
    connect(m_spinnerTimer, &QTimer::timeout, this, [this] {
        m_spinnerAngle = (m_spinnerAngle + 30) % 360;
        m_delegate->setSpinnerAngle(m_spinnerAngle);
        for (int row = int(m_model->confirmedEntryCount()); row < m_model->rowCount(); ++row)
            m_table->viewport()->update(m_table->visualRect(m_model->index(row, 0)));
    });
    updateSpinner();
    applyRowHeights(std::nullopt);
    syncSelection();
    if (m_model->hasRowsToAnnounce())
        scheduleMoreRows();
}

// The table is a child widget and is destroyed by the base class, after this class's own members
// are gone. A callback or scroll bar signal arriving in between would use those dead members, so
// all of them are cut here first.
TranscriptBrowsingTableView::~TranscriptBrowsingTableView()
{
    // No callback reaches this object once it goes.
    m_table->onMoveSelection = nullptr;
    m_table->onTogglePlayback = nullptr;
    m_table->onPrimaryMouseDown = nullptr;
    m_table->onDoubleMouseDown = nullptr;
    m_table->onWidthChange = nullptr;
    m_table->onUserScroll = nullptr;
    m_table->verticalScrollBar()->disconnect(this);
}

bool TranscriptBrowsingTableView::isRevealed() const
{
    return m_table->graphicsEffect() == nullptr;
}

// The height the header holds now, which for an utterance row of a long list may still be the
// uniform one and not its measured height.
int TranscriptBrowsingTableView::rowHeightOf(int row) const
{
    return m_table->verticalHeader()->sectionSize(row);
}

// To be asked before inputs with an itemsChange are given to update(), which asserts it. A change
// only makes sense against the list the model already holds, so another session or session type
// needs a full list.
bool TranscriptBrowsingTableView::acceptsItemsChange(const std::optional<QUuid> &sessionID,
                                                     VoxlaneSessionType sessionType) const
{
    const TranscriptBrowsingInputs &now = m_model->inputs();
    return now.sessionID == sessionID && now.sessionType == sessionType && m_model->canApplyItemsChange(sessionType);
}

// The order matters throughout: what describes the old state is copied before setInputs() replaces
// it, the changed rows are found before the table is told of the new rows, and scrolling comes
// after the heights it depends on.
void TranscriptBrowsingTableView::update(TranscriptBrowsingInputs inputs)
{
    const double oldScale = m_appliedTextScale;
    const double newScale = currentTranscriptTextScale();
    m_appliedTextScale = newScale;
    m_model->setTextScale(newScale);
    const std::optional<ViewportAnchor> anchor = captureViewportAnchor();

    // Inputs with a change of the utterances instead of a list leave the model's own list to be
    // changed in place; only a full list is compared with the one before.
    const std::optional<TranscriptChange> itemsChange = std::move(inputs.itemsChange);
    // Moving from an optional leaves it engaged with a moved-from value, so it is emptied here
    // before the inputs go to the model.
    inputs.itemsChange.reset();
    Q_ASSERT(!itemsChange || acceptsItemsChange(inputs.sessionID, inputs.sessionType));
    // Rows built from a list read in place cannot be compared with a whole list: that list is
    // the one read already. They are all taken as changed.
    const bool comparesNothing = !itemsChange && m_model->readsItemsInPlace();
    // With an itemsChange the model's list is not copied: the comparison for that case works from
    // ids and never looks at the old utterances.
    TranscriptBrowsingInputs old = m_model->inputs();
    if (!itemsChange)
        old.items = m_model->items();
    const QHash<QUuid, RealtimeTranscriptTranslation> oldTranslations = m_model->translationByTranscriptID();
    // Not known before the index is made (which a compact list makes on first need only): then
    // taken as repeated, which only makes a full comparison index the old list.
    const bool oldRepeatedIDs = !m_model->knowsRepeatedIDs() || m_model->hasRepeatedIDs();
    const QHash<QUuid, TranscriptBrowsingInterimItem> oldInterim = m_model->interimSignatures();
    m_model->setInputs(std::move(inputs));
    const TranscriptBrowsingInputs &now = m_model->inputs();

    // A new value from the inputs overrides what the reader's scrolling made of the flag. Moving
    // the generation on voids the initial scrolls still waiting for their turn of the event loop.
    if (old.followsLatest != now.followsLatest) {
        m_locallyFollowsLatest = now.followsLatest;
        ++m_scrollGeneration;
        m_isProgrammaticScroll = false;
    }
    const bool sameSession = old.sessionID == now.sessionID && old.sessionType == now.sessionType;
    // Time zones matter to every session type but media: there a changed system zone counts as a
    // change, so the confirmed rows are rebuilt even if the utterances are the same.
    const bool sameCalendar = now.sessionType == VoxlaneSessionType::media
                              || m_model->confirmedTimeZone() == QTimeZone::systemTimeZoneId();
    const bool sameTranslations = old.realtimeTranslations == now.realtimeTranslations
                                  && old.showsRealtimeTranslations == now.showsRealtimeTranslations
                                  && old.realtimeTranslationSourceStyleTranscriptIDs == now.realtimeTranslationSourceStyleTranscriptIDs;
    // An empty itemsChange counts as the same items. After reading in place a full list never
    // does, since there is no separate old list to hold against it.
    const bool sameItems = itemsChange ? itemsChange->isEmpty() : !comparesNothing && old.items == now.items;
    // The cheap path: when only interim texts can differ, the confirmed rows are neither rebuilt
    // nor compared.
    const bool interimOnly = sameSession && sameItems && sameTranslations && sameCalendar;
    // A change of the utterances finds the rows of the ones before all shown: they are what it
    // is compared with. Interim texts change the rows after them and let the steps go on.
    if (!interimOnly && m_model->hasRowsToAnnounce())
        showMoreRows(true);
    std::optional<QSet<QUuid>> replacedIDs;
    if (itemsChange && !interimOnly)
        replacedIDs = m_model->rebuildEntries(*itemsChange, !sameTranslations);
    else
        m_model->rebuildEntries(interimOnly);

    // A new text scale changes heights just as a new width does, so it takes the same path, which
    // drops the cache and sizes every row again.
    if (newScale != oldScale) {
        m_table->viewport()->update();
        handleWidthChange();
    }
    // Rows read in place compare their list with itself: every one is measured again below.
    const QSet<int> changed = replacedIDs ? changedRows(old, oldTranslations, oldInterim, *replacedIDs)
                                          : changedRows(old, oldTranslations, oldRepeatedIDs, oldInterim,
                                                        !interimOnly && !comparesNothing);
    bool entriesChanged = false;

    // Nothing of the old session carries over: viewport, heights and follow state are reset and
    // the model is announced anew. The scroll to the initial target waits for the next turn of the
    // event loop and is tied to the generation just raised, so any scroll or session change that
    // raises it again cancels it.
    if (!sameSession) {
        entriesChanged = m_model->rowsDifferFromEntries();
        ++m_scrollGeneration;
        m_isProgrammaticScroll = false;
        m_previousViewport.reset();
        m_isViewportUpdateScheduled = false;
        m_locallyFollowsLatest = now.followsLatest;
        m_heightCache.clear();
        m_model->announceReset();
        applyRowHeights(std::nullopt);
        const quint64 generation = m_scrollGeneration;
        QTimer::singleShot(0, this, [this, generation] { scrollToInitialTargetAfterReload(generation); });
    } else {
        QList<TranscriptBrowsingEntry> removedEntries;
        const auto [removed, inserted] = m_model->applyEntryDifference(&removedEntries);
        entriesChanged = !removed.isEmpty() || !inserted.isEmpty();
        // The cache holds rows of the old list only: a removed row that is nowhere in the new list
        // loses its height.
        for (const TranscriptBrowsingEntry &entry : std::as_const(removedEntries)) {
            if (!m_model->hasEntry(entry))
                m_heightCache.remove(entry);
        }
        // Here no row is known to be unchanged, so every cached height goes. Otherwise only the
        // inserted rows are sized, and the rest keep the height they have.
        if (comparesNothing) {
            m_heightCache.clear();
            applyRowHeights(std::nullopt);
        } else if (entriesChanged) {
            applyRowHeights(QSet<int>(inserted.cbegin(), inserted.cend()));
        }
    }
    updateSpinner();

    const bool displayUnchanged = old.showsRealtimeTranslations == now.showsRealtimeTranslations
                                  && old.realtimeTranslationSourceStyleTranscriptIDs
                                         == now.realtimeTranslationSourceStyleTranscriptIDs;
    if (changed.isEmpty()) {
        if (old.selectedTranscriptID != now.selectedTranscriptID)
            m_table->viewport()->update();
    } else {
        // A row whose content changed under the same id loses its cached height (also a row still
        // to come in a later step).
        for (const int row : changed) {
            if (row >= 0 && row < m_model->entryCount())
                m_heightCache.remove(m_model->entryAt(row));
        }
        // Must follow the removal from the cache, as rowHeight() would otherwise hand back the old
        // height. Rows not yet announced lie beyond the row count and are skipped; they are sized
        // when their step comes.
        applyRowHeights(changed);
        m_table->viewport()->update();
    }
    // Resizing or inserting rows above the reader would shift the text being read, so the anchor
    // captured at the start is put back. While following the newest row the scroll to the bottom
    // below takes over instead.
    if (sameSession && !m_locallyFollowsLatest && (entriesChanged || !changed.isEmpty() || comparesNothing))
        restoreViewportAnchor(anchor);

    syncSelection();
    // A request for a row still to come is taken once every row is shown.
    bool requestScrolled = false;
    if (m_model->hasRowsToAnnounce()) {
        scheduleMoreRows();
    } else {
        // handleRequests() returns nothing; whether it scrolled is read from the generation having
        // moved.
        const quint64 beforeRequests = m_scrollGeneration;
        handleRequests();
        requestScrolled = m_scrollGeneration != beforeRequests;
    }

    // When following has just been turned on, the table goes to the bottom in any case. When it
    // was on before, the empty branch leaves the position alone if no row, text, translation
    // display or interim text changed, and everything else scrolls.
    if (m_locallyFollowsLatest) {
        if (!old.followsLatest)
            scrollToBottom(false);
        else if (!entriesChanged && displayUnchanged && changed.isEmpty() && !comparesNothing
                 && oldInterim == m_model->interimSignatures())
            ;
        else
            scrollToBottom(false);
    }
    // Each new value takes the focus once; updates that repeat the same value leave it where the
    // user put it.
    if (now.focusRequest != m_lastFocusRequest) {
        m_lastFocusRequest = now.focusRequest;
        if (m_table->window())
            m_table->setFocus(Qt::OtherFocusReason);
    }
    // Rows this change had to show first (the last of a long list's steps among them).
    if (!m_model->hasRowsToAnnounce())
        showAfterRows(requestScrolled);
    // Comes last because the comparisons above still needed the lists. Once the model reads in
    // place, the next full list finds comparesNothing true and has every row measured again.
    readItemsInPlace();
}

void TranscriptBrowsingTableView::readItemsInPlace()
{
    const TranscriptBrowsingInputs &now = m_model->inputs();
    if (now.itemsInPlace && !m_model->readsItemsInPlace() && acceptsItemsChange(now.sessionID, now.sessionType))
        m_model->readItemsInPlace(*now.itemsInPlace);
}

// Compares the new entries with the old inputs and returns the row numbers, counted in the new
// entries, whose content differs. Without a full rebuild only the rows after the confirmed entries
// are looked at.
QSet<int> TranscriptBrowsingTableView::changedRows(const TranscriptBrowsingInputs &old,
                                                   const QHash<QUuid, RealtimeTranscriptTranslation> &oldTranslations,
                                                   bool oldRepeatedIDs,
                                                   const QHash<QUuid, TranscriptBrowsingInterimItem> &oldInterimSignatures,
                                                   bool fullRebuild) const
{
    QSet<int> changed;
    const QHash<QUuid, RealtimeTranscriptTranslation> &translations = m_model->translationByTranscriptID();
    const TranscriptBrowsingInputs &now = m_model->inputs();
    // The utterance an id had before. While no id is listed twice, the leading utterances that
    // kept their ids kept their places, and any other id can only have been further down the old
    // list: that part gets an index on first need. Otherwise the whole old list is indexed (the
    // last listed wins, as in the model).
    // Found on first need: a list that only grew compares no row.
    std::optional<qsizetype> samePlaces;
    std::optional<QHash<QUuid, qsizetype>> oldIndexByID;
    const auto before = [&](const TranscriptBrowsingEntry &entry) -> const TranscriptItem * {
        if (!samePlaces) {
            samePlaces = 0;
            // With old ids A, B, C, D and new ids A, B, X, D the count stops at 2: A and B are
            // found by place, and only C and D are indexed, where D is found and X is not. With a
            // repeated id it stays 0 and the whole old list is indexed.
            if (!oldRepeatedIDs && !m_model->hasRepeatedIDs()) {
                const qsizetype common = std::min(old.items.size(), now.items.size());
                while (*samePlaces < common && old.items[*samePlaces].id == now.items[*samePlaces].id)
                    ++*samePlaces;
            }
        }
        if (entry.itemIndex >= 0 && entry.itemIndex < *samePlaces && now.items[entry.itemIndex].id == entry.id)
            return &old.items[entry.itemIndex];
        if (!oldIndexByID) {
            oldIndexByID.emplace();
            oldIndexByID->reserve(old.items.size() - *samePlaces);
            for (qsizetype i = *samePlaces; i < old.items.size(); ++i)
                oldIndexByID->insert(old.items[i].id, i);
        }
        const auto found = oldIndexByID->constFind(entry.id);
        return found == oldIndexByID->cend() ? nullptr : &old.items[*found];
    };
    // Rows the update inserts are new: they are measured as inserted rows.
    const auto [newFrom, newEnd] = m_model->rowsToInsert();
    for (qsizetype row = fullRebuild ? 0 : m_model->confirmedEntryCount(); row < m_model->entryCount(); ++row) {
        // Jumps over the inserted block at once. With newFrom 10 and newEnd 14, row 10 sets row to
        // 13 and the loop's increment goes on at 14.
        if (row >= newFrom && row < newEnd) {
            row = newEnd - 1;
            continue;
        }
        const TranscriptBrowsingEntry entry = m_model->entryAt(row);
        if (entry.kind == TranscriptBrowsingEntry::Kind::transcript) {
            const TranscriptItem *was = before(entry);
            const TranscriptItem *is = m_model->item(entry);
            // An utterance known on one side only counts as changed; with neither side there is
            // nothing to compare.
            if (!was || !is) {
                if (was || is)
                    changed.insert(int(row));
                continue;
            }
            // The signature: the utterance, its translation and whether it shows in source style.
            const auto wasTranslation = oldTranslations.constFind(entry.id);
            const auto isTranslation = translations.constFind(entry.id);
            const bool wasTranslated = wasTranslation != oldTranslations.cend();
            const bool isTranslated = isTranslation != translations.cend();
            // Each side is judged by its own inputs, so a switch of the source style shows up even
            // when the utterance and its translation are equal. The item pointers are compared
            // first to spare the full comparison when both are the same object.
            const bool same = TranscriptBrowsingModel::usesSourceStyle(old, *was, wasTranslated)
                                  == TranscriptBrowsingModel::usesSourceStyle(now, *is, isTranslated)
                              && wasTranslated == isTranslated && (!wasTranslated || *wasTranslation == *isTranslation)
                              && (was == is || *was == *is);
            if (!same)
                changed.insert(int(row));
        } else if (entry.kind == TranscriptBrowsingEntry::Kind::interim) {
            // An interim row is changed when its signature came, went or differs; one without a
            // signature on both sides is not.
            const auto before = oldInterimSignatures.constFind(entry.id);
            const auto after = m_model->interimSignatures().constFind(entry.id);
            const bool hadBefore = before != oldInterimSignatures.cend();
            const bool hasAfter = after != m_model->interimSignatures().cend();
            if (hadBefore != hasAfter || (hadBefore && !(*before == *after)))
                changed.insert(int(row));
        }
    }
    return changed;
}

// The variant for a change of the utterances. It starts from the ids that can differ instead of
// walking both lists, so its work follows the size of the change. An id that has no row now is
// dropped by add().
QSet<int> TranscriptBrowsingTableView::changedRows(const TranscriptBrowsingInputs &old,
                                                   const QHash<QUuid, RealtimeTranscriptTranslation> &oldTranslations,
                                                   const QHash<QUuid, TranscriptBrowsingInterimItem> &oldInterimSignatures,
                                                   const QSet<QUuid> &replacedIDs) const
{
    QSet<int> changed;
    const TranscriptBrowsingInputs &now = m_model->inputs();
    const auto add = [&](const QUuid &id) {
        if (const std::optional<int> row = m_model->row(id))
            changed.insert(*row);
    };
    // The replaced utterances; rows whose translation came, went or changed; rows that went into
    // or out of source style. Appended rows are new rows and get measured as such.
    for (const QUuid &id : replacedIDs)
        add(id);
    const QHash<QUuid, RealtimeTranscriptTranslation> &translations = m_model->translationByTranscriptID();
    if (!(oldTranslations == translations)) {
        // Two passes are needed: the first finds translations that are new or different, the
        // second those that are gone and so no longer appear in the new hash.
        for (auto it = translations.cbegin(); it != translations.cend(); ++it) {
            const auto was = oldTranslations.constFind(it.key());
            if (was == oldTranslations.cend() || !(*was == *it))
                add(it.key());
        }
        for (auto it = oldTranslations.cbegin(); it != oldTranslations.cend(); ++it) {
            if (!translations.contains(it.key()))
                add(it.key());
        }
    }
    // Showing or hiding translations can alter any utterance, so all of them are added. The source
    // style ids need no look then, since their rows are among these.
    if (old.showsRealtimeTranslations != now.showsRealtimeTranslations) {
        for (const TranscriptItem &item : m_model->items())
            add(item.id);
    } else if (old.realtimeTranslationSourceStyleTranscriptIDs != now.realtimeTranslationSourceStyleTranscriptIDs) {
        // The two loops add the ids found in just one of the sets: with A and B before and B and C
        // now, A and C are added and B is left alone.
        for (const QUuid &id : old.realtimeTranslationSourceStyleTranscriptIDs) {
            if (!now.realtimeTranslationSourceStyleTranscriptIDs.contains(id))
                add(id);
        }
        for (const QUuid &id : now.realtimeTranslationSourceStyleTranscriptIDs) {
            if (!old.realtimeTranslationSourceStyleTranscriptIDs.contains(id))
                add(id);
        }
    }
    for (qsizetype row = m_model->confirmedEntryCount(); row < m_model->entryCount(); ++row) {
        const TranscriptBrowsingEntry entry = m_model->entryAt(row);
        if (entry.kind != TranscriptBrowsingEntry::Kind::interim)
            continue;
        const auto before = oldInterimSignatures.constFind(entry.id);
        const auto after = m_model->interimSignatures().constFind(entry.id);
        const bool hadBefore = before != oldInterimSignatures.cend();
        const bool hasAfter = after != m_model->interimSignatures().cend();
        if (hadBefore != hasAfter || (hadBefore && !(*before == *after)))
            changed.insert(int(row));
    }
    return changed;
}

void TranscriptBrowsingTableView::scrollToInitialTargetAfterReload(quint64 generation)
{
    // Something else has scrolled or reloaded since this was queued, and its position stands.
    if (m_scrollGeneration != generation)
        return;
    // The target's row may not be shown yet, so the scroll is left to showAfterRows(), which the
    // last step calls.
    if (m_model->hasRowsToAnnounce()) {
        m_initialScrollAfterRows = true;
        return;
    }
    scrollTo(m_model->inputs().initialScrollTargetID, false, false);
}

// Gives the real height of a row, measuring an utterance on first need. The cache is keyed by
// entry and not by row number, so heights stay valid when rows are inserted above. Whoever changes
// the content, width or scale must drop the cached height first.
int TranscriptBrowsingTableView::rowHeight(int row)
{
    const std::optional<TranscriptBrowsingEntry> entry = m_model->entry(row);
    if (!entry)
        return 30;
    const auto cached = m_heightCache.constFind(*entry);
    if (cached != m_heightCache.cend())
        return *cached;
    int height = 30;
    switch (entry->kind) {
    case TranscriptBrowsingEntry::Kind::transcript: {
        const TranscriptItem *item = m_model->item(*entry);
        const int width = m_table->layoutWidth();
        if (!item || width <= 300)
            return m_uniformRowHeight; // not cached: measured once the width is known
        height = measureTranscriptRowHeight(*m_model, *item, width);
        // Tells applyRowHeights() that some sections may differ from the uniform height and have
        // to be visited when all rows are sized anew.
        m_hasMeasuredUtteranceRows = true;
        break;
    }
    case TranscriptBrowsingEntry::Kind::interim:
        height = interimRowHeight(m_model->textScale());
        break;
    case TranscriptBrowsingEntry::Kind::date:
        height = 30;
        break;
    case TranscriptBrowsingEntry::Kind::bottom:
        height = 24;
        break;
    }
    m_heightCache.insert(*entry, height);
    return height;
}

// Never measures text: an utterance gets its cached height or the uniform one. The other kinds go
// through rowHeight(), where their height is fixed or follows from the text scale alone.
int TranscriptBrowsingTableView::unmeasuredRowHeight(int row)
{
    const std::optional<TranscriptBrowsingEntry> entry = m_model->entry(row);
    if (entry && entry->kind == TranscriptBrowsingEntry::Kind::transcript) {
        const auto cached = m_heightCache.constFind(*entry);
        return cached != m_heightCache.cend() ? *cached : m_uniformRowHeight;
    }
    return rowHeight(row);
}

namespace {

// Up to this many rows are measured at once; longer lists are measured around the viewport.
constexpr int kRowsMeasuredAtOnce = 200;

} // namespace

// Without a set every row is sized, with one only the rows in it. In a table of 5000 rows a set of
// 3 is measured at once, while a set of 300 or no set at all gets cached or uniform heights first
// and real ones around the viewport.
void TranscriptBrowsingTableView::applyRowHeights(const std::optional<QSet<int>> &rows)
{
    QHeaderView *header = m_table->verticalHeader();
    const int count = m_model->rowCount();
    const bool measure = count <= kRowsMeasuredAtOnce || (rows && rows->size() <= kRowsMeasuredAtOnce);
    const int uniform = singleLineTranscriptRowHeight(m_model->textScale());
    const bool uniformChanged = uniform != m_uniformRowHeight;
    if (uniformChanged) {
        m_uniformRowHeight = uniform;
        header->setDefaultSectionSize(uniform);
    }
    {
        RowHeightBatch batch(header);
        if (rows) {
            for (const int row : *rows) {
                if (row >= 0 && row < count)
                    batch.resize(row, measure ? rowHeight(row) : unmeasuredRowHeight(row));
            }
        } else if (measure) {
            for (int row = 0; row < count; ++row)
                batch.resize(row, rowHeight(row));
        } else {
            // Utterance rows that hold a measured height, or every one when the uniform height
            // changed, take the uniform height back; then the rows that are no utterance get theirs.
            if (uniformChanged || m_hasMeasuredUtteranceRows) {
                for (int row = 0; row < count; ++row) {
                    if (header->sectionSize(row) != uniform || uniformChanged)
                        batch.resize(row, unmeasuredRowHeight(row));
                }
                m_hasMeasuredUtteranceRows = false;
            }
            for (const int row : m_model->nonUtteranceRows())
                batch.resize(row, rowHeight(row));
        }
    }
    m_table->viewport()->update();
    m_table->syncGeometries();
    // Before a width has been reported, measuring would only yield the uniform height again.
    if (!measure && m_hasReportedWidth)
        measureAroundViewport();
}

// Takes an inclusive range that may reach past both ends: -5 to 20 in a table of 12 rows becomes 0
// to 11. In an empty table last becomes -1 and nothing happens.
void TranscriptBrowsingTableView::measureRows(int first, int last)
{
    first = std::max(0, first);
    last = std::min(last, m_model->rowCount() - 1);
    if (first > last)
        return;
    bool changed = false;
    {
        RowHeightBatch batch(m_table->verticalHeader());
        // The resize stands before the || on purpose: the other way round, the first changed row
        // would short-circuit the expression and leave the rows after it unsized.
        for (int row = first; row <= last; ++row)
            changed = batch.resize(row, rowHeight(row)) != 0 || changed;
    }
    if (changed) {
        m_table->viewport()->update();
        m_table->syncGeometries();
    }
}

// Text wraps differently at another width, so all cached heights are void. The first width above
// 300, the same limit below which rowHeight() refuses to measure, also queues the reveal, and does
// so only once.
void TranscriptBrowsingTableView::handleWidthChange()
{
    m_hasReportedWidth = true;
    const std::optional<ViewportAnchor> anchor = captureViewportAnchor();
    m_heightCache.clear();
    applyRowHeights(std::nullopt);
    if (!m_locallyFollowsLatest)
        restoreViewportAnchor(anchor);
    if (m_hasCompletedInitialLayout) {
        if (m_model->inputs().sessionType == VoxlaneSessionType::live && m_locallyFollowsLatest)
            scrollToBottom(false);
        return;
    }
    if (m_table->width() > 300) {
        m_hasCompletedInitialLayout = true;
        // The reveal waits a turn of the event loop; the generation kept here tells it whether the
        // table was scrolled in the meantime.
        const quint64 generation = m_scrollGeneration;
        QTimer::singleShot(0, this, [this, generation] { revealAfterInitialLayout(generation); });
    }
}

void TranscriptBrowsingTableView::revealAfterInitialLayout(quint64 generation)
{
    // A long list shows once its rows are all there, at its target.
    if (m_model->hasRowsToAnnounce()) {
        m_revealAfterRows = true;
        return;
    }
    // Only the scroll depends on the generation. The table is revealed either way, or it would
    // stay invisible after an early scroll.
    if (m_scrollGeneration == generation)
        scrollTo(m_model->inputs().initialScrollTargetID, false, false);
    if (m_table->graphicsEffect()) {
        m_table->setGraphicsEffect(nullptr); // deletes the effect
        m_hiddenEffect = nullptr;
    }
}

// Makes the table's selection follow the inputs. It is touched only when it differs, so repeated
// updates raise no needless selection signals; an id without a row clears it.
void TranscriptBrowsingTableView::syncSelection()
{
    QItemSelectionModel *selection = m_table->selectionModel();
    const std::optional<QUuid> &selected = m_model->inputs().selectedTranscriptID;
    const std::optional<int> row = selected ? m_model->row(*selected) : std::nullopt;
    if (row) {
        const QModelIndex index = m_model->index(*row, 0);
        if (!selection->isSelected(index) || selection->selectedRows().size() != 1)
            selection->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    } else if (selection->hasSelection()) {
        selection->clearSelection();
    }
}

// A request is acted on once, by remembering its id, so later updates carrying the same one do not
// scroll again. One without a target is not remembered and can still be served when the target
// arrives. If both kinds are new, the playback request comes second and has the last word.
void TranscriptBrowsingTableView::handleRequests()
{
    const TranscriptBrowsingInputs &inputs = m_model->inputs();
    if (inputs.scrollRequestID && inputs.scrollRequestID != m_lastScrollRequestID && inputs.scrollTargetID) {
        m_lastScrollRequestID = inputs.scrollRequestID;
        scrollTo(*inputs.scrollTargetID, false, false);
    }
    if (inputs.playbackFollowRequestID && inputs.playbackFollowRequestID != m_lastPlaybackFollowRequestID
        && inputs.playbackFollowTranscriptID) {
        m_lastPlaybackFollowRequestID = inputs.playbackFollowRequestID;
        // A playback step to a row already in full view counts as handled without moving the
        // table. With movement 0 the scroll is made regardless.
        if (inputs.playbackFollowMovement != 0 && isRowFullyVisible(*inputs.playbackFollowTranscriptID))
            return;
        if (const std::optional<int> row = m_model->row(*inputs.playbackFollowTranscriptID))
            scrollToRow(*row, true, true);
    }
}

void TranscriptBrowsingTableView::handlePrimaryMouseDown(int row)
{
    const std::optional<TranscriptBrowsingEntry> entry = m_model->entry(row);
    if (!entry || entry->kind != TranscriptBrowsingEntry::Kind::transcript)
        return;
    const QUuid id = entry->id;
    if (const auto callback = m_model->inputs().onTranscriptMouseDown)
        callback(id, 1);
    QItemSelectionModel *selection = m_table->selectionModel();
    const QModelIndex index = m_model->index(row, 0);
    // Selects the row at once instead of waiting for new inputs. The inputs remain the authority:
    // the next syncSelection() brings the selection back to what they name.
    if (!selection->isSelected(index))
        selection->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    if (m_table->window())
        m_table->setFocus(Qt::MouseFocusReason);
}

// Reports the same callback with a click count of 2 and leaves selection and focus to the single
// press handler.
void TranscriptBrowsingTableView::handleDoubleMouseDown(int row)
{
    const std::optional<TranscriptBrowsingEntry> entry = m_model->entry(row);
    if (!entry || entry->kind != TranscriptBrowsingEntry::Kind::transcript)
        return;
    if (const auto callback = m_model->inputs().onTranscriptMouseDown)
        callback(entry->id, 2);
}

void TranscriptBrowsingTableView::updateSpinner()
{
    const bool hasInterim = !m_model->inputs().interimItems.isEmpty();
    // Starting a running timer begins its interval afresh, so with updates arriving faster than
    // every 80 ms the spinner would stand still; hence the check.
    if (hasInterim && !m_spinnerTimer->isActive())
        m_spinnerTimer->start();
    else if (!hasInterim)
        m_spinnerTimer->stop();
}

} // namespace voxlane
