#pragma once

#include "AudioRecording.h"
#include "InputConfiguration.h"
#include "SessionSummary.h"
#include "StoredEnumerations.h"
#include "TranscriptItem.h"

#include <QCollator>
#include <QList>
#include <QString>
#include <QStringList>

#include <iterator>
#include <optional>

namespace voxlane {

// The fixed orders in which the system shows and processes its lists. Every order is a strict
// "a comes before b" predicate and is applied with std::stable_sort, so elements it does not
// separate keep their previous relative order. Pure functions: any thread.

// The comparison a file browser uses for names, in the user's current locale: letter case and
// full-/half-width forms are ignored, runs of digits compare by value ("2" before "10"), and two
// different strings are never the same (their code points decide when the collation cannot).
// Holds a collator: build one per sort, not per comparison. One instance per thread.
class LocalizedStandardComparison
{
public:
    LocalizedStandardComparison(); // the current default locale
    explicit LocalizedStandardComparison(const QLocale &locale);

    // Negative when a comes first, 0 only for identical strings, positive when b comes first.
    int compare(const QString &a, const QString &b) const;
    bool less(const QString &a, const QString &b) const { return compare(a, b) < 0; }

private:
    QCollator m_collator;
};

// Plain string order: the code points of the NFC forms, no locale, no case folding, no numbers
// (upper-case ASCII before lower-case; canonically equivalent strings are equal).
int comparePlainStrings(const QString &a, const QString &b);
inline bool plainStringOrder(const QString &a, const QString &b) { return comparePlainStrings(a, b) < 0; }

// Code-point order of two strings as they stand (no normalisation).
int compareCodePoints(QStringView a, QStringView b);

// ---- the named orders --------------------------------------------------------------------------

// localizedStandardCompare(a, b) < 0, with a collator for the current default locale kept per
// thread (rebuilt when the default locale changes).
bool localizedStandardLess(const QString &a, const QString &b);

// The order in which every view shows a session's transcript. Media sessions: startMilliseconds,
// then absolute start (recognitionStartedAt + startMilliseconds), then createdAt. Live sessions:
// absolute start, then createdAt.
bool transcriptDisplayOrder(const TranscriptItem &a, const TranscriptItem &b, VoxlaneSessionType sessionType);
// Absolute start, then createdAt: transcriptDisplayOrder of a live session. A finished live run's
// items and the caption output's items.
bool transcriptItemPrecedes(const TranscriptItem &a, const TranscriptItem &b);
// startMilliseconds, then createdAt (recognitionStartedAt is not consulted): one live-timeline
// run's items, a media session's items after a file recognition, subtitle cue building.
bool transcriptOffsetOrder(const TranscriptItem &a, const TranscriptItem &b);

// createdAt, newest first.
bool sessionSummaryNewestFirstOrder(const SessionSummary &a, const SessionSummary &b);
// The target language names of translated child sessions, as the locale orders names.
bool translationSummaryLanguageOrder(const SessionSummary &a, const SessionSummary &b);
// Titles, as the locale orders names: the child sessions of a session.
bool sessionSummaryTitleOrder(const SessionSummary &a, const SessionSummary &b);

// A recording's segments by index (signed).
bool recordingSegmentOrder(const AudioRecordingSegment &a, const AudioRecordingSegment &b);

// Cached cloud-dictionary accounts by display name, as the locale orders names. A template so that
// the dictionary's account record need not be known here.
template <typename Account>
bool lingleAccountNameOrder(const Account &a, const Account &b)
{
    return localizedStandardLess(a.displayName, b.displayName);
}

// The rank of an input among those of a starting live run: 0 for the reference input (the first
// application input of the session, if any), 1 for an input with an echo canceller, 2 otherwise.
// EchoCancellers is any map or set keyed by input id (QHash, QMap, QSet, std::map, ...).
template <typename EchoCancellers>
int liveInputStartRank(const InputConfiguration &input, const std::optional<InputConfiguration> &referenceInput,
                       const EchoCancellers &echoCancellersByInputID)
{
    if (referenceInput && input.id == referenceInput->id)
        return 0;
    if (!std::empty(echoCancellersByInputID) && echoCancellersByInputID.contains(input.id))
        return 1;
    return 2;
}
template <typename EchoCancellers>
bool liveInputStartOrder(const InputConfiguration &a, const InputConfiguration &b,
                         const std::optional<InputConfiguration> &referenceInput,
                         const EchoCancellers &echoCancellersByInputID)
{
    return liveInputStartRank(a, referenceInput, echoCancellersByInputID)
           < liveInputStartRank(b, referenceInput, echoCancellersByInputID);
}

// The two plain ascending orders, applied as stable sorts.
QStringList sortedInPlainStringOrder(QStringList strings); // the selected cloud-dictionary account ids
QList<quint32> sortedInNumericOrder(QList<quint32> values); // an application's process object ids

} // namespace voxlane
