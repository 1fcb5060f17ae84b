// What the account asks of the window (AccountWorkspace): the workspace emptied and filled on a
// change of account, the account's data in the other rooms, what keeps the account in place, and
// the launch's opening of the store's account.

#include "MainViewModel.h"
#include "UsageSettlement.h"

#include "InputDefaults.h"
#include "SettingsWriter.h"

#include "dictionary/UserDictionaryStore.h"
#include "model/LiveSessionSaveCoordinator.h"
#include "model/SessionStore.h"
#include "model/StoredJson.h"

#include <QSettings>

namespace voxlane {

void MainViewModel::resetForAccountChange()
{
    m_sessionBanners->clear();
    m_playback->stopPlayback();
    m_playback->tearDownMediaPlayback();
    m_playback->tearDownLiveTimelinePlayback();
    // Edit saves still waiting are written, due now: the store's owner writes them before the
    // change of the store's account handed over after this (a sign-out's, a forced sign-out's, an
    // activation's), so they land in their own account. The undo history goes.
    resetTranscriptEditing(WaitingEditSaves::written);
    m_mediaImportExport->abandonMediaImport();
    m_translation->cancelFormalTranslationTasks();
    setActiveSession(std::nullopt);
    setSelectedSessionID(std::nullopt);
    m_sessionSummaries.clear();
    m_archivedSessions.clear();
    emit sessionSummariesChanged();
    setTranscripts({});
    m_mcpBridge->countContentChange();
    m_interimText.clear();
    emit interimTextChanged();
    m_sessionWaveforms->clear();
    m_sessionInputs->showInputs(defaultInputConfigurations());
    m_newSessionForm->setPresented(false);
}

void MainViewModel::showAccountSessions(const std::optional<SessionListing> &listing, std::function<void()> opened)
{
    if (listing)
        loadSessions(*listing, std::move(opened));
    else
        loadSessions(std::move(opened));
}

void MainViewModel::saveShownSession(std::function<void(const SessionStoreStatus &)> saved)
{
    if (!m_activeSession)
        return saved(storeSuccess());
    // On the edit writer's thread in turn with the session's writes, so that an edit save still
    // waiting cannot write an older document afterwards.
    const VoxlaneSession session = *m_activeSession;
    SessionStore *store = m_services.store.get();
    transcriptPersistenceWriter().saveLater(
        session.id, [store, session](const std::optional<VoxlaneSession> &) { return store->save(session); },
        std::move(saved));
}

void MainViewModel::closeDeletedAccount(std::function<void()> closed)
{
    m_playback->stopPlayback();
    m_playback->tearDownMediaPlayback();
    m_playback->tearDownLiveTimelinePlayback();
    resetTranscriptEditing(WaitingEditSaves::dropped); // the account's sessions go next
    m_wordDictionaries->cancelUserDictionarySync();
    setActiveSession(std::nullopt);
    setSelectedSessionID(std::nullopt);
    setTranscripts({});
    m_mcpBridge->countContentChange();
    m_sessionSummaries.clear();
    m_archivedSessions.clear();
    emit sessionSummariesChanged();

    QPointer<MainViewModel> self(this);
    // The edit writer finishes a write in progress before the sessions go.
    transcriptPersistenceWriter().whenIdle([self, closed = std::move(closed)] {
        if (!self)
            return;
        self->liveSessionSaveCoordinator().cancel();
        closed();
    });
}

void MainViewModel::forgetSessionViewSettings(const QSet<QUuid> &sessionIDs)
{
    // One settings object for every key: each object written to and let go writes the whole
    // settings file again (an account of thousands of sessions took seconds).
    QSettings settings;
    for (const QUuid &id : sessionIDs) {
        const QString uuid = formatStoredUuid(id);
        settings.remove(QStringLiteral("voxlane.waveformView.v1.") + uuid);
        settings.remove(QStringLiteral("voxlane.playbackSpeed.v1.") + uuid);
        settings.remove(LiveWaveformHistoryStore::key(id));
        // A strip still waiting to be written (or being written) is removed after it.
        if (SettingsWriter::shared().pending(LiveWaveformHistoryStore::key(id)))
            SettingsWriter::shared().remove(LiveWaveformHistoryStore::key(id));
    }
    m_playback->forgetRememberedPositions(sessionIDs);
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

bool MainViewModel::isImportingOrTranslating() const
{
    return m_mediaImportExport->mediaImportProgress() || !m_translation->translatingSessionIDs().isEmpty();
}

bool MainViewModel::isCheckoutStarting() const
{
    return m_usageBalance->isCheckoutStarting();
}

void MainViewModel::stopRecognitionsForAccountReset()
{
    const QList<QUuid> running = m_liveRecognition->runs().keys();
    for (const QUuid &sessionID : running)
        m_liveRecognition->stop(sessionID);
    const QList<QUuid> pending = m_liveRecognition->startingSessionIDs().values();
    for (const QUuid &sessionID : pending)
        m_liveRecognition->stop(sessionID);
    // The stops end after the account has gone: what the runs hold now is handed to the store's
    // owner, due at once, so that it is written there before the store lets go of the account
    // (a job handed over after this); the stops' own saves follow once the account is back. A
    // state still gathering in the save coordinator is replaced by this one.
    TranscriptPersistenceWriter &writer = transcriptPersistenceWriter();
    for (auto it = m_liveRecognition->runs().constBegin(); it != m_liveRecognition->runs().constEnd(); ++it) {
        if (m_liveSessionSaveCoordinator)
            m_liveSessionSaveCoordinator->flush(it.key());
        writer.save(it.value()->session);
    }
    for (const VoxlaneSession &session : m_liveRecognition->unsavedStoppedSessions())
        writer.save(session);
}

void MainViewModel::whenSettlementsFinish(std::function<void()> done)
{
    m_usageSettlement->whenSettlementsFinish(std::move(done));
}

std::optional<QString> MainViewModel::takeSignedInAccountData(const QString &accountID)
{
    UserDictionaryStore &dictionary = *m_services.userDictionaryStore;
    if (dictionary.accountUserID() && *dictionary.accountUserID() != accountID)
        m_wordDictionaries->cancelUserDictionarySync();
    const UserDictionaryStoreResult switched = dictionary.switchAccount(accountID, true);
    if (!switched.ok())
        return switched.error().errorDescription();
    m_wordDictionaries->applyUserDictionaryToRecognition(switched.value());
    m_wordDictionaries->setUserDictionarySyncStatus(dictionary.pendingMutations().isEmpty()
        ? UserDictionarySyncStatus{UserDictionarySyncStatus::Syncing{}}
        : UserDictionarySyncStatus::pending());

    m_usageBalance->refreshCreditBalance();
    m_wordDictionaries->syncUserDictionary();
    m_translation->restoreCachedTranslationLanguages();
    return std::nullopt;
}

void MainViewModel::releaseAccountData(AccountDeparture departure, const std::optional<QString> &balanceError)
{
    if (departure == AccountDeparture::signedOutByForce)
        m_usageBalance->discardBalance(balanceError);
    else
        m_usageBalance->clearCreditState();
    if (departure != AccountDeparture::deleted)
        m_wordDictionaries->cancelUserDictionarySync(); // a deletion cancelled it when it began
    m_wordDictionaries->applyUserDictionaryToRecognition(m_services.userDictionaryStore->reload());
    // After a deletion: the installation's identifier as stored now, which the next account's
    // pushes carry, and no remembered position is waiting to be written.
    if (departure == AccountDeparture::deleted) {
        m_wordDictionaries->reloadDeviceID();
        m_playback->forgetPositionWriteTimes();
    }
    m_wordDictionaries->setUserDictionarySyncStatus(UserDictionarySyncStatus::localOnly());
}

void MainViewModel::showAccountOffline(const QString &balanceError)
{
    m_usageBalance->setCreditBalanceErrorQuietly(balanceError);
}

void MainViewModel::openStoredAccount(const QString &accountID)
{
    // Activated on the store's owner once the keychain has answered; the account's dictionary and
    // sessions follow its outcome.
    m_backgroundAccountID = accountID;
}

void MainViewModel::storedAccountRead()
{
    // The account the keychain holds (if any) is activated and the store maintained off this thread.
    if (!m_hasStartedStoreOpening)
        openStoreInBackground(m_backgroundAccountID);
    settleLaunchStoreOpening();
}

} // namespace voxlane
