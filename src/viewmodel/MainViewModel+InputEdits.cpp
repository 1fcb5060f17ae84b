// The input strip's edits of the active session's inputs: plain edits (saved with the session,
// refused while recognising), live edits (passed to a running capture or client), the monitor
// output, the colour, and the media session's recognition language.

#include "MainViewModel.h"

#include "ShownArchiveListing.h"

#include "InputDefaults.h"

#include "model/LiveSessionSaveCoordinator.h"
#include "model/SessionStore.h"
#include "model/TranscriptPersistenceWriter.h"
#include "recognition/ACPRecognitionClient.h"
#include "dictionary/UserDictionaryStore.h"

#include <QMetaObject>
#include <QPointer>

namespace voxlane {

std::shared_ptr<LiveRecognitionContext> MainViewModel::activeLiveRecognitionContext() const
{
    return m_activeSession ? m_liveRecognition->run(m_activeSession->id) : nullptr;
}

InputConfiguration *MainViewModel::inputNamed(const QUuid &inputID)
{
    for (InputConfiguration &input : m_inputs) {
        if (input.id == inputID)
            return &input;
    }
    return nullptr;
}

void MainViewModel::saveInputs()
{
    if (!m_activeSession || m_activeSession->sessionType == VoxlaneSessionType::media)
        return;
    VoxlaneSession copy = *m_activeSession;
    copy.inputs = m_inputs;
    copy.updatedAt = m_services.clock->now();
    setActiveSession(copy);
    // On the edit writer's thread, in place of an edit save of the session still waiting there
    // (the shown session holds that edit as well) and after the saves handed over before.
    // Its answer is taken only in the account it was made in. Handed over just before a change of
    // account, the save is written in the account left (before the job that changes the store's
    // account), and its answer carries that account's list, or a failure of a session no longer
    // shown: from the window's reset until the next account's activation has answered no account
    // is current, and answers arrive in the order the owner ran them, so such an answer meets
    // another account (or none) and is dropped.
    TranscriptPersistenceWriter &writer = transcriptPersistenceWriter();
    const quint64 ticket = writer.save(copy);
    auto *watch = new QObject(this);
    connect(&writer, &TranscriptPersistenceWriter::finished, watch,
            [this, watch, ticket, account = m_account->currentAccountID()](const TranscriptPersistenceResult &result) {
                if (result.ticket != ticket)
                    return;
                watch->deleteLater();
                if (m_account->currentAccountID() != account)
                    return;
                if (!result.outcome.ok())
                    return setErrorBannerOnSelectedSession(QStringLiteral("入力設定を保存できません: ") + result.outcome.error().errorDescription());
                if (*result.outcome == TranscriptPersistenceResult::Outcome::written)
                    applySessionListing(listingWithShownArchive(result.summaries, m_archivedSessions));
            });
}


void MainViewModel::setInputSource(const std::optional<QString> &sourceID, const QUuid &inputID)
{
    InputConfiguration *input = m_isRecognizing ? nullptr : inputNamed(inputID);
    if (!input)
        return;
    input->sourceID = sourceID;
    emit inputsChanged();
    saveInputs();
}

void MainViewModel::setInputKind(InputKind kind, const QUuid &inputID)
{
    InputConfiguration *input = m_isRecognizing ? nullptr : inputNamed(inputID);
    if (!input || input->kind == kind)
        return;
    input->kind = kind;
    if (kind == InputKind::device) {
        input->sourceID = m_inputDevices.isEmpty() ? std::nullopt : std::optional(m_inputDevices.first().uid);
        input->label = QStringLiteral("マイク");
    } else {
        input->sourceID.reset();
        input->label = QStringLiteral("アプリ");
    }
    emit inputsChanged();
    saveInputs();
}

void MainViewModel::toggleEchoCancellation(const QUuid &inputID)
{
    InputConfiguration *input = m_isRecognizing ? nullptr : inputNamed(inputID);
    if (!input || input->kind != InputKind::device)
        return;
    input->isEchoCancellationEnabled = !input->isEchoCancellationEnabled;
    emit inputsChanged();
    saveInputs();
}

void MainViewModel::renameInput(const QString &label, const QUuid &inputID)
{
    InputConfiguration *input = m_isRecognizing ? nullptr : inputNamed(inputID);
    if (!input)
        return;
    input->label = label;
    emit inputsChanged();
    saveInputs();
}

void MainViewModel::applyLiveInputEdit(const QUuid &inputID, const std::function<void(AudioCaptureSession &)> &toCapture)
{
    emit inputsChanged();
    const auto context = activeLiveRecognitionContext();
    if (!context) {
        saveInputs();
        return;
    }
    context->inputs = m_inputs;
    context->session.inputs = m_inputs;
    if (const auto capture = context->captures.value(inputID))
        toCapture(*capture);
}

void MainViewModel::toggleInputMuted(const QUuid &inputID)
{
    InputConfiguration *input = inputNamed(inputID);
    if (!input)
        return;
    input->isInputMuted = !input->isInputMuted;
    const bool muted = input->isInputMuted;
    applyLiveInputEdit(inputID, [muted](AudioCaptureSession &capture) { capture.setInputMuted(muted); });
}

void MainViewModel::toggleOutputMuted(const QUuid &inputID)
{
    InputConfiguration *input = inputNamed(inputID);
    if (!input || input->kind != InputKind::device || !input->outputDeviceUID)
        return;
    input->isOutputMuted = !input->isOutputMuted;
    const bool muted = input->isOutputMuted;
    applyLiveInputEdit(inputID, [muted](AudioCaptureSession &capture) { capture.setOutputMuted(muted); });
}

void MainViewModel::setRecognitionGainDecibels(double decibels, const QUuid &inputID)
{
    InputConfiguration *input = inputNamed(inputID);
    if (!input)
        return;
    const double clamped = std::clamp(decibels, 0.0, maximumRecognitionGainDecibels);
    if (clamped == input->recognitionGainDecibels)
        return;
    input->recognitionGainDecibels = clamped;
    applyLiveInputEdit(inputID, [clamped](AudioCaptureSession &capture) { capture.setRecognitionGainDecibels(clamped); });
}

void MainViewModel::setInputOutputDevice(const std::optional<QString> &outputDeviceUID, const QUuid &inputID)
{
    InputConfiguration *input = inputNamed(inputID);
    if (!input || input->kind == InputKind::application)
        return;
    const std::optional<QString> previousUID = input->outputDeviceUID;
    const bool previousMuted = input->isOutputMuted;
    input->outputDeviceUID = outputDeviceUID;
    if (!outputDeviceUID)
        input->isOutputMuted = false;
    emit inputsChanged();

    const auto context = m_isRecognizing ? activeLiveRecognitionContext() : nullptr;
    const auto capture = context ? context->captures.value(inputID) : nullptr;
    if (!capture) {
        saveInputs();
        return;
    }
    QString failure;
    const auto device = monitorOutputDeviceID(*input);
    if (!device) {
        failure = device.error().errorDescription();
    } else if (const auto configured = capture->configureMonitorOutput(*device); !configured) {
        failure = configured.error().description();
    }
    if (failure.isEmpty()) {
        capture->setOutputMuted(input->isOutputMuted);
        context->inputs = m_inputs;
        context->session.inputs = m_inputs;
        return;
    }
    input->outputDeviceUID = previousUID;
    input->isOutputMuted = previousMuted;
    emit inputsChanged();
    const auto restored = monitorOutputDeviceID(*input);
    // Back to what ran before; should that fail too, the banner below already says the monitor
    // output could not be changed, and the session runs on without one.
    if (restored)
        static_cast<void>(capture->configureMonitorOutput(*restored));
    capture->setOutputMuted(previousMuted);
    setErrorBannerOnSelectedSession(QStringLiteral("モニター出力を変更できません: ") + failure);
}

void MainViewModel::setInputRecognitionLanguage(RecognitionLanguage language, const QUuid &inputID)
{
    InputConfiguration *input = inputNamed(inputID);
    if (!input || input->recognitionLanguage == language)
        return;
    input->recognitionLanguage = language;
    emit inputsChanged();
    const auto context = activeLiveRecognitionContext();
    if (!context) {
        saveInputs();
        return;
    }
    context->inputs = m_inputs;
    context->session.inputs = m_inputs;
    context->session.updatedAt = m_services.clock->now();
    context->interimText.insert(inputID, QString());
    m_interimText = context->interimText;
    emit interimTextChanged();
    setActiveSession(context->session);
    m_captionOutput->announceChange();

    QPointer<MainViewModel> self(this);
    const VoxlaneSession copy = context->session;
    QMetaObject::invokeMethod(
        this,
        [self, copy] {
            if (self)
                self->liveSessionSaveCoordinator().enqueue(copy);
        },
        Qt::QueuedConnection);
    if (!context->clients.contains(inputID))
        return;
    // The new language reaches the client with the vocabulary of the run; a later change wins.
    using Loaded = Result<WordDictionaries::LingleProfileWords, QString>;
    m_wordDictionaries->loadLingleProfileWords([self, context, inputID, language](const Loaded &loaded) {
        if (!self)
            return;
        if (!loaded) {
            self->setErrorBannerOnSelectedSession(QStringLiteral("認識言語を反映できませんでした: ") + loaded.error());
            return;
        }
        if (self->m_liveRecognition->run(context->sessionID) != context || context->isStopping)
            return;
        const auto input = std::find_if(context->inputs.cbegin(), context->inputs.cend(),
                                        [&](const InputConfiguration &candidate) { return candidate.id == inputID; });
        if (input == context->inputs.cend() || input->recognitionLanguage != language)
            return;
        const WordDictionaries::LingleProfileWords &lingle = *loaded;
        context->lingleProfileWords = lingle.words;
        const QString words =
            UserDictionaryStore::profileWordsString(self->userDictionaryStore().snapshot().words, lingle.words);
        if (const auto client = context->clients.value(inputID))
            client->updateRecognitionLanguage(language, words, lingle.revision);
    });
}

void MainViewModel::setInputColor(const QString &color, const QUuid &inputID)
{
    InputConfiguration *input = m_isRecognizing ? nullptr : inputNamed(inputID);
    if (!input)
        return;
    const auto normalized = normalizedInputColor(color);
    if (!normalized || *normalized == input->colorHex)
        return;
    input->colorHex = *normalized;
    emit inputsChanged();
    if (m_activeSession && m_activeSession->sessionType == VoxlaneSessionType::live) {
        VoxlaneSession copy = *m_activeSession;
        copy.inputs = m_inputs;
        for (TranscriptItem &item : copy.transcripts) {
            if (item.inputID == inputID)
                item.colorHex = *normalized;
        }
        copy.updatedAt = m_services.clock->now();
        setActiveSession(copy);
        setTranscripts(copy.transcripts);
        rebuildLiveWaveformChannels(copy);
    }
    saveInputs();
}

bool MainViewModel::setRecognitionLanguage(RecognitionLanguage language)
{
    if (!m_activeSession || m_activeSession->sessionType != VoxlaneSessionType::media || m_activeSession->inputs.isEmpty())
        return false;
    if (m_activeSession->inputs.first().recognitionLanguage == language)
        return true;
    VoxlaneSession copy = *m_activeSession;
    copy.inputs.first().recognitionLanguage = language;
    copy.updatedAt = m_services.clock->now();
    setActiveSession(copy);
    // On the edit writer's thread, in place of an edit save of the session still waiting there
    // (the shown session holds that edit as well) and after the saves handed over before.
    // Its answer is taken only in the account it was made in (as an input change's, above).
    TranscriptPersistenceWriter &writer = transcriptPersistenceWriter();
    const quint64 ticket = writer.save(copy);
    auto *watch = new QObject(this);
    connect(&writer, &TranscriptPersistenceWriter::finished, watch,
            [this, watch, ticket, account = m_account->currentAccountID()](const TranscriptPersistenceResult &result) {
                if (result.ticket != ticket)
                    return;
                watch->deleteLater();
                if (m_account->currentAccountID() != account)
                    return;
                if (!result.outcome.ok())
                    return setErrorBannerOnSelectedSession(QStringLiteral("認識言語を保存できません: ") + result.outcome.error().errorDescription());
                if (*result.outcome == TranscriptPersistenceResult::Outcome::written)
                    applySessionListing(listingWithShownArchive(result.summaries, m_archivedSessions));
            });
    return true;
}

} // namespace voxlane
