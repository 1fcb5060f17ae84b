#pragma once

#include "TranslationWorkspace.h"
#include "ViewModelTypes.h"

#include "backend/TranslationLanguage.h"
#include "backend/TranslationRecords.h"
#include "backend/TranslationServiceError.h"
#include "model/Clock.h"
#include "model/SessionStoreError.h"
#include "model/SessionSummary.h"
#include "model/VoxlaneSession.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace voxlane {

class SessionStore;
class TranslationService;
class UsageAccount;

// Translation as the windows see it: the list of target languages (cached, loaded from the
// backend), the real-time translation of a live session's final items (one request per item,
// stored beside the transcript), and the formal translation of a session into an editable
// translated version (what it would cost, the version prepared, its job run and merged). The view
// model owns it; the sessions it reads and writes go through its workspace (the shown session, the
// running copies, the store's owner), its tokens through the account.
//
// Files: Translation.cpp (languages and the real-time setting), +Realtime, +Formal (what the
// wizard asks, the version prepared), +FormalJob (the job run and its result stored).
//
// Main thread only. The services and the workspace it is given must outlive it.
class Translation : public QObject
{
    Q_OBJECT

public:
    // The translation services, owned elsewhere.
    struct Services {
        SessionStore &store;
        TranslationService &service;
        const Clock &clock;
        // Whether one is signed in, which, and its token.
        UsageAccount &account;
        QString languageCachePath; // empty: the default file
    };

    // Reads the cached language list, else the four recognition languages.
    Translation(Services services, TranslationWorkspace &workspace, QObject *parent = nullptr);
    ~Translation() override;

    // ---- languages and real-time settings (Translation.cpp) -----------------------------------
    const QList<TranslationLanguage> &translationLanguages() const { return m_translationLanguages; }
    // The four recognition languages, offered when the backend lists none.
    static const QList<TranslationLanguage> &fallbackTranslationLanguages();
    bool isTranslationLanguageLoading() const { return m_isTranslationLanguageLoading; }
    // The translated versions being made now (their job runs or their version is written).
    const QSet<QUuid> &translatingSessionIDs() const { return m_translatingSessionIDs; }
    // Loads the list again unless the cache is fresh: the loading starts now, the request on a
    // later turn.
    void restoreCachedTranslationLanguages();
    // The real-time target shown or stored for a session: its configuration, else English, else
    // the first listed language, else ("en", "英語").
    TranslationLanguage realtimeTranslationSetting(const VoxlaneSession &session) const;
    // Signed in and the shown session is a live source session.
    bool canUseRealtimeTranslation() const;
    // Items of the shown session whose real-time translation into its current target was asked for.
    QSet<QUuid> sourceStyleTranscriptIDs() const;
    void cancelRealtimeTranslationTasks(const QUuid &sessionID);
    // Saves a copy of the shown session whose real-time configuration the caller replaced.
    void setRealtimeTranslationTargets(VoxlaneSession session);

    // ---- real-time translation of final live items (+Realtime) -------------------------------
    // Translates the new items of a running session as its real-time translation settings say:
    // one request per item, each started at once.
    void scheduleRealtimeTranslation(const QList<TranscriptItem> &items, const QUuid &sessionID);
    // The last request's failure (cleared by the next answer).
    std::optional<QString> realtimeTranslationErrorMessage() const { return m_realtimeTranslationErrorMessage; }
    // The target each item's translation was asked for, by item.
    const QHash<QUuid, QString> &realtimeTranslationSourceStyleTargets() const
    {
        return m_realtimeTranslationSourceStyleTargets;
    }
    // Keys ("<session>|<item>|<normalised target>") of the requests in flight.
    QStringList realtimeTranslationTaskKeys() const { return m_realtimeTranslationTasks.keys(); }

    // ---- formal translation: source state, estimate, creation (+Formal, +FormalJob) ----------
    // From the sidebar's list.
    bool hasTranslationVersion(const QUuid &sourceSessionID, const QString &languageCode) const;
    // The three below read the sessions they start from (the source, its version in the target
    // language) on the store's owner, the one on screen taken as it stands, and go on here.
    // Whether updating the translated version in that language would replace hand edits; `done`
    // is called here (not when translation goes first; false when the account changed meanwhile).
    void askWhetherUpdateReplacesEdits(const QUuid &sourceSessionID, const QString &languageCode,
                                       std::function<void(bool replaces)> done);
    // Asks the backend what translating the session would cost; nothing is changed or reserved.
    void estimateFormalTranslation(const QUuid &sourceSessionID, const TranslationLanguage &language,
                                   std::function<void(TranslationResult<FormalTranslationEstimate>)> done);
    // Prepares the translated version and starts its job once the sessions are read; refusals
    // become banners.
    void createOrUpdateFormalTranslation(const QUuid &sourceSessionID, const QString &languageCode,
                                         const QString &languageName, bool confirmsEditReplacement);
    // Account change: every running job ends on its failure path.
    void cancelFormalTranslationTasks();
    // Keys ("<SOURCE UUID>:<normalised target>") of the jobs running now.
    QStringList formalTranslationTaskKeys() const { return m_formalTranslationTasks.keys(); }

signals:
    void translationLanguagesChanged();
    // The real-time error message, the source-style targets, or the set of translating sessions.
    void translationStateChanged();

private:
    // The cached list, else the four recognition languages.
    void readCachedTranslationLanguages();
    const std::optional<VoxlaneSession> &shownSession() const { return m_workspace.shownSession(); }
    // Fetches the language list (display language "ja"); only the newest load ends the loading.
    void loadTranslationLanguages();
    // The translated children of a source session, by target language name.
    QList<SessionSummary> sortedChildTranslationSummaries(const QUuid &sourceSessionID) const;
    // Stores one result in the session (running copy, shown session or stored file).
    void applyRealtimeTranslations(const RealtimeTranscriptTranslation &translation, const QUuid &sessionID);
    struct FormalTranslationStart;
    // Reads the source (the shown session's copy when it is the one, else the stored file, an edit
    // waiting for it written first) and its version in the language on the store's owner; the
    // version's newest copy (on screen, or waiting in the edit writer) replaces the stored one.
    void readFormalTranslationStart(const QUuid &sourceSessionID, const QString &languageCode,
                                    std::function<void(FormalTranslationStart)> done);
    void prepareFormalTranslation(FormalTranslationStart read, const QString &languageCode,
                                  const QString &languageName, bool confirmsEditReplacement);
    static QList<FormalTranslationSegmentRequest> formalTranslationSegmentRequests(const QList<TranscriptItem> &segments);
    // "<SOURCE UUID>:<normalised target>".
    static QString formalTranslationTaskKey(const QUuid &sourceSessionID, const QString &languageCode);
    struct RealtimeTranslationTask;
    struct FormalTranslationJob;
    void requestRealtimeTranslation(std::shared_ptr<RealtimeTranslationTask> task);
    void finishRealtimeTranslation(const std::shared_ptr<RealtimeTranslationTask> &task,
                                   const std::optional<QString> &failure);
    void runFormalTranslationJob(std::shared_ptr<FormalTranslationJob> job);
    Result<void, QString> storeFormalTranslation(const FormalTranslationJob &job, const FormalTranslationResponse &response);
    void markFormalTranslationFailed(const QUuid &translationSessionID);
    void endFormalTranslationJob(const std::shared_ptr<FormalTranslationJob> &job, const std::optional<QString> &failure);

    Services m_services;
    TranslationWorkspace &m_workspace;

    QList<TranslationLanguage> m_translationLanguages;
    bool m_isTranslationLanguageLoading = false;
    quint64 m_translationLanguageRequest = 0; // a newer request makes older answers stale
    QSet<QUuid> m_translatingSessionIDs;
    QHash<QString, std::shared_ptr<RealtimeTranslationTask>> m_realtimeTranslationTasks;
    QHash<QUuid, QString> m_realtimeTranslationSourceStyleTargets;
    std::optional<QString> m_realtimeTranslationErrorMessage;
    QHash<QString, std::shared_ptr<FormalTranslationJob>> m_formalTranslationTasks;
};

} // namespace voxlane
