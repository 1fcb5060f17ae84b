#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

namespace voxlane {

// Small stateless helpers of the view model. Pure functions: any thread.

// The first count characters of text as the user sees them (grapheme clusters, so a character
// made of several code points counts once), or the whole text when it is shorter.
QString leadingCharacters(const QString &text, qsizetype count);

// Exactly count values from the waveform samples: value i is the greatest sample of bucket i
// (samples n*i/count up to before max(start+1, n*(i+1)/count), at most n). A count above the
// number of samples repeats samples; a count below 1 gives nothing, no samples give zeros.
QList<double> resampledWaveform(const QList<double> &samples, qsizetype count);

// "yyyy-MM-dd HH:mm" of the date in the machine's time zone, Gregorian and with Western digits
// whatever the user's locale; new session titles are pre-filled with it.
QString sessionTitleDateText(const QDateTime &date);

} // namespace voxlane
