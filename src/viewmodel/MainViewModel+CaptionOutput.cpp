// What caption output holds of the window: the copies of a session it shows, the listed titles.

#include "MainViewModel.h"
#include "MainViewModelWorkspace.h"

#include <algorithm>

namespace voxlane {

std::optional<CaptionOutputWorkspace::HeldCopy> MainViewModelWorkspace::heldCopy(const QUuid &sessionID) const
{
    if (const auto context = m_model.m_liveRecognition->run(sessionID))
        return HeldCopy{&context->session, &context->interimText};
    if (m_model.m_activeSession && m_model.m_activeSession->id == sessionID)
        return HeldCopy{&*m_model.m_activeSession, &m_model.m_interimText};
    return std::nullopt;
}

std::optional<QString> MainViewModelWorkspace::listedTitle(const QUuid &sessionID) const
{
    // The archive's row when the session is in both.
    for (const QList<SessionSummary> *list : {&m_model.m_archivedSessions, &m_model.m_sessionSummaries}) {
        const auto listed = std::find_if(list->cbegin(), list->cend(),
                                         [&](const SessionSummary &summary) { return summary.id == sessionID; });
        if (listed != list->cend())
            return listed->title;
    }
    return std::nullopt;
}

} // namespace voxlane
