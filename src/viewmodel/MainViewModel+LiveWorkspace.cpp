// What the live runs ask of the window (LiveWorkspace): the shown session while a run starts,
// runs and stops, its new utterances appended without a copy of the run's list and its list row,
// interim texts, levels, banners and the start tasks the window keeps.

#include "MainViewModel.h"
#include "MainViewModelWorkspace.h"
#include "SessionSummaryOrder.h"

#include "model/SessionStore.h"

#include <algorithm>

namespace voxlane {

void MainViewModelWorkspace::showStartingRun(const VoxlaneSession &session, const QHash<QUuid, QList<double>> &levels,
                                    const QString &recognitionText)
{
    if (!m_model.m_activeSession || m_model.m_activeSession->id != session.id)
        return;
    m_model.setActiveSession(session);
    m_model.m_sessionInputs->showInputs(session.inputs);
    m_model.m_interimText.clear();
    emit m_model.interimTextChanged();
    m_model.m_sessionWaveforms->showLevels(levels);
    m_model.setRecognitionStatusText(recognitionText);
}

void MainViewModelWorkspace::showRun(const VoxlaneSession &session, const QString &recognitionText)
{
    if (!m_model.m_activeSession || m_model.m_activeSession->id != session.id)
        return;
    m_model.setActiveSession(session);
    m_model.setTranscripts(session.transcripts);
    m_model.setRecognitionStatusText(recognitionText);
    m_model.refreshRecognizingState();
}

void MainViewModelWorkspace::showRunSession(const VoxlaneSession &session)
{
    if (m_model.m_activeSession && m_model.m_activeSession->id == session.id)
        m_model.setActiveSession(session);
}

LiveWorkspace::ShownTranscript MainViewModelWorkspace::appendRunResults(const QUuid &sessionID,
                                                               QList<TranscriptItem> &runTranscript,
                                                               const QList<TranscriptItem> &items)
{
    ShownTranscript before;
    before.isShown = m_model.m_activeSession && m_model.m_activeSession->id == sessionID;
    before.count = m_model.m_transcripts.size();
    before.lastID = m_model.m_transcripts.isEmpty() ? std::nullopt : std::optional<QUuid>(m_model.m_transcripts.constLast().id);
    const bool shown = before.isShown;
    // Whether the new items keep the shown list in display order (none comes before the one
    // ahead of it): then the list stays its own display order.
    bool keepsDisplayOrder = shown;
    if (shown) {
        const VoxlaneSessionType type = m_model.m_activeSession->sessionType;
        const TranscriptItem *previous = m_model.m_transcripts.isEmpty() ? nullptr : &m_model.m_transcripts.constLast();
        for (const TranscriptItem &item : items) {
            keepsDisplayOrder = keepsDisplayOrder && (!previous || !isDisplayedBefore(item, *previous, type));
            previous = &item;
        }
    }
    // The shown session, its item list and its display order (when that is the list itself) share
    // the run's list: they let go of it for the append (else the append would copy every item of
    // the run first) and take the longer list right after, before anything can read them. A
    // display order that the new items break is left as it is (it is sorted when the change is
    // applied), and the append copies then.
    const bool sharesDisplayOrder = m_model.m_transcriptSortCache.isItemList && m_model.m_transcriptSortCache.cachedItems.has_value();
    const bool appendsShownList = shown && m_model.m_transcripts.constData() == runTranscript.constData()
                                  && (!sharesDisplayOrder || keepsDisplayOrder);
    if (appendsShownList) {
        m_model.m_activeSession->transcripts = QList<TranscriptItem>();
        m_model.m_transcripts = QList<TranscriptItem>();
        if (sharesDisplayOrder)
            *m_model.m_transcriptSortCache.cachedItems = QList<TranscriptItem>();
    }
    runTranscript.append(items);
    if (appendsShownList) {
        m_model.m_activeSession->transcripts = runTranscript;
        m_model.m_transcripts = runTranscript;
        if (sharesDisplayOrder)
            *m_model.m_transcriptSortCache.cachedItems = runTranscript;
    }
    return before;
}

void MainViewModelWorkspace::showRunResults(const VoxlaneSession &copy, const QList<TranscriptItem> &items,
                                   const ShownTranscript &before)
{
    const QUuid sessionID = copy.id;
    // The list row follows from the row as it stood, when it counted the utterances before these,
    // and the new ones: reading every utterance again for each result took a long session's time
    // on this thread. Else it is made anew from the whole session.
    const auto listed = std::find_if(m_model.m_sessionSummaries.cbegin(), m_model.m_sessionSummaries.cend(),
                                     [&](const SessionSummary &summary) { return summary.id == sessionID; });
    const bool archived = std::any_of(m_model.m_archivedSessions.cbegin(), m_model.m_archivedSessions.cend(),
                                      [&](const SessionSummary &summary) { return summary.id == sessionID; });
    if (listed != m_model.m_sessionSummaries.cend() && !archived && listed->transcriptCount + items.size() == copy.transcripts.size()
        && m_model.m_services.store->isAccessible(copy)) {
        VoxlaneSession withoutTranscripts = copy;
        withoutTranscripts.transcripts = {};
        SessionSummary summary = makeSessionSummary(withoutTranscripts);
        summary.transcriptCount = copy.transcripts.size();
        summary.latestTranscriptAt = listed->latestTranscriptAt;
        summary.latestTranscriptMilliseconds = listed->latestTranscriptMilliseconds;
        for (const TranscriptItem &item : items) {
            const QDateTime startedAt = item.recognitionStartedAt.addMSecs(item.startMilliseconds);
            if (!summary.latestTranscriptAt || *summary.latestTranscriptAt < startedAt)
                summary.latestTranscriptAt = startedAt;
            summary.latestTranscriptMilliseconds =
                std::max(summary.latestTranscriptMilliseconds.value_or(item.startMilliseconds), item.startMilliseconds);
        }
        // Its creation time stays, so the row stays where it stands: replaced there, without
        // sorting the whole list again for each result.
        putSummaryInOrder(m_model.m_sessionSummaries, std::move(summary));
        emit m_model.sessionSummariesChanged();
        if (m_model.isReloadingSessionSummaries())
            m_model.reloadSessionSummaries(nullptr);
    } else {
        m_model.upsertSessionSummary(copy);
    }

    if (before.isShown) {
        // The shown transcript was the run's until now: the new items are appended to it.
        const bool appended = before.count + items.size() == copy.transcripts.size()
                              && (!before.lastID || *before.lastID == copy.transcripts.at(before.count - 1).id);
        m_model.setActiveSession(copy);
        m_model.setTranscripts(copy.transcripts, appended ? TranscriptChange::appending(items) : TranscriptChange::whole());
        m_model.m_mcpBridge->countContentChange();
    }
}

void MainViewModelWorkspace::showInterimText(const QUuid &sessionID, const QHash<QUuid, QString> &texts)
{
    if (!m_model.m_activeSession || m_model.m_activeSession->id != sessionID || m_model.m_interimText == texts)
        return;
    m_model.m_interimText = texts;
    emit m_model.interimTextChanged();
}

void MainViewModelWorkspace::removeSelectedErrorBanner()
{
    if (const auto banner = m_model.currentSessionBanner(); banner && banner->kind == SessionBanner::Kind::error)
        m_model.setCurrentSessionBanner(std::nullopt);
}

void MainViewModelWorkspace::dropStartTask(const QUuid &sessionID, const TaskHandle &task)
{
    if (m_model.m_recognitionStartTasks.value(sessionID) == task)
        m_model.m_recognitionStartTasks.remove(sessionID);
}

void MainViewModelWorkspace::showInputLevels(const QUuid &sessionID, const QUuid &inputID, const QList<double> &levels)
{
    if (m_model.m_activeSession && m_model.m_activeSession->id == sessionID) {
        m_model.m_sessionWaveforms->showInputLevels(inputID, levels);
    }
}

void MainViewModelWorkspace::showStoppedRun(const VoxlaneSession &session, const QHash<QUuid, QList<double>> &levels)
{
    m_model.m_sessionWaveforms->keepLevels(session.id, levels);
    if (m_model.m_activeSession && m_model.m_activeSession->id == session.id) {
        m_model.setActiveSession(session);
        m_model.m_sessionInputs->showInputs(session.inputs);
        m_model.setTranscripts(session.transcripts);
        m_model.m_interimText.clear();
        emit m_model.interimTextChanged();
        m_model.m_sessionWaveforms->rebuildLiveStrips(session);
        m_model.m_sessionWaveforms->showLevels(levels);
        m_model.m_playback->scheduleLiveTimelineConfiguration(session);
        m_model.setRecognitionStatusText(QStringLiteral("入力元を確認して「文字起こしを開始」を押してください"));
    }
    m_model.refreshRecognizingState();
}

void MainViewModelWorkspace::showRolledBackRun(const VoxlaneSession &session)
{
    if (!m_model.m_activeSession || m_model.m_activeSession->id != session.id)
        return;
    m_model.setActiveSession(session);
    m_model.setTranscripts(session.transcripts);
    m_model.m_interimText.clear();
    emit m_model.interimTextChanged();
    m_model.m_sessionWaveforms->showLevels({});
}

} // namespace voxlane
