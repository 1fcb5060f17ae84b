#pragma once

#include "RecognitionControlWorkspace.h"

#include <QString>
#include <QUuid>

#include <optional>

namespace voxlane {

// The start/stop control of the shown session: whether a recognition may start now and, when it
// may not, why (the banner the control shows on a refused press), the control's title, whether
// the window is busy or the shown live run is stopping, whether a media session may be recognised
// again, and what the balance lacks for a media session's trimmed range. Everything is read from
// the window through RecognitionControlWorkspace; only the refusal banner changes anything.
//
// Main thread only. The workspace must outlive it.
class RecognitionControl
{
public:
    explicit RecognitionControl(RecognitionControlWorkspace &workspace) : m_workspace(workspace) {}

    // ---- starting ------------------------------------------------------------------------------------
    // Signed in with no account request under way, a source session shown (not being replaced by
    // another being read), nothing recognising, no translation of its family, and then a media
    // session ready with the time for its trimmed range (never re-recognised while it has
    // children), or a live session with a usable input and time left.
    bool canStart() const;
    // Why the shown session cannot start recognising now, or none (also none while it recognises).
    std::optional<QString> startBlockReason() const;
    // That reason (or a general one) as an error banner on the chosen session.
    void showUnavailableBanner();
    // A child of the session is being translated formally.
    bool isTranslatingFamily(const QUuid &sessionID) const;

    // ---- the control --------------------------------------------------------------------------------
    // "停止中…" while the shown live run stops, "録音を終了" while every capture of it has failed,
    // else the start or the stop of the transcription.
    QString title() const;
    // Recognising or importing a media file.
    bool isBusy() const;
    // The shown live run (or its start) is being stopped.
    bool isStopping() const;
    // A media session with items, not recognising.
    bool canRerecognize() const;

    // ---- usage time of a media session -------------------------------------------------------------
    qint64 mediaTrimmedDurationMilliseconds() const;
    // Signed in with a known balance that does not cover the shown media session's trimmed range
    // (a live session: no time left).
    bool isCreditInsufficient() const;
    // The time the shown media session's trimmed range needs beyond the balance (0 otherwise).
    qint64 creditShortfallMilliseconds() const;

private:
    RecognitionControlWorkspace &m_workspace;
};

} // namespace voxlane
