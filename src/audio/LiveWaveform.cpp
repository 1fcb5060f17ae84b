/*
 * Gathers the levels from the header's callback append into a vector, keeps the timing that
 * re-arms an input's recovery attempt, and picks the levels that carry over into a starting
 * recognition.
 */
#include "LiveWaveform.h"

namespace voxlane {

std::vector<double> LiveWaveformSampler::append(QByteArrayView pcm16kMono)
{
    std::vector<double> levels;
    append(pcm16kMono, [&levels](double level) { levels.push_back(level); });
    return levels;
}

void CaptureRecoveryAllowance::noteAudio(double uptimeSeconds)
{
    // A gap of 4 s or more starts the 10 s count again: audio at 0, 3 and 7 s moves stableSince to
    // 7, so the attempt is re-armed at 17 s at the earliest.
    if (!stableSince || (lastRealAudio && uptimeSeconds - *lastRealAudio >= 4.0))
        stableSince = uptimeSeconds;
    lastRealAudio = uptimeSeconds;
    if (uptimeSeconds - *stableSince >= 10.0)
        attempted = false;
}

void CaptureRecoveryAllowance::noteRecoveryAttempt()
{
    attempted = true;
    stableSince.reset();
    lastRealAudio.reset();
}

QHash<QUuid, QList<double>> preservedLiveWaveformSamples(const QList<QUuid> &inputIDs, const QUuid &sessionID,
                                                         const std::optional<QUuid> &displayedSessionID,
                                                         const QHash<QUuid, QList<double>> &existing)
{
    const bool sameSession = displayedSessionID && *displayedSessionID == sessionID;
    QHash<QUuid, QList<double>> result;
    for (const QUuid &inputID : inputIDs)
        result.insert(inputID, sameSession ? existing.value(inputID) : QList<double>());
    return result;
}

} // namespace voxlane
