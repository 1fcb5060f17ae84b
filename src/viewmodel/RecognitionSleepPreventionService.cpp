#include "RecognitionSleepPreventionService.h"

namespace voxlane {

RecognitionSleepPreventionService::RecognitionSleepPreventionService(BeginActivity begin, EndActivity end)
    : m_beginActivity(std::move(begin)), m_endActivity(std::move(end))
{
    if (!m_beginActivity)
        m_beginActivity = [this](ActivityOptions, const QString &) { return m_nextToken++; };
    if (!m_endActivity)
        m_endActivity = [](ActivityToken) {};
}

RecognitionSleepPreventionService::~RecognitionSleepPreventionService()
{
    update(false, false);
}

void RecognitionSleepPreventionService::update(bool showsLive, bool recognizing)
{
    const bool holdsSystem = showsLive || recognizing;
    if (holdsSystem && !m_systemSleepActivity)
        m_systemSleepActivity = m_beginActivity(ActivityOptions::preventSystemSleep, QStringLiteral("音声認識中"));
    else if (!holdsSystem && m_systemSleepActivity) {
        m_endActivity(*m_systemSleepActivity);
        m_systemSleepActivity.reset();
    }
    if (showsLive && !m_displaySleepActivity)
        m_displaySleepActivity = m_beginActivity(ActivityOptions::preventDisplaySleep, QStringLiteral("リアルタイム音声認識中"));
    else if (!showsLive && m_displaySleepActivity) {
        m_endActivity(*m_displaySleepActivity);
        m_displaySleepActivity.reset();
    }
}

} // namespace voxlane
