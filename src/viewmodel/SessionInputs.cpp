// The shown session's inputs and the input strip's edits of them: plain edits (saved with the
// session, refused while recognising), live edits (passed to a running capture or client), the
// monitor output, the colour, and the media session's recognition language.

#include "SessionInputs.h"

#include "InputDefaults.h"
#include "LiveCapture.h"
#include "LiveRecognitionContext.h"
#include "UsageAccount.h"
#include "WordDictionaries.h"

#include "audio/AudioCaptureSession.h"
#include "audio/AudioSourceService.h"
#include "dictionary/UserDictionaryStore.h"
#include "model/Clock.h"
#include "model/LiveSessionSaveCoordinator.h"
#include "model/TranscriptPersistenceWriter.h"
#include "recognition/ACPRecognitionClient.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>

namespace voxlane {

namespace {

// The live run of the shown session, given the strip's inputs; none when the session does not run.
std::shared_ptr<LiveRecognitionContext> liveRunGivenInputs(const SessionInputsWorkspace &workspace,
                                                           const QList<InputConfiguration> &inputs)
{
    const std::optional<VoxlaneSession> &shown = workspace.shownSession();
    const auto context = shown ? workspace.liveRun(shown->id) : nullptr;
    if (context) {
        context->inputs = inputs;
        context->session.inputs = inputs;
    }
    return context;
}

} // namespace

SessionInputs::SessionInputs(Services services, SessionInputsWorkspace &workspace, QObject *parent)
    : QObject(parent), m_clock(services.clock), m_account(services.account), m_dictionaries(services.dictionaries),
      m_userDictionary(services.userDictionary), m_workspace(workspace),
      m_inputs(defaultInputConfigurations()), m_sources(std::move(services.sources))
{
}

SessionInputs::~SessionInputs()
{
    // The system's reports stop before anything else goes (the service itself goes first of the members).
    if (m_sources)
        m_sources->stopMonitoring();
}

void SessionInputs::showInputs(const QList<InputConfiguration> &inputs)
{
    m_inputs = inputs;
    emit inputsChanged();
}

QList<InputConfiguration> SessionInputs::usableInputs() const
{
    QList<InputConfiguration> usable;
    for (const InputConfiguration &input : m_inputs) {
        if (!input.sourceID)
            continue;
        const QString &source = *input.sourceID;
        const bool present = input.kind == InputKind::device
            ? std::any_of(m_inputDevices.cbegin(), m_inputDevices.cend(), [&](const AudioDevice &d) { return d.uid == source; })
            : std::any_of(m_applications.cbegin(), m_applications.cend(),
                          [&](const AudioApplication &a) { return a.bundleID == source; });
        if (present)
            usable.append(input);
    }
    return usable;
}

InputConfiguration *SessionInputs::inputNamed(const QUuid &inputID)
{
    for (InputConfiguration &input : m_inputs) {
        if (input.id == inputID)
            return &input;
    }
    return nullptr;
}

void SessionInputs::saveInputs()
{
    const std::optional<VoxlaneSession> &shown = m_workspace.shownSession();
    if (!shown || shown->sessionType == VoxlaneSessionType::media)
        return;
    VoxlaneSession copy = *shown;
    copy.inputs = m_inputs;
    copy.updatedAt = m_clock.now();
    m_workspace.showChangedSession(copy);
    saveShownSession(copy, QStringLiteral("入力設定を保存できません: "));
}

void SessionInputs::saveShownSession(const VoxlaneSession &session, const QString &failure)
{
    // On the edit writer's thread, in place of an edit save of the session still waiting there
    // (the shown session holds that edit as well) and after the saves handed over before.
    // Its answer is taken only in the account it was made in. Handed over just before a change of
    // account, the save is written in the account left (before the job that changes the store's
    // account), and its answer carries that account's list, or a failure of a session no longer
    // shown: from the window's reset until the next account's activation has answered no account
    // is current, and answers arrive in the order the owner ran them, so such an answer meets
    // another account (or none) and is dropped.
    TranscriptPersistenceWriter &writer = m_workspace.storeOwner();
    const quint64 ticket = writer.save(session);
    auto *watch = new QObject(this);
    connect(&writer, &TranscriptPersistenceWriter::finished, watch,
            [this, watch, ticket, failure, account = m_account.currentAccountID()](const TranscriptPersistenceResult &result) {
                if (result.ticket != ticket)
                    return;
                watch->deleteLater();
                if (m_account.currentAccountID() != account)
                    return;
                if (!result.outcome.ok())
                    return m_workspace.showErrorBannerOnSelectedSession(failure + result.outcome.error().errorDescription());
                if (*result.outcome == TranscriptPersistenceResult::Outcome::written)
                    m_workspace.showStoredList(result.summaries);
            });
}

void SessionInputs::setInputSource(const std::optional<QString> &sourceID, const QUuid &inputID)
{
    InputConfiguration *input = isRecognizing() ? nullptr : inputNamed(inputID);
    if (!input)
        return;
    input->sourceID = sourceID;
    emit inputsChanged();
    saveInputs();
}

void SessionInputs::setInputKind(InputKind kind, const QUuid &inputID)
{
    InputConfiguration *input = isRecognizing() ? nullptr : inputNamed(inputID);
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

void SessionInputs::toggleEchoCancellation(const QUuid &inputID)
{
    InputConfiguration *input = isRecognizing() ? nullptr : inputNamed(inputID);
    if (!input || input->kind != InputKind::device)
        return;
    input->isEchoCancellationEnabled = !input->isEchoCancellationEnabled;
    emit inputsChanged();
    saveInputs();
}

void SessionInputs::renameInput(const QString &label, const QUuid &inputID)
{
    InputConfiguration *input = isRecognizing() ? nullptr : inputNamed(inputID);
    if (!input)
        return;
    input->label = label;
    emit inputsChanged();
    saveInputs();
}

void SessionInputs::applyLiveInputEdit(const QUuid &inputID, const std::function<void(AudioCaptureSession &)> &toCapture)
{
    emit inputsChanged();
    const auto context = liveRunGivenInputs(m_workspace, m_inputs);
    if (!context) {
        saveInputs();
        return;
    }
    if (const auto capture = context->captures.value(inputID))
        toCapture(*capture);
}

void SessionInputs::toggleInputMuted(const QUuid &inputID)
{
    InputConfiguration *input = inputNamed(inputID);
    if (!input)
        return;
    input->isInputMuted = !input->isInputMuted;
    const bool muted = input->isInputMuted;
    applyLiveInputEdit(inputID, [muted](AudioCaptureSession &capture) { capture.setInputMuted(muted); });
}

void SessionInputs::toggleOutputMuted(const QUuid &inputID)
{
    InputConfiguration *input = inputNamed(inputID);
    if (!input || input->kind != InputKind::device || !input->outputDeviceUID)
        return;
    input->isOutputMuted = !input->isOutputMuted;
    const bool muted = input->isOutputMuted;
    applyLiveInputEdit(inputID, [muted](AudioCaptureSession &capture) { capture.setOutputMuted(muted); });
}

void SessionInputs::setRecognitionGainDecibels(double decibels, const QUuid &inputID)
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

void SessionInputs::setInputOutputDevice(const std::optional<QString> &outputDeviceUID, const QUuid &inputID)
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

    const std::optional<VoxlaneSession> &shown = m_workspace.shownSession();
    const auto context = isRecognizing() && shown ? m_workspace.liveRun(shown->id) : nullptr;
    const auto capture = context ? context->captures.value(inputID) : nullptr;
    if (!capture) {
        saveInputs();
        return;
    }
    QString failure;
    const auto device = liveMonitorOutputDeviceID(*input, m_outputDevices);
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
    const auto restored = liveMonitorOutputDeviceID(*input, m_outputDevices);
    // Back to what ran before; should that fail too, the banner below already says the monitor
    // output could not be changed, and the session runs on without one.
    if (restored)
        static_cast<void>(capture->configureMonitorOutput(*restored));
    capture->setOutputMuted(previousMuted);
    m_workspace.showErrorBannerOnSelectedSession(QStringLiteral("モニター出力を変更できません: ") + failure);
}

void SessionInputs::setInputRecognitionLanguage(RecognitionLanguage language, const QUuid &inputID)
{
    InputConfiguration *input = inputNamed(inputID);
    if (!input || input->recognitionLanguage == language)
        return;
    input->recognitionLanguage = language;
    emit inputsChanged();
    const auto context = liveRunGivenInputs(m_workspace, m_inputs);
    if (!context) {
        saveInputs();
        return;
    }
    context->session.updatedAt = m_clock.now();
    context->interimText.insert(inputID, QString());
    m_workspace.showInterimText(context->sessionID, context->interimText);
    m_workspace.showChangedSession(context->session);
    m_workspace.captionOutputChanged();

    QPointer<SessionInputs> self(this);
    const VoxlaneSession copy = context->session;
    QMetaObject::invokeMethod(
        this,
        [self, copy] {
            if (self)
                self->m_workspace.liveSaves().enqueue(copy);
        },
        Qt::QueuedConnection);
    if (!context->clients.contains(inputID))
        return;
    // The new language reaches the client with the vocabulary of the run; a later change wins.
    using Loaded = Result<WordDictionaries::LingleProfileWords, QString>;
    m_dictionaries.loadLingleProfileWords([self, context, inputID, language](const Loaded &loaded) {
        if (!self)
            return;
        if (!loaded) {
            self->m_workspace.showErrorBannerOnSelectedSession(QStringLiteral("認識言語を反映できませんでした: ")
                                                               + loaded.error());
            return;
        }
        if (self->m_workspace.liveRun(context->sessionID) != context || context->isStopping)
            return;
        const auto input = std::find_if(context->inputs.cbegin(), context->inputs.cend(),
                                        [&](const InputConfiguration &candidate) { return candidate.id == inputID; });
        if (input == context->inputs.cend() || input->recognitionLanguage != language)
            return;
        const WordDictionaries::LingleProfileWords &lingle = *loaded;
        context->lingleProfileWords = lingle.words;
        const QString words =
            UserDictionaryStore::profileWordsString(self->m_userDictionary.snapshot().words, lingle.words);
        if (const auto client = context->clients.value(inputID))
            client->updateRecognitionLanguage(language, words, lingle.revision);
    });
}

void SessionInputs::setInputColor(const QString &color, const QUuid &inputID)
{
    InputConfiguration *input = isRecognizing() ? nullptr : inputNamed(inputID);
    if (!input)
        return;
    const auto normalized = normalizedInputColor(color);
    if (!normalized || *normalized == input->colorHex)
        return;
    input->colorHex = *normalized;
    emit inputsChanged();
    const std::optional<VoxlaneSession> &shown = m_workspace.shownSession();
    if (shown && shown->sessionType == VoxlaneSessionType::live) {
        VoxlaneSession copy = *shown;
        copy.inputs = m_inputs;
        for (TranscriptItem &item : copy.transcripts) {
            if (item.inputID == inputID)
                item.colorHex = *normalized;
        }
        copy.updatedAt = m_clock.now();
        m_workspace.showRecolouredSession(copy);
    }
    saveInputs();
}

bool SessionInputs::setRecognitionLanguage(RecognitionLanguage language)
{
    const std::optional<VoxlaneSession> &shown = m_workspace.shownSession();
    if (!shown || shown->sessionType != VoxlaneSessionType::media || shown->inputs.isEmpty())
        return false;
    if (shown->inputs.first().recognitionLanguage == language)
        return true;
    VoxlaneSession copy = *shown;
    copy.inputs.first().recognitionLanguage = language;
    copy.updatedAt = m_clock.now();
    m_workspace.showChangedSession(copy);
    // Its answer is taken only in the account it was made in (as an input change's).
    saveShownSession(copy, QStringLiteral("認識言語を保存できません: "));
    return true;
}

} // namespace voxlane
