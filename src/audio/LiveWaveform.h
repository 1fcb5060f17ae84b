#pragma once

#include "audio/PcmConversion.h"

#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QUuid>

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdint>
#include <optional>
#include <vector>

namespace voxlane {

// Turns the 16 kHz PCM of one input's chunks into one level per 100 ms block (3,200 bytes) for
// the live waveform. A partial block carries over from call to call; the sampler is never reset.
// A value; not synchronised (one thread at a time). append with a callback allocates nothing.
class LiveWaveformSampler
{
public:
    static constexpr int kBlockBytes = 3200; // 1,600 samples, 100 ms at 16 kHz

    // Levels (pcm16Level) of the blocks that the bytes complete, oldest first.
    std::vector<double> append(QByteArrayView pcm16kMono);

    // The same, handing each level to onLevel(double) as it is completed.
    template<class OnLevel> void append(QByteArrayView pcm16kMono, OnLevel &&onLevel)
    {
        qsizetype offset = 0;
        while (offset < pcm16kMono.size()) {
            const qsizetype take = std::min<qsizetype>(pcm16kMono.size() - offset, kBlockBytes - m_pendingBytes);
            std::memcpy(m_pending.data() + m_pendingBytes, pcm16kMono.data() + offset, std::size_t(take));
            m_pendingBytes += int(take);
            offset += take;
            if (m_pendingBytes == kBlockBytes) {
                onLevel(pcm16Level(m_pending.data(), kBlockBytes));
                m_pendingBytes = 0;
            }
        }
    }

    // Bytes waiting for the rest of their block; always below 3,200 between calls.
    int pendingByteCount() const { return m_pendingBytes; }

private:
    std::array<std::uint8_t, kBlockBytes> m_pending{};
    int m_pendingBytes = 0;
};

// Rations automatic recovery of an input: one attempt, re-armed once the input has delivered real
// audio without a gap of 4 s or more for 10 s. Times are seconds of system uptime. The watchdog
// attempts a recovery only while `attempted` is false; when it does, it calls noteRecoveryAttempt().
// A value; the orchestration keeps one per input and touches it from one thread.
struct CaptureRecoveryAllowance
{
    bool attempted = false;
    std::optional<double> stableSince;
    std::optional<double> lastRealAudio;

    // For every real (not synthetic) chunk, at the uptime it arrived.
    void noteAudio(double uptimeSeconds);
    // The watchdog's side: marks the allowance used and clears both times.
    void noteRecoveryAttempt();
};

// Which waveform levels each input keeps when a live recognition starts: an input's levels on
// display when the displayed session is the starting one, otherwise (and for an input without
// levels) an empty list. The result holds exactly the given input IDs. Any thread.
QHash<QUuid, QList<double>> preservedLiveWaveformSamples(const QList<QUuid> &inputIDs, const QUuid &sessionID,
                                                         const std::optional<QUuid> &displayedSessionID,
                                                         const QHash<QUuid, QList<double>> &existing);

} // namespace voxlane
