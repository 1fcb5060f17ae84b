// Bringing the window back at launch: the account from the keychain, the account's last session
// (or a default one), the device list, the language list, the MCP timer and the configuration.

#include "MainViewModel.h"

#include "AudioSourceListingUpdate.h"
#include "MCPBridgeService.h"

#include "backend/AccountKeychainStore.h"
#include "backend/TranslationLanguageCache.h"
#include "dictionary/UserDictionaryStore.h"
#include "model/SessionStore.h"
#include "model/ClockTimer.h"
#include "model/StoredJson.h"

#include <QSettings>
#include <QTimer>

namespace voxlane {

namespace {

const QString kDefaultSessionTitle = QStringLiteral("デフォルト");

} // namespace

QList<QUuid> MainViewModel::sessionCandidateIDs(const QUuid &preferredID) const
{
    QList<QUuid> candidates{preferredID};
    for (const SessionSummary &summary : m_sessionSummaries) {
        if (summary.id != preferredID)
            candidates.append(summary.id);
    }
    return candidates;
}

void MainViewModel::loadSessions()
{
    if (!m_currentAccountID)
        return;
    // The account's list and its first session are read here, on this thread: the callers (the
    // launch without the store-opening worker, an account change, the shown session archived or
    // deleted) show the outcome at once.
    loadSessions(m_services.store->listSessions());
}

void MainViewModel::loadSessions(const SessionListing &listing)
{
    if (!m_currentAccountID)
        return;
    applySessionListing(listing);
    // A list still being read may be older than this one: it is read again.
    if (isReloadingSessionSummaries())
        reloadSessionSummaries();
    openInitialSession(&listing);
}

void MainViewModel::openInitialSession(const SessionListing *shown)
{
    const std::optional<QUuid> preferred = SessionStore::initialSessionID(
        m_sessionSummaries, m_services.store->currentSessionID(*m_currentAccountID));
    const QList<QUuid> candidates = preferred ? sessionCandidateIDs(*preferred) : QList<QUuid>();

    std::optional<QString> latestError;
    for (const QUuid &candidateID : candidates) {
        auto loaded = m_services.store->loadSession(candidateID);
        if (!loaded.ok()) {
            latestError = loaded.error().errorDescription();
            continue;
        }
        const VoxlaneSession opened = saveInterruptedState(loaded.value());
        if (shown) {
            activateSession(opened, *shown);
            // Closing interrupted work may have changed what its row says.
            if (m_activeSession && m_activeSession->id == candidateID
                && !shown->summaries.contains(makeSessionSummary(opened)))
                upsertSessionSummary(opened);
        } else {
            activateSession(opened);
        }
        if (!m_activeSession || m_activeSession->id != candidateID) {
            // Loaded but not shown (its choice could not be remembered): try the next one.
            latestError = SessionStoreError::accountAccessDenied().errorDescription();
            continue;
        }
        setStatus(QStringLiteral("保存済みセッションを表示しています"), ApplicationStatusKind::result);
        return;
    }

    VoxlaneSession session;
    session.id = QUuid::createUuid();
    session.ownerAccountID = m_currentAccountID;
    session.title = kDefaultSessionTitle;
    session.sessionRole = VoxlaneSessionRole::source;
    session.createdAt = m_services.clock->now();
    session.updatedAt = m_services.clock->now();
    session.inputs = m_inputs;
    session.sessionType = VoxlaneSessionType::live;
    session.state = VoxlaneSessionState::ready;
    const auto saved = m_services.store->save(session);
    activateSession(session);
    const bool isShown = m_activeSession && m_activeSession->id == session.id;

    // The banner about the sessions that could not be opened goes where the user looks: on the
    // default session once it is shown.
    if (latestError)
        setErrorBanner(QStringLiteral("セッションを読み込めません: ") + *latestError,
                       isShown ? std::optional<QUuid>(session.id) : m_selectedSessionID);
    if (saved.ok())
        reloadSessionSummaries();
    if (isShown)
        setStatus(QStringLiteral("デフォルトセッションを表示しています"), ApplicationStatusKind::result);
    else
        setStatus(QStringLiteral("デフォルトセッションを表示できません"), ApplicationStatusKind::action);
    if (!saved.ok())
        setErrorBannerOnSelectedSession(QStringLiteral("デフォルトセッションを保存できません: ")
                                        + saved.error().errorDescription());
}

void MainViewModel::pruneSessionViewPreferences(const QSet<QUuid> &sessionIDs)
{
    QSettings settings;
    for (const QUuid &id : sessionIDs) {
        const QString uuid = formatStoredUuid(id);
        m_playback->m_rememberedPositions.remove(id);
        settings.remove(QStringLiteral("voxlane.waveformView.v1.") + uuid);
        settings.remove(QStringLiteral("voxlane.playbackSpeed.v1.") + uuid);
        m_liveWaveformHistoryStore.remove(id);
    }
    saveMediaPlaybackPositions();
    for (const QString &key : {QStringLiteral("voxlane.transcriptScrollPositions.v2"),
                               QStringLiteral("voxlane.transcriptSelections.v1"),
                               QStringLiteral("voxlane.transcriptDisplayModes.v1")}) {
        const QVariant stored = settings.value(key);
        if (!stored.isValid() || stored.typeId() != QMetaType::QVariantMap)
            continue;
        QVariantMap entries = stored.toMap();
        for (const QUuid &id : sessionIDs)
            entries.remove(formatStoredUuid(id));
        settings.setValue(key, entries);
    }
}

void MainViewModel::restoreOfflineAccount()
{
    // The keychain may ask the user to unlock it: its answer comes back later, and the sessions of
    // its account are shown then. The launch's token refresh waits for it.
    m_isOfflineAccountRestorePending = true;
    const quint64 generation = m_authenticationGeneration;
    QPointer<MainViewModel> self(this);
    const auto apply = [self, generation](const std::optional<AccountUser> &user) {
        // Nothing to apply once another sign-in or a sign-out came first.
        if (self->m_authenticationGeneration != generation || self->m_currentAccountID)
            return;
        self->m_accountEmail = user ? std::optional<QString>(user->email) : std::nullopt;
        self->m_isAuthenticated = user.has_value();
        emit self->authenticationChanged();
        if (!user)
            return;
        if (self->m_services.opensStoreInBackground) {
            // Activated on the store-opening worker once the keychain has answered; the account's
            // dictionary and sessions follow its outcome.
            self->m_backgroundAccountID = user->id;
            return;
        }
        if (!self->activateAccount(user->id))
            return;
        self->applyRestoredAccountDictionary(user->id);
        // The account's sessions last, so that what the window says is about the shown session.
        if (!self->m_activeSession)
            self->loadSessions();
    };
    m_services.accountKeychain->loadStoredRefreshToken(
        this, [self, apply](const AuthenticationResult<std::optional<QString>> &token) {
            if (!token.ok() || !token.value())
                return self->finishOfflineAccountRestore();
            self->m_services.accountKeychain->loadStoredUser(
                self, [self, apply](const AuthenticationResult<std::optional<AccountUser>> &user) {
                    if (user.ok())
                        apply(user.value());
                    self->finishOfflineAccountRestore();
                });
        });
}

void MainViewModel::applyRestoredAccountDictionary(const QString &accountID)
{
    const UserDictionaryStoreResult switched = m_services.userDictionaryStore->switchAccount(accountID, true);
    if (!switched.ok())
        return;
    m_wordDictionaries->applyUserDictionaryToRecognition(switched.snapshot);
    m_wordDictionaries->setUserDictionarySyncStatus(m_services.userDictionaryStore->pendingMutations().isEmpty()
        ? UserDictionarySyncStatus::localOnly()
        : UserDictionarySyncStatus::pending());
}

void MainViewModel::scheduleSourceRefresh()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            // One refresh 0.18 s after the last change of a burst.
            if (!m_sourceRefreshTimer) {
                m_sourceRefreshTimer = m_services.clock->createTimer(this);
                connect(m_sourceRefreshTimer, &ClockTimer::timeout, this, [this] {
                    AudioSourceService *service = m_services.sourceService.get();
                    if (!service) {
                        // Without discovery the lists stay as they are; the refresh is still told.
                        emit audioSourcesChanged();
                        return;
                    }
                    // Read on the discovery thread; the lists known so far stay until the answer
                    // (dropped with this object when it goes first: the service goes with it).
                    service->readSourcesAsync([this](const AudioSourceListing &listing) {
                        QMetaObject::invokeMethod(
                            this,
                            [this, listing] {
                                if (const auto taken = takeAudioSourceListing(listing, m_inputDevices, m_outputDevices,
                                                                              m_applications,
                                                                              [this] { emit audioSourcesChanged(); });
                                    !taken) {
                                    setErrorBannerOnSelectedSession(taken.error().description());
                                    return;
                                }
                                emit audioSourcesChanged();
                            },
                            Qt::QueuedConnection);
                    });
                });
            }
            m_sourceRefreshTimer->start(std::chrono::milliseconds(180));
        },
        Qt::QueuedConnection);
}

void MainViewModel::startMCPCommandTimer()
{
    if (m_mcpCommandTimer) {
        m_mcpCommandTimer->stop();
        m_mcpCommandTimer->deleteLater();
        m_mcpCommandTimer = nullptr;
    }
    if (!m_isMCPEnabled) {
        m_services.mcpBridgeService->clearSnapshot();
        return;
    }
    // A bridge folder that is a link (or another user's) keeps the bridge off; the status line and
    // the MCP settings say why until switching it on again finds real folders.
    if (!m_services.mcpBridgeService->openFolders()) {
        setStatus(m_services.mcpBridgeService->folderProblem(), ApplicationStatusKind::action);
        emit mcpSettingsChanged();
        return;
    }
    m_lastMCPSnapshotHeartbeatAt = m_services.clock->now();
    m_mcpCommandTimer = m_services.clock->createTimer(this);
    m_mcpCommandTimer->setSingleShot(false);
    connect(m_mcpCommandTimer, &ClockTimer::timeout, this, [this] { scheduleMCPCommandProcessing(); });
    m_mcpCommandTimer->start(std::chrono::milliseconds(500));
}

void MainViewModel::scheduleServiceConfigurationRefresh()
{
    if (m_isServiceConfigurationRefreshRunning)
        return;
    m_isServiceConfigurationRefreshRunning = true;
    QPointer<MainViewModel> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->refreshServiceConfiguration();
    });
}

} // namespace voxlane
