// The MCP bridge's command pass: every half second while the bridge is on, the heartbeat, then
// each accepted command file in name order, answered through the bridge. The commands use the
// view model's own operations, so the window shows what they did; their refusals are only in the
// answers.

#include "MainViewModel.h"

#include "StoreOwner.h"

#include "InputDefaults.h"
#include "MCPApplicationLookup.h"
#include "MCPBridgeMessages.h"
#include "MCPBridgeService.h"
#include "MCPSnapshotPublisher.h"
#include "model/SessionStore.h"
#include "model/TranscriptPersistenceWriter.h"

#include <QPointer>

#include <algorithm>

namespace voxlane {

namespace {

const QString kSignInRequired = QStringLiteral("Voxlaneへログインしてください。");
const QString kControlNotAllowed = QStringLiteral("MCPからのアプリ操作は許可されていません。");
const QString kUnsupported = QStringLiteral("未対応の操作です。");
const QString kSessionNotFound = QStringLiteral("セッションが見つかりません。");
const QString kSessionIDRequired = QStringLiteral("sessionIDが必要です。");
const QString kSessionNotOpened = QStringLiteral("セッションを開けませんでした。");
const QString kCannotCreate = QStringLiteral("音声認識中または未保存結果があるため作成できません。");
const QString kLiveSessionNotFound = QStringLiteral("ライブセッションが見つかりません。");
const QString kLiveSessionNotReady = QStringLiteral("ライブセッションまたは入力の準備ができていません。");
const QString kStopFromWindow =
    QStringLiteral("ファイル認識の停止は、消費時間を確認するためVoxlaneの画面から操作してください。");
const QString kNotRecognizing = QStringLiteral("音声認識中ではありません。");
const QString kCannotStartMeeting =
    QStringLiteral("音声認識中または未保存結果があるため、新しい会議を開始できません。");
const QString kApplicationNotFound =
    QStringLiteral("が見つかりません。アプリを起動して音声を再生してから、もう一度実行してください。");
const QString kNoMicrophone = QStringLiteral("利用できるマイクが見つかりません。");

// "sessionID" as a UUID in the canonical 8-4-4-4-12 form (either case), or none.
std::optional<QUuid> sessionIDArgument(const MCPBridgeCommand &command)
{
    const auto it = command.arguments.constFind(QStringLiteral("sessionID"));
    return it == command.arguments.constEnd() ? std::nullopt : parseStoredUuid(*it);
}

std::optional<QString> argument(const MCPBridgeCommand &command, const QString &name)
{
    const auto it = command.arguments.constFind(name);
    return it == command.arguments.constEnd() ? std::nullopt : std::optional<QString>(*it);
}

MCPSessionSnapshot sessionSnapshot(const VoxlaneSession &session)
{
    return {session.id,         session.title,       session.createdAt, session.updatedAt,
            session.durationMilliseconds, session.sessionType, session.state, session.transcripts};
}

// The new live session of the MCP commands: ready, empty, of the current account.
VoxlaneSession newLiveSession(const QString &title, const QList<InputConfiguration> &inputs,
                              const std::optional<QString> &ownerAccountID, const QDateTime &now)
{
    VoxlaneSession session;
    session.id = QUuid::createUuid();
    session.title = title;
    session.ownerAccountID = ownerAccountID;
    session.sessionRole = VoxlaneSessionRole::source;
    session.createdAt = now;
    session.updatedAt = now;
    session.durationMilliseconds = 0;
    session.inputs = inputs;
    session.sessionType = VoxlaneSessionType::live;
    session.state = VoxlaneSessionState::ready;
    return session;
}

} // namespace

void MainViewModel::scheduleMCPCommandProcessing()
{
    QPointer<MainViewModel> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self)
                self->processPendingMCPCommands();
        },
        Qt::QueuedConnection);
}

void MainViewModel::processPendingMCPCommands()
{
    if (!m_isMCPEnabled)
        return;
    const QDateTime now = m_services.clock->now();
    if (!m_lastMCPSnapshotHeartbeatAt.isValid() || m_lastMCPSnapshotHeartbeatAt.msecsTo(now) >= 5000) {
        m_lastMCPSnapshotHeartbeatAt = now;
        m_mcpSnapshotPublisher->schedule();
    }
    // A command waiting for the source lists holds back the ones after it (they stay in their
    // folder until then), so that commands take effect in the order they came.
    if (m_isMCPCommandWaiting)
        return;
    const QList<MCPBridgeCommand> commands = m_services.mcpBridgeService->pendingCommands();
    if (!m_services.mcpBridgeService->isUsable()) {
        startMCPCommandTimer(); // a folder swapped for a link: the timer stops and the status says why
        return;
    }
    runMCPCommands(commands);
}

void MainViewModel::runMCPCommands(QList<MCPBridgeCommand> commands)
{
    for (qsizetype i = 0; i < commands.size(); ++i) {
        const MCPBridgeCommand &command = commands.at(i);
        // Held back behind a command that waited: answered, not carried out, once too old.
        if (m_services.mcpBridgeService->isExpired(command)) {
            m_services.mcpBridgeService->writeResponse(MCPBridgeService::expiredResponse(command));
            continue;
        }
        if (!m_account->isAuthenticated() || m_account->isRestoringAuthentication()) {
            m_services.mcpBridgeService->writeResponse(MCPBridgeResponse::failed(command.id, kSignInRequired));
            continue;
        }
        if (command.name == QLatin1StringView("get_session")) {
            // The session's file is read off this thread; the commands after it do not wait for
            // it (it changes nothing).
            runMCPGetSession(command, [this](const MCPBridgeResponse &response) {
                m_services.mcpBridgeService->writeResponse(response);
            });
            continue;
        }
        if (!m_allowsMCPControl) {
            m_services.mcpBridgeService->writeResponse(MCPBridgeResponse::failed(command.id, kControlNotAllowed));
            continue;
        }
        if (command.name == QLatin1StringView("create_live_session")) {
            if (!canModifySessions()) {
                m_services.mcpBridgeService->writeResponse(MCPBridgeResponse::failed(command.id, kCannotCreate));
                continue;
            }
            // Written on the edit writer's thread; answered once it is on disk and shown.
            m_isMCPCommandWaiting = true;
            const QDateTime now = m_services.clock->now();
            const QString title = argument(command, QStringLiteral("title")).value_or(sessionTitleDateText(now));
            saveAndOpenMCPSession(command.id, newLiveSession(title, m_inputs, m_account->currentAccountID(), now), false,
                                  answerMCPCommandThenRun(commands.mid(i + 1)));
            return;
        }
        if (command.name == QLatin1StringView("start_meeting_transcription")) {
            // The application and the microphone are looked up in lists read again first, off
            // this thread; the command and those after it go on when they come back.
            m_isMCPCommandWaiting = true;
            QPointer<MainViewModel> self(this);
            refreshAudioSources(false, false, [self, command, rest = commands.mid(i + 1)] {
                if (self)
                    self->runMCPStartMeeting(command, self->answerMCPCommandThenRun(rest));
            });
            return;
        }
        const bool opensSession = command.name == QLatin1StringView("open_session")
                                  || command.name == QLatin1StringView("start_live_recognition");
        if (const auto sessionID = sessionIDArgument(command); opensSession && sessionID) {
            const bool listed = std::any_of(m_sessionSummaries.cbegin(), m_sessionSummaries.cend(),
                                            [&](const SessionSummary &s) { return s.id == *sessionID; });
            if (command.name == QLatin1StringView("open_session") || listed) {
                // The session is read off this thread (after the edit writer has written it, when
                // it holds a save of it); this command and those after it run once the selection
                // has ended, shown or not.
                m_isMCPCommandWaiting = true;
                QPointer<MainViewModel> self(this);
                selectSession(sessionID, [self, command, rest = commands.mid(i + 1)] {
                    if (!self)
                        return;
                    self->m_isMCPCommandWaiting = false;
                    self->m_services.mcpBridgeService->writeResponse(self->runMCPControlCommand(command));
                    self->m_mcpSnapshotPublisher->schedule();
                    self->runMCPCommands(rest);
                });
                return;
            }
        }
        m_services.mcpBridgeService->writeResponse(runMCPControlCommand(command));
    }
}

std::function<void(const MCPBridgeResponse &)> MainViewModel::answerMCPCommandThenRun(QList<MCPBridgeCommand> rest)
{
    QPointer<MainViewModel> self(this);
    return [self, rest = std::move(rest)](const MCPBridgeResponse &response) {
        if (!self)
            return;
        self->m_isMCPCommandWaiting = false;
        self->m_services.mcpBridgeService->writeResponse(response);
        self->runMCPCommands(rest);
    };
}

void MainViewModel::runMCPGetSession(const MCPBridgeCommand &command,
                                     std::function<void(const MCPBridgeResponse &)> respond)
{
    const std::optional<QUuid> sessionID = sessionIDArgument(command);
    if (!sessionID)
        return respond(MCPBridgeResponse::failed(command.id, kSessionNotFound));
    // The file is read on the store's owner, after what was asked of the store before (so one
    // read at a time: a long session's document takes hundreds of megabytes while it is read), and
    // the answer is encoded there too, utterance by utterance, and the session let go: the bridge
    // only writes the bytes, so that a long session's answer does not hold back its other writes.
    SessionStore *store = m_services.store.get();
    runOnStoreOwner(transcriptPersistenceWriter(), [this, store, commandID = command.id, sessionID = *sessionID] {
        QByteArray bytes;
        {
            SessionStoreResult<VoxlaneSession> loaded = store->loadSession(sessionID);
            MCPBridgeResponse response = MCPBridgeResponse::failed(commandID, kSessionNotFound);
            if (loaded.ok()) {
                response = MCPBridgeResponse::succeeded(commandID);
                response.session = sessionSnapshot(loaded.value());
            }
            bytes = MCPBridgeService::responseFileBytes(response);
        }
        // A session that cannot be encoded is answered as one not found: its client waits for an
        // answer.
        if (bytes.isEmpty())
            bytes = MCPBridgeService::responseFileBytes(MCPBridgeResponse::failed(commandID, kSessionNotFound));
        QMetaObject::invokeMethod(
            this,
            [this, commandID, bytes = std::move(bytes)] {
                m_services.mcpBridgeService->writeEncodedResponse(commandID, bytes);
            },
            Qt::QueuedConnection);
    });
}

MCPBridgeResponse MainViewModel::runMCPControlCommand(const MCPBridgeCommand &command)
{
    const QString &name = command.name;
    if (name == QLatin1StringView("open_session")) {
        const std::optional<QUuid> sessionID = sessionIDArgument(command);
        if (!sessionID)
            return MCPBridgeResponse::failed(command.id, kSessionIDRequired);
        // Opened by runMCPCommands before this runs.
        return m_selectedSessionID == sessionID ? MCPBridgeResponse::succeeded(command.id)
                                                : MCPBridgeResponse::failed(command.id, kSessionNotOpened);
    }
    if (name == QLatin1StringView("start_live_recognition")) {
        const std::optional<QUuid> sessionID = sessionIDArgument(command);
        const bool listed = sessionID && std::any_of(m_sessionSummaries.cbegin(), m_sessionSummaries.cend(),
                                                     [&](const SessionSummary &s) { return s.id == *sessionID; });
        if (!listed)
            return MCPBridgeResponse::failed(command.id, kLiveSessionNotFound);
        // Opened by runMCPCommands before this runs.
        if ((m_activeSession && m_activeSession->sessionType == VoxlaneSessionType::media) || !canStartRecognition())
            return MCPBridgeResponse::failed(command.id, kLiveSessionNotReady);
        startRecognition(false, false);
        return MCPBridgeResponse::succeeded(command.id);
    }
    if (name == QLatin1StringView("stop_recognition")) {
        if (!m_isRecognizing)
            return MCPBridgeResponse::failed(command.id, kNotRecognizing);
        if (m_activeSession && m_activeSession->sessionType == VoxlaneSessionType::media)
            return MCPBridgeResponse::failed(command.id, kStopFromWindow);
        stopRecognition(false);
        return MCPBridgeResponse::succeeded(command.id);
    }
    if (name == QLatin1StringView("request_media_session")) {
        presentNewSessionSheet();
        // The sheet opens only while sessions may be modified; the fields stay as they were then.
        if (!m_isNewSessionSheetPresented)
            return MCPBridgeResponse::failed(command.id, kCannotCreate);
        setNewSessionType(VoxlaneSessionType::media);
        if (const auto title = argument(command, QStringLiteral("title")))
            setNewSessionName(*title);
        return MCPBridgeResponse::succeeded(command.id);
    }
    return MCPBridgeResponse::failed(command.id, kUnsupported);
}

void MainViewModel::runMCPStartMeeting(const MCPBridgeCommand &command,
                                       std::function<void(const MCPBridgeResponse &)> respond)
{
    if (!canModifySessions())
        return respond(MCPBridgeResponse::failed(command.id, kCannotStartMeeting));
    const QDateTime now = m_services.clock->now();
    QString title = argument(command, QStringLiteral("title")).value_or(QString()).trimmed();
    if (title.isEmpty())
        title = sessionTitleDateText(now);
    const QString applicationName = argument(command, QStringLiteral("applicationName")).value_or(QString()).trimmed();

    const std::optional<AudioApplication> application = findAudioApplicationForMCP(m_applications, applicationName);
    if (!application) {
        return respond(MCPBridgeResponse::failed(
            command.id, (applicationName.isEmpty() ? QStringLiteral("指定アプリ") : applicationName) + kApplicationNotFound));
    }
    if (m_inputDevices.isEmpty())
        return respond(MCPBridgeResponse::failed(command.id, kNoMicrophone));
    const auto defaultDevice = std::find_if(m_inputDevices.cbegin(), m_inputDevices.cend(),
                                            [](const AudioDevice &device) { return device.isSystemDefault; });
    const AudioDevice &microphone = defaultDevice != m_inputDevices.cend() ? *defaultDevice : m_inputDevices.first();

    QList<InputConfiguration> inputs = normalizedInputConfigurations(m_inputs);
    InputConfiguration &applicationInput = inputs[0];
    applicationInput.kind = InputKind::application;
    applicationInput.sourceID = application->bundleID;
    applicationInput.outputDeviceUID.reset();
    applicationInput.isInputMuted = false;
    applicationInput.isOutputMuted = false;
    applicationInput.label = application->name;
    InputConfiguration &microphoneInput = inputs[1];
    microphoneInput.kind = InputKind::device;
    microphoneInput.sourceID = microphone.uid;
    microphoneInput.outputDeviceUID.reset();
    microphoneInput.isInputMuted = false;
    microphoneInput.isOutputMuted = false;
    microphoneInput.label = QStringLiteral("マイク");

    // The start would be refused for want of usage time: say so now, before a session exists
    // that nothing would ever be recorded into.
    if (const auto reason = liveStartCreditBlockReason())
        return respond(MCPBridgeResponse::failed(command.id, *reason));

    saveAndOpenMCPSession(command.id, newLiveSession(title, inputs, m_account->currentAccountID(), now), true,
                          [respond = std::move(respond), title, applicationName = application->name](
                              MCPBridgeResponse response) {
                              if (response.success) {
                                  response.message = QStringLiteral("「") + title + QStringLiteral("」を作成し、")
                                      + applicationName + QStringLiteral("とマイクで音声認識を開始しています。");
                              }
                              respond(response);
                          });
}

void MainViewModel::saveAndOpenMCPSession(const QUuid &commandID, const VoxlaneSession &session, bool startsRecognition,
                                          std::function<void(const MCPBridgeResponse &)> respond)
{
    // Written on the edit writer's thread; shown (and its recognition started) once it is on disk,
    // and only then answered.
    QPointer<MainViewModel> self(this);
    saveAndRememberLater(
        session,
        [self, commandID, session, startsRecognition, respond = std::move(respond),
         accountID = m_account->currentAccountID()](const SessionStoreStatus &saved, const SessionStoreStatus &remembered) {
            if (!self)
                return;
            if (!saved.ok())
                return respond(MCPBridgeResponse::failed(commandID, saved.error().errorDescription()));
            if (self->m_account->currentAccountID() != accountID || !self->canModifySessions()) {
                // Signed out, or a recognition started meanwhile: the session stays stored, unshown.
                self->reloadSessionSummaries();
                return respond(MCPBridgeResponse::failed(commandID, startsRecognition ? kCannotStartMeeting : kCannotCreate));
            }
            self->activateRememberedSession(session, remembered);
            self->upsertSessionSummary(session);
            if (startsRecognition)
                self->startRecognition(false, false);
            respond(MCPBridgeResponse::succeeded(commandID));
        });
}

std::optional<QString> MainViewModel::liveStartCreditBlockReason() const
{
    if (!m_usageBalance->creditBalance()) {
        return m_usageBalance->isCreditBalanceLoading() ? QStringLiteral("音声認識の残時間を確認しています。しばらくお待ちください。")
                                        : QStringLiteral("音声認識の残時間を取得できませんでした。設定から再読み込みしてください。");
    }
    if (m_usageBalance->creditBalance()->availableMilliseconds <= 0)
        return QStringLiteral("音声認識時間が足りません。設定から時間をチャージしてください。");
    return std::nullopt;
}

} // namespace voxlane
