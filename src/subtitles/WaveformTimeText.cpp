/*
 * Splits milliseconds into clock fields by truncating, never rounding: 3,661,999 reads "01:01:01",
 * or "01:01:01.999" with milliseconds.
 */
#include "WaveformTimeText.h"

namespace voxlane {

QString waveformTimeText(qint64 milliseconds, bool includesMilliseconds)
{
    const qint64 ms = milliseconds < 1 ? 0 : milliseconds;
    QString text = QString::asprintf("%02lld:%02lld:%02lld", ms / 3600000, (ms / 60000) % 60, (ms / 1000) % 60);
    if (includesMilliseconds)
        text += QString::asprintf(".%03lld", ms % 1000);
    return text;
}

} // namespace voxlane
