// A live run's results: the start order and capture source of its inputs, the handlers installed
// in each input's recognition client, and final results and interim texts becoming transcript
// items and the interim line of the run's session.

#include "MainViewModel.h"

#include "audio/AudioTrackRecorder.h"
#include "model/LiveSessionSaveCoordinator.h"
#include "model/SessionStore.h"
#include "model/SortOrders.h"
#include "recognition/ACPRecognitionSplit.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>

namespace voxlane {

bool MainViewModel::compareInputsForStartOrder(const InputConfiguration &a, const InputConfiguration &b,
                                               const std::optional<InputConfiguration> &referenceInput,
                                               const QSet<QUuid> &echoCancellerInputIDs)
{
    return liveInputStartOrder(a, b, referenceInput, echoCancellerInputIDs);
}

Result<CaptureSource, ViewModelError> MainViewModel::captureSource(const InputConfiguration &input) const
{
    if (!input.sourceID)
        return ViewModelError::sourceMissing(input.label);
    const QString &source = *input.sourceID;
    if (input.kind == InputKind::application) {
        for (const AudioApplication &application : m_applications) {
            if (application.bundleID == source)
                return CaptureSource::application(application.processObjectIDs, application.name);
        }
    } else {
        for (const AudioDevice &device : m_inputDevices) {
            if (device.uid == source)
                return CaptureSource::device(device.id);
        }
    }
    return ViewModelError::sourceUnavailable(input.label);
}

ACPRecognitionHandlers MainViewModel::makeLiveRecognitionHandlers(const QUuid &sessionID, const QUuid &runID,
                                                                  const InputConfiguration &input)
{
    QPointer<MainViewModel> self(this);
    ACPRecognitionHandlers handlers;
    handlers.result = [self, sessionID, runID, input](const ACPRecognition &result, RecognitionLanguage language) {
        // Queued on the view model: dropped when it is gone before the call runs.
        QMetaObject::invokeMethod(
            self.data(),
            [self, sessionID, runID, input, result, language] {
                if (!self)
                    return;
                const auto context = self->m_liveRecognition->run(sessionID);
                if (!context || context->runID != runID)
                    return;
                self->handleLiveFinalResult(result, input, language, sessionID);
            },
            Qt::QueuedConnection);
    };
    handlers.interim = [self, sessionID, runID, input](const QString &text) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, sessionID, runID, input, text] {
                if (!self)
                    return;
                const auto context = self->m_liveRecognition->run(sessionID);
                if (!context || context->runID != runID || context->isStopping
                    || context->failedRecognitionInputs.contains(input.id))
                    return;
                self->handleLiveInterimText(text, input, sessionID);
            },
            Qt::QueuedConnection);
    };
    installLiveClientEventHandlers(handlers, sessionID, runID, input);
    return handlers;
}

void MainViewModel::handleLiveFinalResult(const ACPRecognition &result, const InputConfiguration &input,
                                          RecognitionLanguage language, const QUuid &sessionID)
{
    const auto context = m_liveRecognition->run(sessionID);
    if (!context)
        return;
    const auto configured = std::find_if(context->inputs.cbegin(), context->inputs.cend(),
                                         [&](const InputConfiguration &candidate) { return candidate.id == input.id; });
    if (configured == context->inputs.cend())
        return;
    const auto recordingID = context->recordingIDsByInput.constFind(input.id);
    if (recordingID == context->recordingIDsByInput.cend())
        return;

    const QList<ACPRecognition> pieces = language == RecognitionLanguage::japanese ? split(result) : QList{result};
    QList<TranscriptItem> items;
    items.reserve(pieces.size());
    for (const ACPRecognition &piece : pieces) {
        TranscriptItem item;
        item.id = QUuid::createUuid();
        item.inputID = configured->id;
        item.recordingID = *recordingID;
        item.recognitionRunID = context->runID;
        item.recognitionLanguage = language;
        item.label = configured->label;
        item.colorHex = configured->colorHex;
        item.recognitionStartedAt = context->startedAt;
        item.startMilliseconds = std::max<qint64>(0, piece.startMilliseconds);
        item.endMilliseconds = std::max<qint64>(0, piece.endMilliseconds);
        item.text = piece.text;
        item.confidence = piece.confidence;
        item.acp = piece.acp;
        item.createdAt = m_services.clock->now();
        items.append(item);
    }
    const bool shown = m_activeSession && m_activeSession->id == sessionID;
    const qsizetype shownBefore = m_transcripts.size();
    const std::optional<QUuid> lastShownID =
        m_transcripts.isEmpty() ? std::nullopt : std::optional<QUuid>(m_transcripts.constLast().id);
    // Whether the new items keep the shown list in display order (none comes before the one
    // ahead of it): then the list stays its own display order.
    bool keepsDisplayOrder = shown;
    if (shown) {
        const VoxlaneSessionType type = m_activeSession->sessionType;
        const TranscriptItem *previous = m_transcripts.isEmpty() ? nullptr : &m_transcripts.constLast();
        for (const TranscriptItem &item : std::as_const(items)) {
            keepsDisplayOrder = keepsDisplayOrder && (!previous || !isDisplayedBefore(item, *previous, type));
            previous = &item;
        }
    }
    // The shown session, its item list and its display order (when that is the list itself) share
    // the run's list: they let go of it for the append (else the append would copy every item of
    // the run first) and take the longer list right after, before anything can read them. A
    // display order that the new items break is left as it is (it is sorted when the change is
    // applied), and the append copies then.
    const bool sharesDisplayOrder = m_transcriptSortCache.isItemList && m_transcriptSortCache.cachedItems.has_value();
    const bool appendsShownList = shown && m_transcripts.constData() == context->session.transcripts.constData()
                                  && (!sharesDisplayOrder || keepsDisplayOrder);
    if (appendsShownList) {
        m_activeSession->transcripts = QList<TranscriptItem>();
        m_transcripts = QList<TranscriptItem>();
        if (sharesDisplayOrder)
            *m_transcriptSortCache.cachedItems = QList<TranscriptItem>();
    }
    context->session.transcripts.append(items);
    if (appendsShownList) {
        const QList<TranscriptItem> &list = context->session.transcripts;
        m_activeSession->transcripts = list;
        m_transcripts = list;
        if (sharesDisplayOrder)
            *m_transcriptSortCache.cachedItems = list;
    }
    context->session.updatedAt = m_services.clock->now();
    ++m_captionOutputRevision;
    emit captionOutputRevisionChanged();

    if (const auto recorder = context->recorders.value(input.id))
        recorder->splitSegmentIfTargetReached();

    const VoxlaneSession copy = context->session;
    QPointer<MainViewModel> self(this);
    // The save reads the run's session when its wait ends: a copy waiting meanwhile would make
    // the next result's append copy every item of the run.
    QMetaObject::invokeMethod(
        this,
        [self, sessionID] {
            if (!self)
                return;
            self->liveSessionSaveCoordinator().enqueue(sessionID, self, [self, sessionID]() -> std::optional<VoxlaneSession> {
                const auto context = self ? self->m_liveRecognition->run(sessionID) : nullptr;
                if (!context)
                    return std::nullopt;
                return context->session;
            });
        },
        Qt::QueuedConnection);
    // The list row follows from the row as it stood, when it counted the utterances before these,
    // and the new ones: reading every utterance again for each result took a long session's time
    // on this thread. Else it is made anew from the whole session.
    const auto listed = std::find_if(m_sessionSummaries.begin(), m_sessionSummaries.end(),
                                     [&](const SessionSummary &summary) { return summary.id == sessionID; });
    const bool archived = std::any_of(m_archivedSessions.cbegin(), m_archivedSessions.cend(),
                                      [&](const SessionSummary &summary) { return summary.id == sessionID; });
    if (listed != m_sessionSummaries.end() && !archived && listed->transcriptCount + items.size() == copy.transcripts.size()
        && m_services.store->isAccessible(copy)) {
        VoxlaneSession withoutTranscripts = copy;
        withoutTranscripts.transcripts = {};
        SessionSummary summary = makeSessionSummary(withoutTranscripts);
        summary.transcriptCount = copy.transcripts.size();
        summary.latestTranscriptAt = listed->latestTranscriptAt;
        summary.latestTranscriptMilliseconds = listed->latestTranscriptMilliseconds;
        for (const TranscriptItem &item : std::as_const(items)) {
            const QDateTime startedAt = item.recognitionStartedAt.addMSecs(item.startMilliseconds);
            if (!summary.latestTranscriptAt || *summary.latestTranscriptAt < startedAt)
                summary.latestTranscriptAt = startedAt;
            summary.latestTranscriptMilliseconds =
                std::max(summary.latestTranscriptMilliseconds.value_or(item.startMilliseconds), item.startMilliseconds);
        }
        *listed = std::move(summary);
        std::stable_sort(m_sessionSummaries.begin(), m_sessionSummaries.end(), sessionSummaryNewestFirstOrder);
        emit sessionSummariesChanged();
        if (isReloadingSessionSummaries())
            reloadSessionSummaries(nullptr);
    } else {
        upsertSessionSummary(copy);
    }

    if (shown) {
        // The shown transcript was the run's until now: the new items are appended to it.
        const bool appended = shownBefore + items.size() == copy.transcripts.size()
                              && (!lastShownID || *lastShownID == copy.transcripts.at(shownBefore - 1).id);
        setActiveSession(copy);
        setTranscripts(copy.transcripts, appended ? TranscriptChange::appending(items) : TranscriptChange::whole());
        ++m_mcpContentRevision;
    }
    m_translation->scheduleRealtimeTranslation(items, sessionID);
}

void MainViewModel::handleLiveInterimText(const QString &text, const InputConfiguration &input, const QUuid &sessionID)
{
    const auto context = m_liveRecognition->run(sessionID);
    if (!context)
        return;
    context->interimText.insert(input.id, text);
    ++m_captionOutputRevision;
    emit captionOutputRevisionChanged();
    if (m_activeSession && m_activeSession->id == sessionID) {
        m_interimText = context->interimText;
        emit interimTextChanged();
    }
}

} // namespace voxlane
