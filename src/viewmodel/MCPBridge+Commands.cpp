// The bridge's command pass: every half second while the bridge is on, the heartbeat, then each
// accepted command file in name order, answered through the bridge. The commands use the
// window's own operations, so the window shows what they did; their refusals are only in the
// answers.

#include "MCPBridge.h"

#include "StoreOwner.h"

#include "InputDefaults.h"
#include "MCPApplicationLookup.h"
#include "MCPBridgeMessages.h"
#include "MCPBridgeService.h"
#include "UsageAccount.h"
#include "UsageBalance.h"
#include "model/Clock.h"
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

void MCPBridge::scheduleProcessing()
{
    QPointer<MCPBridge> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self)
                self->processPendingCommands();
        },
        Qt::QueuedConnection);
}

void MCPBridge::processPendingCommands()
{
    if (!m_isEnabled)
        return;
    const QDateTime now = m_services.clock.now();
    if (!m_lastHeartbeatAt.isValid() || m_lastHeartbeatAt.msecsTo(now) >= 5000) {
        m_lastHeartbeatAt = now;
        emit snapshotDue();
    }
    // A command that waits (a session written or opened, the source lists read again) holds back
    // the ones after it (they stay in their folder until then), so that commands take effect in
    // the order they came.
    if (m_isCommandWaiting)
        return;
    const QList<MCPBridgeCommand> commands = m_services.bridge.pendingCommands();
    if (!m_services.bridge.isUsable()) {
        openBridge(); // a folder swapped for a link: the timer stops and the status says why
        return;
    }
    runCommands(commands);
}

void MCPBridge::runCommands(QList<MCPBridgeCommand> commands)
{
    for (qsizetype i = 0; i < commands.size(); ++i) {
        const MCPBridgeCommand &command = commands.at(i);
        // Held back behind a command that waited: answered, not carried out, once too old.
        if (m_services.bridge.isExpired(command)) {
            m_services.bridge.writeResponse(MCPBridgeService::expiredResponse(command));
            continue;
        }
        if (!isAccountShared()) {
            m_services.bridge.writeResponse(MCPBridgeResponse::failed(command.id, kSignInRequired));
            continue;
        }
        if (command.name == QLatin1StringView("get_session")) {
            // The session's file is read off this thread; the commands after it do not wait for
            // it (it changes nothing).
            runGetSession(command);
            continue;
        }
        if (!m_allowsControl) {
            m_services.bridge.writeResponse(MCPBridgeResponse::failed(command.id, kControlNotAllowed));
            continue;
        }
        if (command.name == QLatin1StringView("create_live_session")) {
            if (!m_workspace.maySessionsChange()) {
                m_services.bridge.writeResponse(MCPBridgeResponse::failed(command.id, kCannotCreate));
                continue;
            }
            // Written on the store's owner; answered once it is on disk and shown.
            m_isCommandWaiting = true;
            const QDateTime now = m_services.clock.now();
            const QString title = argument(command, QStringLiteral("title")).value_or(sessionTitleDateText(now));
            saveAndOpenSession(command.id,
                               newLiveSession(title, m_workspace.shownInputs(), m_services.account.currentAccountID(), now),
                               false, answerThenRun(commands.mid(i + 1)));
            return;
        }
        if (command.name == QLatin1StringView("start_meeting_transcription")) {
            // The application and the microphone are looked up in lists read again first, off
            // this thread; the command and those after it go on when they come back.
            m_isCommandWaiting = true;
            QPointer<MCPBridge> self(this);
            m_workspace.readAudioSources([self, command, rest = commands.mid(i + 1)] {
                if (self)
                    self->runStartMeeting(command, self->answerThenRun(rest));
            });
            return;
        }
        const bool opensSession = command.name == QLatin1StringView("open_session")
                                  || command.name == QLatin1StringView("start_live_recognition");
        if (const auto sessionID = sessionIDArgument(command); opensSession && sessionID) {
            if (command.name == QLatin1StringView("open_session") || m_workspace.isListedSession(*sessionID)) {
                // The session is read off this thread (after the store's owner has written it, when
                // it holds a save of it); this command and those after it run once the selection
                // has ended, shown or not.
                m_isCommandWaiting = true;
                QPointer<MCPBridge> self(this);
                m_workspace.chooseSession(*sessionID, [self, command, rest = commands.mid(i + 1)] {
                    if (!self)
                        return;
                    self->m_isCommandWaiting = false;
                    self->m_services.bridge.writeResponse(self->runControlCommand(command));
                    emit self->snapshotDue();
                    self->runCommands(rest);
                });
                return;
            }
        }
        m_services.bridge.writeResponse(runControlCommand(command));
    }
}

MCPBridge::Respond MCPBridge::answerThenRun(QList<MCPBridgeCommand> rest)
{
    QPointer<MCPBridge> self(this);
    return [self, rest = std::move(rest)](const MCPBridgeResponse &response) {
        if (!self)
            return;
        self->m_isCommandWaiting = false;
        self->m_services.bridge.writeResponse(response);
        self->runCommands(rest);
    };
}

void MCPBridge::runGetSession(const MCPBridgeCommand &command)
{
    const std::optional<QUuid> sessionID = sessionIDArgument(command);
    if (!sessionID)
        return m_services.bridge.writeResponse(MCPBridgeResponse::failed(command.id, kSessionNotFound));
    // The file is read on the store's owner, after what was asked of the store before (so one
    // read at a time: a long session's document takes hundreds of megabytes while it is read), and
    // the answer is encoded there too, utterance by utterance, and the session let go: the bridge
    // only writes the bytes, so that a long session's answer does not hold back its other writes.
    // The bytes go to the bridge service, which outlives the store's owner.
    SessionStore *store = &m_services.store;
    MCPBridgeService *bridge = &m_services.bridge;
    runOnStoreOwner(m_workspace.storeOwner(), [bridge, store, commandID = command.id, sessionID = *sessionID] {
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
            bridge, [bridge, commandID, bytes = std::move(bytes)] { bridge->writeEncodedResponse(commandID, bytes); },
            Qt::QueuedConnection);
    });
}

MCPBridgeResponse MCPBridge::runControlCommand(const MCPBridgeCommand &command)
{
    const QString &name = command.name;
    const std::optional<VoxlaneSession> &shown = m_workspace.shownSession();
    if (name == QLatin1StringView("open_session")) {
        const std::optional<QUuid> sessionID = sessionIDArgument(command);
        if (!sessionID)
            return MCPBridgeResponse::failed(command.id, kSessionIDRequired);
        // Opened by runCommands before this runs.
        return m_workspace.chosenSessionID() == sessionID ? MCPBridgeResponse::succeeded(command.id)
                                                          : MCPBridgeResponse::failed(command.id, kSessionNotOpened);
    }
    if (name == QLatin1StringView("start_live_recognition")) {
        const std::optional<QUuid> sessionID = sessionIDArgument(command);
        if (!sessionID || !m_workspace.isListedSession(*sessionID))
            return MCPBridgeResponse::failed(command.id, kLiveSessionNotFound);
        // Opened by runCommands before this runs.
        if ((shown && shown->sessionType == VoxlaneSessionType::media) || !m_workspace.mayRecognitionStart())
            return MCPBridgeResponse::failed(command.id, kLiveSessionNotReady);
        m_workspace.startShownRecognition();
        return MCPBridgeResponse::succeeded(command.id);
    }
    if (name == QLatin1StringView("stop_recognition")) {
        if (!m_workspace.isRecognitionRunning())
            return MCPBridgeResponse::failed(command.id, kNotRecognizing);
        if (shown && shown->sessionType == VoxlaneSessionType::media)
            return MCPBridgeResponse::failed(command.id, kStopFromWindow);
        m_workspace.stopShownRecognition();
        return MCPBridgeResponse::succeeded(command.id);
    }
    if (name == QLatin1StringView("request_media_session")) {
        // The sheet opens only while sessions may be modified; the fields stay as they were then.
        if (!m_workspace.presentNewMediaSessionSheet(argument(command, QStringLiteral("title"))))
            return MCPBridgeResponse::failed(command.id, kCannotCreate);
        return MCPBridgeResponse::succeeded(command.id);
    }
    return MCPBridgeResponse::failed(command.id, kUnsupported);
}

void MCPBridge::runStartMeeting(const MCPBridgeCommand &command, Respond respond)
{
    if (!m_workspace.maySessionsChange())
        return respond(MCPBridgeResponse::failed(command.id, kCannotStartMeeting));
    const QDateTime now = m_services.clock.now();
    QString title = argument(command, QStringLiteral("title")).value_or(QString()).trimmed();
    if (title.isEmpty())
        title = sessionTitleDateText(now);
    const QString applicationName = argument(command, QStringLiteral("applicationName")).value_or(QString()).trimmed();

    const std::optional<AudioApplication> application =
        findAudioApplicationForMCP(m_workspace.applications(), applicationName);
    if (!application) {
        return respond(MCPBridgeResponse::failed(
            command.id, (applicationName.isEmpty() ? QStringLiteral("指定アプリ") : applicationName) + kApplicationNotFound));
    }
    const QList<AudioDevice> &devices = m_workspace.inputDevices();
    if (devices.isEmpty())
        return respond(MCPBridgeResponse::failed(command.id, kNoMicrophone));
    const auto defaultDevice = std::find_if(devices.cbegin(), devices.cend(),
                                            [](const AudioDevice &device) { return device.isSystemDefault; });
    const AudioDevice &microphone = defaultDevice != devices.cend() ? *defaultDevice : devices.first();

    QList<InputConfiguration> inputs = normalizedInputConfigurations(m_workspace.shownInputs());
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

    saveAndOpenSession(command.id, newLiveSession(title, inputs, m_services.account.currentAccountID(), now), true,
                          [respond = std::move(respond), title, applicationName = application->name](
                              MCPBridgeResponse response) {
                              if (response.success) {
                                  response.message = QStringLiteral("「") + title + QStringLiteral("」を作成し、")
                                      + applicationName + QStringLiteral("とマイクで音声認識を開始しています。");
                              }
                              respond(response);
                          });
}

void MCPBridge::saveAndOpenSession(const QUuid &commandID, const VoxlaneSession &session, bool startsRecognition,
                                   Respond respond)
{
    // Written on the store's owner; shown (and its recognition started) once it is on disk, and
    // only then answered.
    QPointer<MCPBridge> self(this);
    m_workspace.saveAndRememberSession(
        session,
        [self, commandID, session, startsRecognition, respond = std::move(respond),
         accountID = m_services.account.currentAccountID()](const SessionStoreStatus &saved,
                                                            const SessionStoreStatus &remembered) {
            if (!self)
                return;
            if (!saved.ok())
                return respond(MCPBridgeResponse::failed(commandID, saved.error().errorDescription()));
            if (self->m_services.account.currentAccountID() != accountID || !self->m_workspace.maySessionsChange()) {
                // Signed out, or a recognition started meanwhile: the session stays stored, unshown.
                self->m_workspace.reloadSessionList();
                return respond(MCPBridgeResponse::failed(commandID, startsRecognition ? kCannotStartMeeting : kCannotCreate));
            }
            self->m_workspace.showRememberedSession(session, remembered);
            if (startsRecognition)
                self->m_workspace.startShownRecognition();
            respond(MCPBridgeResponse::succeeded(commandID));
        });
}

std::optional<QString> MCPBridge::liveStartCreditBlockReason() const
{
    const UsageBalance &balance = m_services.balance;
    if (!balance.creditBalance()) {
        return balance.isCreditBalanceLoading()
                   ? QStringLiteral("音声認識の残時間を確認しています。しばらくお待ちください。")
                   : QStringLiteral("音声認識の残時間を取得できませんでした。設定から再読み込みしてください。");
    }
    if (balance.creditBalance()->availableMilliseconds <= 0)
        return QStringLiteral("音声認識時間が足りません。設定から時間をチャージしてください。");
    return std::nullopt;
}

} // namespace voxlane
