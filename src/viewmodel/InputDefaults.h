#pragma once

#include "model/InputConfiguration.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace voxlane {

// Small stateless helpers of the view model. Pure functions: any thread.

// The two inputs of a new live session, with fresh identifiers: "マイク" (a device, 10B981) and
// "アプリ" (an application, 8B5CF6), both unmuted, echo-cancelled, Japanese, at 0 dB.
QList<InputConfiguration> defaultInputConfigurations();

// A live session's inputs as it always shows them: exactly two. The first two of a longer list,
// unchanged and in order; a shorter list is completed with the default input of each missing
// position (position 1 "マイク", position 2 "アプリ") under a fresh identifier.
QList<InputConfiguration> normalizedInputConfigurations(const QList<InputConfiguration> &inputs);

// The first count characters of text as the user sees them (grapheme clusters, so a character
// made of several code points counts once), or the whole text when it is shorter.
QString leadingCharacters(const QString &text, qsizetype count);

// Exactly count values from the waveform samples: value i is the greatest sample of bucket i
// (samples n*i/count up to before max(start+1, n*(i+1)/count), at most n). A count above the
// number of samples repeats samples; a count below 1 gives nothing, no samples give zeros.
QList<double> resampledWaveform(const QList<double> &samples, qsizetype count);

// An input colour as stored: the text without non-alphanumeric characters at either end, upper-cased,
// when that leaves exactly six hexadecimal digits; none otherwise.
std::optional<QString> normalizedInputColor(const QString &text);

// "yyyy-MM-dd HH:mm" of the date in the machine's time zone, Gregorian and with Western digits
// whatever the user's locale; new session titles are pre-filled with it.
QString sessionTitleDateText(const QDateTime &date);

} // namespace voxlane
