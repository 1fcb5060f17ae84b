// What the account asks of the window (AccountWorkspace): the workspace emptied and filled on a
// change of account, the account's data in the other rooms, what keeps the account in place, and
// the launch's opening of the store's account.

#include "MainViewModel.h"
#include "MainViewModelWorkspace.h"
#include "UsageSettlement.h"

#include "InputDefaults.h"
#include "LiveWaveformHistoryStore.h"
#include "PlaybackTypes.h"

#include "dictionary/UserDictionaryStore.h"
#include "model/LiveSessionSaveCoordinator.h"
#include "model/SessionStore.h"
#include "model/SettingsWriter.h"
#include "model/StoredJson.h"
#include "subtitles/WaveformViewPreference.h"


namespace voxlane {

void MainViewModelWorkspace::resetForAccountChange()
{
    m_model.m_sessionBanners->clear();
    m_model.m_playback->stopPlayback();
    m_model.m_playback->tearDownMediaPlayback();
    m_model.m_playback->tearDownLiveTimelinePlayback();
    // Edit saves still waiting are written, due now: the store's owner writes them before the
    // change of the store's account handed over after this (a sign-out's, a forced sign-out's, an
    // activation's), so they land in their own account. The undo history goes.
    m_model.resetTranscriptEditing(MainViewModel::WaitingEditSaves::written);
    m_model.m_mediaImportExport->abandonMediaImport();
    m_model.m_translation->cancelFormalTranslationTasks();
    m_model.setActiveSession(std::nullopt);
    m_model.setSelectedSessionID(std::nullopt);
    m_model.m_sessionSummaries.clear();
    m_model.m_archivedSessions.clear();
    emit m_model.sessionSummariesChanged();
    m_model.setTranscripts({});
    m_model.m_mcpBridge->countContentChange();
    m_model.m_interimText.clear();
    emit m_model.interimTextChanged();
    m_model.m_sessionWaveforms->clear();
    m_model.m_sessionInputs->showInputs(defaultInputConfigurations());
    m_model.m_newSessionForm->setPresented(false);
}

void MainViewModelWorkspace::showAccountSessions(const std::optional<SessionListing> &listing, std::function<void()> opened)
{
    if (listing)
        m_model.loadSessions(*listing, std::move(opened));
    else
        m_model.loadSessions(std::move(opened));
}

void MainViewModelWorkspace::saveShownSession(std::function<void(const SessionStoreStatus &)> saved)
{
    if (!m_model.m_activeSession)
        return saved(storeSuccess());
    // On the edit writer's thread in turn with the session's writes, so that an edit save still
    // waiting cannot write an older document afterwards.
    const VoxlaneSession session = *m_model.m_activeSession;
    SessionStore *store = m_model.m_services.store.get();
    m_model.transcriptPersistenceWriter().saveLater(
        session.id, [store, session](const std::optional<VoxlaneSession> &) { return store->save(session); },
        std::move(saved));
}

void MainViewModelWorkspace::closeDeletedAccount(std::function<void()> closed)
{
    m_model.m_playback->stopPlayback();
    m_model.m_playback->tearDownMediaPlayback();
    m_model.m_playback->tearDownLiveTimelinePlayback();
    m_model.resetTranscriptEditing(MainViewModel::WaitingEditSaves::dropped); // the account's sessions go next
    m_model.m_wordDictionaries->cancelUserDictionarySync();
    m_model.setActiveSession(std::nullopt);
    m_model.setSelectedSessionID(std::nullopt);
    m_model.setTranscripts({});
    m_model.m_mcpBridge->countContentChange();
    m_model.m_sessionSummaries.clear();
    m_model.m_archivedSessions.clear();
    emit m_model.sessionSummariesChanged();

    QPointer<MainViewModel> self(&m_model);
    // The edit writer finishes a write in progress before the sessions go.
    m_model.transcriptPersistenceWriter().whenIdle([self, closed = std::move(closed)] {
        if (!self)
            return;
        self->liveSessionSaveCoordinator().cancel();
        closed();
    });
}

void MainViewModelWorkspace::forgetSessionViewSettings(const QSet<QUuid> &sessionIDs)
{
    // One batch on the settings writer: the file is written once, off this thread, after what is
    // already waiting (a strip still being stored is removed after it). The maps are read as a
    // reader sees them, writes still waiting included.
    SettingsWriter &writer = SettingsWriter::shared();
    QList<SettingsWriter::Change> changes;
    changes.reserve(sessionIDs.size() * 3 + 3);
    for (const QUuid &id : sessionIDs) {
        changes.append({WaveformViewPreferenceStore::key(id), std::nullopt});
        changes.append({playback_speed_preference::key(id), std::nullopt});
        changes.append({LiveWaveformHistoryStore::key(id), std::nullopt});
    }
    for (const QString &key : {QStringLiteral("voxlane.transcriptScrollPositions.v2"),
                               QStringLiteral("voxlane.transcriptSelections.v1"),
                               QStringLiteral("voxlane.transcriptDisplayModes.v1")}) {
        const QVariant stored = writer.value(key);
        if (!stored.isValid() || stored.typeId() != QMetaType::QVariantMap)
            continue;
        QVariantMap entries = stored.toMap();
        bool removed = false;
        for (const QUuid &id : sessionIDs)
            removed = entries.remove(formatStoredUuid(id)) > 0 || removed;
        if (removed)
            changes.append({key, entries});
    }
    writer.apply(changes);
    m_model.m_playback->forgetRememberedPositions(sessionIDs);
    emit m_model.sessionViewSettingsForgotten(sessionIDs);
}

void MainViewModelWorkspace::stopRecognitionsForAccountReset()
{
    const QList<QUuid> running = m_model.m_liveRecognition->runs().keys();
    for (const QUuid &sessionID : running)
        m_model.m_liveRecognition->stop(sessionID);
    const QList<QUuid> pending = m_model.m_liveRecognition->startingSessionIDs().values();
    for (const QUuid &sessionID : pending)
        m_model.m_liveRecognition->stop(sessionID);
    // The stops end after the account has gone: what the runs hold now is handed to the store's
    // owner, due at once, so that it is written there before the store lets go of the account
    // (a job handed over after this); the stops' own saves follow once the account is back. A
    // state still gathering in the save coordinator is replaced by this one.
    TranscriptPersistenceWriter &writer = m_model.transcriptPersistenceWriter();
    for (auto it = m_model.m_liveRecognition->runs().constBegin(); it != m_model.m_liveRecognition->runs().constEnd(); ++it) {
        if (m_model.m_liveSessionSaveCoordinator)
            m_model.m_liveSessionSaveCoordinator->flush(it.key());
        writer.save(it.value()->session);
    }
    for (const VoxlaneSession &session : m_model.m_liveRecognition->unsavedStoppedSessions())
        writer.save(session);
}

std::optional<QString> MainViewModelWorkspace::takeSignedInAccountData(const QString &accountID)
{
    UserDictionaryStore &dictionary = *m_model.m_services.userDictionaryStore;
    if (dictionary.accountUserID() && *dictionary.accountUserID() != accountID)
        m_model.m_wordDictionaries->cancelUserDictionarySync();
    const UserDictionaryStoreResult switched = dictionary.switchAccount(accountID, true);
    if (!switched.ok())
        return switched.error().errorDescription();
    m_model.m_wordDictionaries->applyUserDictionaryToRecognition(switched.value());
    m_model.m_wordDictionaries->setUserDictionarySyncStatus(dictionary.pendingMutations().isEmpty()
        ? UserDictionarySyncStatus{UserDictionarySyncStatus::Syncing{}}
        : UserDictionarySyncStatus::pending());

    m_model.m_usageBalance->refreshCreditBalance();
    m_model.m_wordDictionaries->syncUserDictionary();
    m_model.m_translation->restoreCachedTranslationLanguages();
    return std::nullopt;
}

void MainViewModelWorkspace::releaseAccountData(AccountDeparture departure, const std::optional<QString> &balanceError)
{
    if (departure == AccountDeparture::signedOutByForce)
        m_model.m_usageBalance->discardBalance(balanceError);
    else
        m_model.m_usageBalance->clearCreditState();
    if (departure != AccountDeparture::deleted)
        m_model.m_wordDictionaries->cancelUserDictionarySync(); // a deletion cancelled it when it began
    m_model.m_wordDictionaries->applyUserDictionaryToRecognition(m_model.m_services.userDictionaryStore->reload());
    // After a deletion: the installation's identifier as stored now, which the next account's
    // pushes carry, and no remembered position is waiting to be written.
    if (departure == AccountDeparture::deleted) {
        m_model.m_wordDictionaries->reloadDeviceID();
        m_model.m_playback->forgetPositionWriteTimes();
    }
    m_model.m_wordDictionaries->setUserDictionarySyncStatus(UserDictionarySyncStatus::localOnly());
}

} // namespace voxlane
