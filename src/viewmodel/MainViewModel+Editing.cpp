// Transcript text edits with their undo history, the background save that every transcript
// edit ends with, and the questions views ask about the items (which one, in which order, may
// they be edited).

#include "MainViewModel.h"
#include "MainViewModelWorkspace.h"

#include "ShownArchiveListing.h"
#include "TranscriptEditOperations.h"

#include "model/SessionStore.h"
#include "model/TranscriptPersistenceWriter.h"

namespace voxlane {

namespace {

bool isSubtitleSession(const std::optional<VoxlaneSession> &session)
{
    return session && session->sessionRole == VoxlaneSessionRole::subtitle;
}

} // namespace

TranscriptPersistenceWriter &MainViewModel::transcriptPersistenceWriter()
{
    if (!m_transcriptPersistenceWriter) {
        m_transcriptPersistenceWriter = std::make_unique<TranscriptPersistenceWriter>(*m_services.store, *m_services.clock);
        connect(m_transcriptPersistenceWriter.get(), &TranscriptPersistenceWriter::finished, this,
                &MainViewModel::handleTranscriptPersistenceResult);
    }
    return *m_transcriptPersistenceWriter;
}

void MainViewModel::editTranscriptText(const QHash<QUuid, QString> &texts)
{
    // Not while the session is recognised or its translation is being made: what either writes
    // would be built on the items as they were.
    if (!m_account->isAuthenticated() || texts.isEmpty() || !canEditActiveSession())
        return;
    const transcript_editing::TextEditBatch batch =
        transcript_editing::applyTextEdits(m_transcripts, texts, isSubtitleSession(m_activeSession), m_services.clock->now());
    if (batch.after.isEmpty())
        return;
    const QList<TranscriptItem> before = m_transcripts;
    setTranscripts(batch.items, TranscriptChange::replacing(batch.before, batch.after));
    if (m_activeSession)
        m_transcriptHistory.record(m_activeSession->id, before, batch.items);
    persistActiveSessionEdits(QStringLiteral("認識結果の編集を保存しました"));
}

std::optional<QUuid> MainViewModel::applyTranscriptEdit(bool redo)
{
    if (!canEditActiveSession() || !m_activeSession)
        return std::nullopt;
    const auto step = m_transcriptHistory.applyStep(m_activeSession->id, m_transcripts, redo);
    if (!step)
        return std::nullopt;
    m_playback->stopPlayback();
    setTranscripts(step->items);
    persistActiveSessionEdits(redo ? QStringLiteral("字幕・本文の編集をやり直しました")
                                   : QStringLiteral("字幕・本文の編集を取り消しました"));
    return step->focusID;
}

void MainViewModel::persistActiveSessionEdits(const QString &message)
{
    if (!m_activeSession)
        return;
    VoxlaneSession session = *m_activeSession;
    session.transcripts = sortedTranscripts();
    session.updatedAt = m_services.clock->now();
    setActiveSession(session);
    m_captionOutput->announceChange();

    // The writer keeps only the newest document of the session: an older save still waiting is
    // superseded (and reports nothing), so only this save's outcome is shown.
    const qint64 generation = ++m_transcriptPersistenceGeneration;
    const quint64 ticket = transcriptPersistenceWriter().scheduleEditSave(session);
    m_pendingTranscriptPersistence = PendingTranscriptPersistence{ticket, generation, message};
}

void MainViewModel::handleTranscriptPersistenceResult(const TranscriptPersistenceResult &result)
{
    if (!m_pendingTranscriptPersistence || m_pendingTranscriptPersistence->ticket != result.ticket)
        return; // a save that a newer one replaced, or one the account switch let go
    const PendingTranscriptPersistence pending = *m_pendingTranscriptPersistence;
    m_pendingTranscriptPersistence.reset();
    if (pending.generation != m_transcriptPersistenceGeneration)
        return;
    if (!result.outcome) {
        setErrorBannerOnSelectedSession(QStringLiteral("認識結果の編集を保存できません: ")
                                        + result.outcome.error().errorDescription());
        setStatus(QStringLiteral("編集を一時保持しています"), ApplicationStatusKind::action);
        return;
    }
    switch (*result.outcome) {
    case TranscriptPersistenceResult::Outcome::written:
        applySessionListing(listingWithShownArchive(result.summaries, m_archivedSessions));
        setStatus(pending.message, ApplicationStatusKind::result);
        break;
    case TranscriptPersistenceResult::Outcome::superseded:
    case TranscriptPersistenceResult::Outcome::cancelled:
        break;
    }
}

void MainViewModel::resetTranscriptEditing(WaitingEditSaves waiting)
{
    if (m_transcriptPersistenceWriter) {
        if (waiting == WaitingEditSaves::written)
            m_transcriptPersistenceWriter->flushPending();
        else
            m_transcriptPersistenceWriter->cancelAll();
    }
    m_pendingTranscriptPersistence.reset();
    ++m_transcriptPersistenceGeneration;
    m_transcriptHistory = TranscriptSessionHistory();
}

void MainViewModel::scheduleTranscriptPersistence(const VoxlaneSession &session, const QString &message)
{
    // Each change cancels the report of the save before it: only the newest save reports.
    const qint64 generation = ++m_transcriptPersistenceGeneration;
    const quint64 ticket = transcriptPersistenceWriter().save(session);
    m_pendingTranscriptPersistence = PendingTranscriptPersistence{ticket, generation, message};
}

void MainViewModelWorkspace::changePlayedSession(const VoxlaneSession &session, const QString &savedStatus)
{
    m_model.setActiveSession(session); // counts the content revision
    m_model.scheduleTranscriptPersistence(session, savedStatus);
}

std::optional<TranscriptItem> MainViewModel::transcriptItem(const QUuid &itemID) const
{
    for (const TranscriptItem &item : m_transcripts) {
        if (item.id == itemID)
            return item;
    }
    return std::nullopt;
}

bool MainViewModel::canEditActiveSession() const
{
    if (m_isRecognizing)
        return false;
    if (!m_activeSession)
        return true;
    return !m_translation->translatingSessionIDs().contains(m_activeSession->id);
}

QList<TranscriptItem> MainViewModel::timelineTranscripts() const
{
    if (!m_activeSession || m_activeSession->sessionType == VoxlaneSessionType::media)
        return sortedTranscripts();
    return transcript_editing::timelineTranscripts(*m_activeSession, sortedTranscripts());
}

} // namespace voxlane
