#pragma once

#include "model/CaptionOutputSnapshot.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace voxlane {

// The progressive reveal of long real-time translations in caption frames: a translation appears
// chunk by chunk over the first half of its utterance's duration, counted from the utterance's
// creation. Pure functions, any thread.

// A translation as caption output shows it: CR LF and CR become LF, runs of line feeds become
// one, line breaks at both ends are removed.
QString normalizedCaptionTranslation(const QString &text);

// Chunks of at most 20 characters (grapheme clusters), each ending after one of
// "。！？!?；;，,、：:" or a line feed when it comes first.
QStringList splitTranslationChunks(const QString &text);

// The part of the item's translation visible at `time`: the first chunk at once, chunk k once
// the time since `revealStartedAt` reaches the sum of (characters of chunks 1…k × duration ÷ all
// characters × 0.5), followed by " >" while some chunk is hidden. The whole normalised text
// outside the item's reveal window; none without a translation.
std::optional<QString> revealedTranslation(const CaptionOutputItem &item, const QDateTime &time);

// The translation pane's items at `time`, in item order: final items with a translation that is
// not blank, each showing what is revealed of it; once one translation is still being revealed,
// the later ones stay hidden, so that translations appear strictly one after the other.
QList<CaptionOutputItem> visibleTranslationItems(const CaptionOutputSnapshot &snapshot, const QDateTime &time);

// Whether some translation of the snapshot is not shown whole at `time`.
bool isRevealingTranslation(const CaptionOutputSnapshot &snapshot, const QDateTime &time);

} // namespace voxlane
