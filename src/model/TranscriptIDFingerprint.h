#pragma once

#include <QUuid>

#include <cstdint>

namespace voxlane {

// Tells whether the shown utterances' ids, in display order, changed, without keeping them: their
// count and a 64-bit fingerprint of the sequence, which takes ids one after another (an appended id
// is added without going over the others again). Two different sequences of one length read as the
// same with odds of about one in 2^64. A long session's id list would take megabytes, made anew on
// the window's thread for every session shown; a session read from the store has its fingerprint
// worked out with the read, on the store's thread (CheckedTranscriptOrder).
class TranscriptIDFingerprint
{
public:
    void append(const QUuid &id)
    {
        const quint64 high = (quint64(id.data1) << 32) | (quint64(id.data2) << 16) | id.data3;
        quint64 low = 0;
        for (const uchar byte : id.data4)
            low = (low << 8) | byte;
        // Each half of the id is mixed into the sequence so far through a bijective mix, so the
        // order counts as much as the ids.
        m_value = mix(m_value + mix(high ^ kOdd));
        m_value = mix(m_value + mix(low ^ kOther));
        ++m_count;
    }
    qsizetype count() const { return m_count; }
    bool operator==(const TranscriptIDFingerprint &other) const = default;

private:
    static constexpr quint64 kOdd = 0x9e3779b97f4a7c15ULL;
    static constexpr quint64 kOther = 0xc2b2ae3d27d4eb4fULL;
    // The finalizer of splitmix64: every bit of the input moves about half the output's bits.
    static quint64 mix(quint64 value)
    {
        value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ULL;
        value = (value ^ (value >> 27)) * 0x94d049bb133111ebULL;
        return value ^ (value >> 31);
    }

    quint64 m_value = 0;
    qsizetype m_count = 0;
};

} // namespace voxlane
