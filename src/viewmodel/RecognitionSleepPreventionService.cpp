/*
 * Turns two flags into at most one system-sleep and one display-sleep activity, each remembered by
 * the token its begin call returned. Activities are begun and ended only in update, which compares
 * the flags with the tokens held, so repeating a call with the same flags does nothing. The
 * destructor goes through update as well.
 */
#include "RecognitionSleepPreventionService.h"

#include "platform/DesktopSleepInhibitor.h"

namespace voxlane {

RecognitionSleepPreventionService::RecognitionSleepPreventionService(BeginActivity begin, EndActivity end)
    : m_beginActivity(std::move(begin)), m_endActivity(std::move(end))
{
    // The lambda keeps this, which stays valid because the service cannot be copied or moved.
    if (!m_beginActivity)
        m_beginActivity = [this](ActivityOptions, const QString &) { return m_nextToken++; };
    if (!m_endActivity)
        m_endActivity = [](ActivityToken) {};
}

RecognitionSleepPreventionService::~RecognitionSleepPreventionService()
{
    // Runs before the members are destroyed, so the end function can still be called.
    update(false, false);
}

void RecognitionSleepPreventionService::update(bool showsLive, bool recognizing)
{
    // Begun system first, then display; ended display first, then system.
    if ((showsLive || recognizing) && !m_systemSleepActivity)
        m_systemSleepActivity = m_beginActivity(ActivityOptions::preventSystemSleep, QStringLiteral("Voxlane is recognizing audio"));
    if (showsLive) {
        if (!m_displaySleepActivity)
            m_displaySleepActivity =
                m_beginActivity(ActivityOptions::preventDisplaySleep, QStringLiteral("Voxlane is showing live recognition"));
        return;
    }
    if (m_displaySleepActivity) {
        m_endActivity(*m_displaySleepActivity);
        m_displaySleepActivity.reset();
    }
    // Going from live to recognition alone ends the display activity above and keeps this one.
    if (!recognizing && m_systemSleepActivity) {
        m_endActivity(*m_systemSleepActivity);
        m_systemSleepActivity.reset();
    }
}

std::unique_ptr<RecognitionSleepPreventionService>
RecognitionSleepPreventionService::desktop(std::shared_ptr<DesktopSleepInhibitor> inhibitor)
{
    if (!inhibitor)
        inhibitor = std::make_shared<DesktopSleepInhibitor>();
    // Both lambdas share the inhibitor, so it lives as long as the service's bindings.
    return std::make_unique<RecognitionSleepPreventionService>(
        [inhibitor](ActivityOptions options, const QString &reason) {
            return inhibitor->begin(options == ActivityOptions::preventSystemSleep ? DesktopSleepInhibitor::Kind::systemSleep
                                                                                   : DesktopSleepInhibitor::Kind::displaySleep,
                                    reason);
        },
        [inhibitor](ActivityToken token) { inhibitor->end(token); });
}

} // namespace voxlane
