#pragma once

#include "CaptionOutputWorkspace.h"

#include "model/CaptionOutputSnapshot.h"
#include "model/VoxlaneSession.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

namespace voxlane {

class SessionStore;
class UsageAccount;

// What caption output shows of a session: its newest final utterances with readings and real-time
// translations, and the interim text of each input. It is made from the freshest copy the window
// holds; a session held no more keeps the copy last made of it (or one read from the store on the
// store's owner for caption output). Every change caption output should show again advances the
// revision and signals it. Main thread only.
class CaptionOutput : public QObject
{
    Q_OBJECT

public:
    struct Services {
        SessionStore &store;
        const UsageAccount &account;
    };

    CaptionOutput(Services services, CaptionOutputWorkspace &workspace, QObject *parent = nullptr);

    // What caption output shows of a session now, from what the window holds: the running live
    // copy, else the shown session, else the copy kept when it was last either or was read for
    // caption output (the title as the list has it now). A session held in none of these is read
    // on the store's owner: none until then (isReading), and the answer advances the revision.
    // None while signed out, for a session that cannot be read or is not accessible, and for media
    // sessions.
    std::optional<CaptionOutputSnapshot> snapshot(const QUuid &sessionID);
    bool isReading(const QUuid &sessionID) const;
    bool isSignedIn() const;

    quint64 revision() const { return m_revision; }
    // Something caption output shows changed: the revision advances and revisionChanged follows.
    void announceChange();
    // A newer document of a session whose captions are kept, neither shown nor running, replaces
    // what is kept of it.
    void keepDocument(const VoxlaneSession &session);

    // The order of final items in caption output: earlier start instant first, then earlier createdAt.
    static bool transcriptPrecedes(const TranscriptItem &a, const TranscriptItem &b);

signals:
    void revisionChanged();

private:
    // The snapshot of a copy of a session (none for a media session or one of another account).
    std::optional<CaptionOutputSnapshot> makeSnapshot(const VoxlaneSession &session,
                                                      const QHash<QUuid, QString> &interimTexts) const;
    // The kept snapshot of a session neither shown nor running; none kept for the account: read.
    std::optional<CaptionOutputSnapshot> keptSnapshot(const QUuid &sessionID);
    void keep(const QUuid &sessionID, std::optional<CaptionOutputSnapshot> snapshot);
    void read(const QUuid &sessionID);
    // A final item: readings for a Japanese input's items (the recognition tokens' readings, or
    // the dictionary's when the tokens carry none), and the item's real-time translation.
    static CaptionOutputItem makeItem(const TranscriptItem &item,
                                      const QHash<QUuid, RecognitionLanguage> &inputLanguages,
                                      const QHash<QUuid, RealtimeTranscriptTranslation> &translations);
    // The interim item of an input whose interim text is not blank, or none.
    static std::optional<CaptionOutputItem> makeInterimItem(const InputConfiguration &input,
                                                            const QHash<QUuid, QString> &interimTexts);

    SessionStore &m_store;
    const UsageAccount &m_account;
    CaptionOutputWorkspace &m_workspace;
    quint64 m_revision = 0;
    // What caption output showed of sessions no longer shown or running, or read for it, with the
    // account it was made for (none: the session cannot be shown), and the reads under way.
    struct Kept {
        std::optional<QString> accountID;
        std::optional<CaptionOutputSnapshot> snapshot;
    };
    QHash<QUuid, Kept> m_kept;
    QSet<QUuid> m_reads;
};

} // namespace voxlane
