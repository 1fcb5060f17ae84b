#pragma once

#include "TranslationRecords.h"
#include "model/Clock.h"
#include "model/TranscriptItem.h"
#include "model/VoxlaneSession.h"

#include <QList>
#include <QString>
#include <QUuid>

namespace voxlane {

// The pure operations on which the formal translation flows build: which source items take part
// and in which order, the fingerprint of the source's current revision, whether an earlier
// translated session can be reused or would lose the user's edits, the earlier translations offered
// for reuse, whether an answer's blocks cover the source exactly, and how a block becomes an item
// of the translated session. No input or output of their own: any thread.

inline constexpr QLatin1StringView sourceRevisionFingerprintPrefix{"sha256-translation-source-v1:"};
inline constexpr QChar transcriptSignatureSeparator{0x1F};

// Whether a comes before b: absolute start (whole seconds of recognitionStartedAt, in
// milliseconds, plus startMilliseconds), then startMilliseconds, then the lower-case identifier.
bool translationOrder(const TranscriptItem &a, const TranscriptItem &b);

// The items whose display text is not blank, whole and unchanged, in translation order.
QList<TranscriptItem> translatableTranscriptItems(const QList<TranscriptItem> &items);

// One line describing an item: identifiers in lower case, language code, NFC label, upper-case
// colour, whole-second start in milliseconds, offsets and the NFC display text.
QString transcriptSignature(const TranscriptItem &item, QChar separator = transcriptSignatureSeparator);

// "sha256-translation-source-v1:" + the SHA-256 of the signatures of the translatable items.
// Independent of the order of the list.
QString sourceRevisionFingerprint(const QList<TranscriptItem> &items);

// The earlier translations of a translated session (none: nothing) that carry a reuse token, as
// blocks offered to the backend for the given target language.
QList<ReusableFormalTranslationBlock> reusableBlocks(const VoxlaneSession *earlierSession,
                                                     const QString &targetLanguageCode);

// Whether an earlier translated session is still current for this source fingerprint: completed,
// made with the current segmentation, every item reusable.
bool isReusableTranslationSession(const VoxlaneSession *earlierSession, const QString &sourceRevisionFingerprint);

// Whether updating the earlier translated session would discard the user's edits.
bool updateReplacesEdits(const VoxlaneSession *earlierSession, const QString &sourceRevisionFingerprint);

// Whether the blocks name every translatable source item exactly once, nothing else, in order.
bool blocksCoverSegments(const QList<FormalTranslationBlock> &blocks, const QList<TranscriptItem> &sourceItems);

// The key that matches a new block with an item of the earlier translated session:
// "ID,ID|fingerprint|language key" with upper-case identifiers.
QString blockKey(const QList<QUuid> &sourceTranscriptIDs, const QString &sourceTextFingerprint,
                 const QString &sourceLanguageCode);
// The key of an earlier translated item, from its translation source (empty parts without one).
QString blockKey(const TranscriptItem &earlierItem);

// The item of the translated session made from a block, its source item and the earlier item with
// the same block key (which gives the identifier, the user's edit and the dates). Confirmed from
// the moment it is made.
TranscriptItem translatedTranscriptItem(const FormalTranslationBlock &block, const TranscriptItem &sourceItem,
                                        const TranscriptItem *earlierItem, const Clock &clock = Clock::system());

} // namespace voxlane
