#pragma once

#include <QtGlobal>

#include <algorithm>
#include <vector>

// Times spread evenly over the characters of a piece of an utterance. A value; any thread.
namespace voxlane::TranscriptExport {

// Times spread evenly over a..b, kept inside itemStart...itemEnd, for n characters.
class EvenSpread
{
public:
    EvenSpread(qint64 a, qint64 b, qint64 itemStart, qint64 itemEnd, qint64 n) : m_n(n)
    {
        m_start = std::min(itemEnd, std::max(a, itemStart));
        const qint64 end = std::min(itemEnd, std::max(b, m_start));
        // In 128 bits: the span of two 64-bit times, times a count, does not fit in 64. Each time
        // lies between start and end, so it fits again.
        m_span = __int128(end) - __int128(m_start);
        // Most spans are a few seconds over a few characters: then the product fits in 64 bits
        // and the division is an ordinary one, with the same quotient.
        m_narrow = m_span <= kNarrowLimit && n <= kNarrowLimit;
    }
    qint64 at(qint64 k) const
    {
        if (m_narrow)
            return m_start + qint64(m_span) * k / m_n;
        return qint64(__int128(m_start) + m_span * k / m_n);
    }
    // Appends the start and the end of each of the n characters: at(k) and at(k + 1) for k < n.
    void appendTimes(std::vector<qint64> &starts, std::vector<qint64> &ends) const
    {
        const size_t first = starts.size();
        starts.resize(first + size_t(m_n));
        ends.resize(first + size_t(m_n));
        writeTimes(starts.data() + first, ends.data() + first);
    }
    // Writes the same n starts and ends through the pointers.
    void writeTimes(qint64 *starts, qint64 *ends) const
    {
        if (!m_narrow) {
            for (qint64 k = 0; k < m_n; ++k) {
                starts[k] = at(k);
                ends[k] = at(k + 1);
            }
            return;
        }
        // span * k / n without a division per character: from k to k + 1 the quotient and the
        // remainder grow by those of span / n, and a remainder reaching n carries one into the
        // quotient. Every value is non-negative, so the quotient is the one at(k) divides out.
        const qint64 span = qint64(m_span);
        const qint64 step = span / m_n;
        const qint64 carry = span % m_n;
        qint64 quotient = 0;
        qint64 remainder = 0;
        for (qint64 k = 0; k < m_n; ++k) {
            starts[k] = m_start + quotient;
            quotient += step;
            remainder += carry;
            if (remainder >= m_n) {
                remainder -= m_n;
                ++quotient;
            }
            ends[k] = m_start + quotient;
        }
    }

private:
    static constexpr qint64 kNarrowLimit = qint64(1) << 31; // k <= n, so span * k < 2^62
    qint64 m_start = 0;
    __int128 m_span = 0;
    qint64 m_n = 1;
    bool m_narrow = false;
};

} // namespace voxlane::TranscriptExport
