// A live run's results: the start order and capture source of its inputs, the handlers installed
// in each input's recognition client, and final results and interim texts becoming transcript
// items and the interim line of the run's session.

#include "LiveRecognition.h"
#include "LiveWorkspace.h"

#include "LiveCapture.h"
#include "Translation.h"

#include "audio/AudioTrackRecorder.h"
#include "model/LiveSessionSaveCoordinator.h"
#include "model/Clock.h"
#include "model/SortOrders.h"
#include "recognition/ACPRecognitionSplit.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>

namespace voxlane {

// Turns what a recognition client delivers into the run's transcript, and gives the set-up its
// start order and capture sources. The client's handlers post to the main thread, where the run is
// looked up again before anything is changed. A final result becomes one or more transcript items,
// which are appended to the run's session, shown, queued for saving and handed to translation, in
// which order the save runs last because it is posted. Interim text is kept per input in the run's
// context and is not written into the session.
bool LiveRecognition::isSetUpBefore(const InputConfiguration &a, const InputConfiguration &b,
                                    const std::optional<InputConfiguration> &referenceInput,
                                    const QSet<QUuid> &echoCancellerInputIDs)
{
    return liveInputStartOrder(a, b, referenceInput, echoCancellerInputIDs);
}

// Resolves the input against the devices and applications the workspace lists at the time of the
// call. The set-up asks for one input at a time, so each answer is as fresh as that input's turn.
Result<CaptureSource, ViewModelError> LiveRecognition::captureSource(const InputConfiguration &input) const
{
    return liveCaptureSource(input, m_workspace.inputDevices(), m_workspace.applications());
}

// Builds the full handler set for one input. Final results and interim texts are bound here;
// errors, interruptions and vocabulary states are added by installClientEventHandlers.
ACPRecognitionHandlers LiveRecognition::makeRecognitionHandlers(const QUuid &sessionID, const QUuid &runID,
                                                                const InputConfiguration &input)
{
    QPointer<LiveRecognition> self(this);
    ACPRecognitionHandlers handlers;
    handlers.result = [self, sessionID, runID, input](const ACPRecognition &result, RecognitionLanguage language) {
        // Queued on the room: dropped when it is gone before the call runs.
        QMetaObject::invokeMethod(
            self.data(),
            [self, sessionID, runID, input, result, language] {
                if (!self)
                    return;
                const auto context = self->run(sessionID);
                // Does not test for a stopping run or a failed input: speech finalized during the
                // stop, or just before a connection broke, still belongs in the transcript.
                if (!context || context->runID != runID)
                    return;
                self->handleFinalResult(result, input, language, sessionID);
            },
            Qt::QueuedConnection);
    };
    handlers.interim = [self, sessionID, runID, input](const QString &text) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, sessionID, runID, input, text] {
                if (!self)
                    return;
                const auto context = self->run(sessionID);
                // Stricter than the final results' check. Interim text arriving during a stop or
                // after a failure would put back a line that no final result may ever replace.
                if (!context || context->runID != runID || context->isStopping
                    || context->failedRecognitionInputs.contains(input.id))
                    return;
                self->handleInterimText(text, input, sessionID);
            },
            Qt::QueuedConnection);
    };
    installClientEventHandlers(handlers, sessionID, runID, input);
    return handlers;
}

void LiveRecognition::handleFinalResult(const ACPRecognition &result, const InputConfiguration &input,
                                        RecognitionLanguage language, const QUuid &sessionID)
{
    const auto context = run(sessionID);
    if (!context)
        return;
    // Label and colour come from the run's own inputs, not from the copy captured when the
    // handlers were made. A result for an input that is no longer among them is dropped.
    const auto configured = std::find_if(context->inputs.cbegin(), context->inputs.cend(),
                                         [&](const InputConfiguration &candidate) { return candidate.id == input.id; });
    if (configured == context->inputs.cend())
        return;
    // Each item must point to the recording it was heard in, so a result is dropped as long as its
    // input has no recording entered in the run.
    const auto recordingID = context->recordingIDsByInput.constFind(input.id);
    if (recordingID == context->recordingIDsByInput.cend())
        return;

    // Only Japanese results are split. One that splits into three pieces gives three items with
    // their own times and text but the same input, recording and run; in other languages the
    // result stays one item.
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
        // Times below zero become zero: a piece from -20 to 480 ms is kept as 0 to 480.
        item.startMilliseconds = std::max<qint64>(0, piece.startMilliseconds);
        item.endMilliseconds = std::max<qint64>(0, piece.endMilliseconds);
        item.text = piece.text;
        item.confidence = piece.confidence;
        item.acp = piece.acp;
        item.createdAt = m_clock.now();
        items.append(item);
    }
    // The returned value describes the shown transcript as it was before these items, and
    // showRunResults below needs it, so it has to be taken here.
    const LiveWorkspace::ShownTranscript before =
        m_workspace.appendRunResults(sessionID, context->session.transcripts, items);
    context->session.updatedAt = m_clock.now();
    m_workspace.captionOutputChanged();

    // A final result is a point at which the recorder may end its segment. A finished segment
    // comes back through the handler made by makeSegmentFinalizedHandler.
    if (const auto recorder = context->recorders.value(input.id))
        recorder->splitSegmentIfTargetReached();

    const VoxlaneSession copy = context->session;
    QPointer<LiveRecognition> self(this);
    // The save reads the run's session when its wait ends: a copy waiting meanwhile would make
    // the next result's append copy every item of the run.
    QMetaObject::invokeMethod(
        this,
        [self, sessionID] {
            if (!self)
                return;
            self->m_workspace.liveSaves().enqueue(sessionID, self, [self, sessionID]() -> std::optional<VoxlaneSession> {
                // The run is looked up again because it may have ended while the save waited. It
                // then yields nothing, and the state finishRun saved is not overwritten by an
                // older one.
                const auto context = self ? self->run(sessionID) : nullptr;
                if (!context)
                    return std::nullopt;
                return context->session;
            });
        },
        Qt::QueuedConnection);
    m_workspace.showRunResults(copy, items, before);
    m_services.translation.scheduleRealtimeTranslation(items, sessionID);
}

// Replaces the input's previous interim text and passes on the texts of all inputs, since the
// interim line shows them together.
void LiveRecognition::handleInterimText(const QString &text, const InputConfiguration &input, const QUuid &sessionID)
{
    const auto context = run(sessionID);
    if (!context)
        return;
    context->interimText.insert(input.id, text);
    m_workspace.captionOutputChanged();
    m_workspace.showInterimText(sessionID, context->interimText);
}

} // namespace voxlane
