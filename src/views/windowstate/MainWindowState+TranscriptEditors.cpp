// The editors' drafts and the active utterance: saving drafts, pruning them, activating an
// utterance (the previous editor's draft is saved one turn later), and the search window's hit.

#include "MainWindowState.h"

#include "viewmodel/MainViewModel.h"

#include <QPointer>
#include <QTimer>

namespace voxlane {

namespace {

// Keeps one text draft per utterance and decides which utterance is being edited. Text reaches the
// session through a commit, either for one item or for all changed items together, and pruning
// matches the draft map to the current list. Activating an editor updates the selection, playback
// position and focus request, announces the change, and only then queues the commit of the editor
// that was left.
std::optional<TranscriptItem> findItem(const QList<TranscriptItem> &items, const QUuid &id)
{
    for (const TranscriptItem &item : items) {
        if (item.id == id)
            return item;
    }
    return std::nullopt;
}

} // namespace

void MainWindowState::updateTranscriptEditDraft(const QUuid &transcriptID, const QString &text)
{
    m_transcriptEditDrafts.values.insert(transcriptID, text);
}

// With confirm set, the draft is handed over even if the text is unchanged. Otherwise only a real
// difference counts as an edit. A missing draft or item ends the call, which matters because the
// queued commit may run after the item has gone.
void MainWindowState::commitTranscriptEditDraft(const QUuid &transcriptID, bool confirm)
{
    const std::optional<QString> draft = m_transcriptEditDrafts.draft(transcriptID);
    if (!draft)
        return;
    const std::optional<TranscriptItem> item = findItem(m_viewModel.transcripts(), transcriptID);
    if (!item)
        return;
    if (confirm)
        m_viewModel.subtitleCues().confirmItem(transcriptID, *draft);
    else if (*draft != item->displayText())
        m_viewModel.editTranscriptText({{transcriptID, *draft}});
}

void MainWindowState::commitTranscriptEditDraftsNow()
{
    if (m_transcriptDisplayMode != TranscriptDisplayMode::editing)
        return;
    // Changed drafts are gathered and passed on in one call instead of one edit per utterance.
    QHash<QUuid, QString> changed;
    for (const TranscriptItem &item : m_viewModel.sortedTranscripts()) {
        const std::optional<QString> draft = m_transcriptEditDrafts.draft(item.id);
        if (draft && *draft != item.displayText())
            changed.insert(item.id, *draft);
    }
    m_viewModel.editTranscriptText(changed);
}

// Rebuilds the map so that it holds exactly the current items. Existing drafts survive, new items
// start with their displayed text, and drafts of removed items are dropped.
void MainWindowState::pruneTranscriptEditDrafts()
{
    const QList<TranscriptItem> items = m_viewModel.sortedTranscripts();
    QHash<QUuid, QString> kept;
    kept.reserve(items.size());
    for (const TranscriptItem &item : items) {
        const auto found = m_transcriptEditDrafts.values.constFind(item.id);
        kept.insert(item.id, found != m_transcriptEditDrafts.values.cend() ? *found : item.displayText());
    }
    m_transcriptEditDrafts.values = std::move(kept);
}

void MainWindowState::activateTranscriptEditor(const QUuid &transcriptID, bool focus, bool seek,
                                               std::optional<int> caretOffset)
{
    // Read before the active ID is overwritten, since it decides whether the editor changes and
    // whose draft is saved later.
    const std::optional<QUuid> previous = m_transcriptEditingState.activeTranscriptID;
    const bool changesEditor = previous != transcriptID;
    m_transcriptEditingState.activeTranscriptID = transcriptID;
    // A replay position belongs to the editor being left. The new editor is marked so that its
    // first Return plays it.
    if (changesEditor) {
        m_transcriptEditPlaybackRuntime.pendingReplay.reset();
        m_transcriptEditPlaybackRuntime.initialEnterPlaybackID = transcriptID;
    }
    selectTranscript(transcriptID);
    if (changesEditor && seek)
        seekToTranscript(transcriptID);
    const std::optional<QUuid> sessionID = m_viewModel.selectedSessionID();
    // The fresh UUID makes each request distinct, even when the same utterance is focused twice. A
    // call without focus also withdraws an earlier request.
    if (focus && sessionID)
        m_transcriptEditingState.focusRequest =
            TranscriptEditFocusRequest{QUuid::createUuid(), *sessionID, transcriptID, caretOffset};
    else
        m_transcriptEditingState.focusRequest.reset();
    emit changed();
    if (changesEditor && previous) {
        const QUuid left = *previous;
        QPointer<MainWindowState> self(this);
        QTimer::singleShot(0, this, [self, left] {
            if (self)
                self->commitTranscriptEditDraft(left, false);
        });
    }
}

// Accepts only a UUID that belongs to an item of the current list; other values are ignored.
void MainWindowState::handleTranscriptSearchSelection(const QVariant &object)
{
    if (object.typeId() != QMetaType::QUuid)
        return;
    const QUuid id = object.toUuid();
    if (!transcriptItem(id))
        return;
    const bool editing = m_transcriptDisplayMode == TranscriptDisplayMode::editing;
    activateTranscriptEditor(id, editing, true, std::nullopt);
    const std::optional<QUuid> sessionID = m_viewModel.selectedSessionID();
    // In browsing there is no editor to focus, so the list is asked to bring the hit into view.
    if (!editing && sessionID) {
        m_transcriptPlaybackFollowRequest = TranscriptPlaybackFollowRequest{QUuid::createUuid(), *sessionID, id, 0};
        emit changed();
    }
}

} // namespace voxlane
