/*
 * Builds the steps between a transcript and its translated session as free functions that share no
 * state. Filtering and sorting the source items underlies both the fingerprint of the source and
 * the check that returned blocks cover it, so the two agree on which items count and in what
 * order. An earlier session is measured against that fingerprint, the segmentation version and its
 * items' reuse tokens. Blocks and earlier items meet through a common text key, and a matching
 * item passes its identity and edit on to the new one.
 */
#include "FormalTranslationPlanning.h"

#include "model/ChildSessionMetadata.h"
#include "model/StoredJson.h"
#include "model/TextFingerprint.h"

#include <QCryptographicHash>
#include <QHash>
#include <QSet>

#include <algorithm>

namespace voxlane {

namespace {

// Rounds towards negative infinity, where plain division rounds towards zero, so that times before
// 1970 also fall back to the start of their second: -1500 by 1000 gives quotient -1 with a
// remainder, hence -2. Expects a positive divisor.
qint64 floorDivide(qint64 value, qint64 divisor)
{
    const qint64 quotient = value / divisor;
    return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

// Whole seconds of the recognition start, as milliseconds.
qint64 wholeSecondStartMilliseconds(const TranscriptItem &item)
{
    return floorDivide(item.recognitionStartedAt.toMSecsSinceEpoch(), 1000) * 1000;
}

qint64 absoluteStartMilliseconds(const TranscriptItem &item)
{
    return wholeSecondStartMilliseconds(item) + item.startMilliseconds;
}

QString lowerUuid(const QUuid &uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toLower();
}

// Callers dereference translationSource and reuseToken without another check once this has
// returned true. An empty token counts as none.
bool hasReuseToken(const TranscriptItem &item)
{
    return item.translationSource && item.translationSource->reuseToken
           && !item.translationSource->reuseToken->isEmpty();
}

bool madeWithCurrentSegmentation(const TranslationSessionMetadata &metadata, const QString &fingerprint)
{
    return metadata.sourceRevisionFingerprint == fingerprint
           && metadata.blockSegmentationVersion == currentTranslationBlockSegmentationVersion;
}

} // namespace

// Items of different recordings can tie on absolute start: 10900 ms with offset 500 and 9200 ms
// with offset 1500 both give 10500, and the smaller offset goes first. The identifier settles what
// is left, so items with distinct identifiers have one fixed order, whatever the list order was.
bool translationOrder(const TranscriptItem &a, const TranscriptItem &b)
{
    const qint64 startA = absoluteStartMilliseconds(a);
    const qint64 startB = absoluteStartMilliseconds(b);
    if (startA != startB)
        return startA < startB;
    if (a.startMilliseconds != b.startMilliseconds)
        return a.startMilliseconds < b.startMilliseconds;
    return lowerUuid(a.id) < lowerUuid(b.id);
}

QList<TranscriptItem> translatableTranscriptItems(const QList<TranscriptItem> &items)
{
    QList<TranscriptItem> result;
    for (const TranscriptItem &item : items) {
        if (!item.displayText().trimmed().isEmpty())
            result.append(item);
    }
    std::stable_sort(result.begin(), result.end(), translationOrder);
    return result;
}

// The fields and their order feed the stored fingerprint, so changing any of them makes earlier
// sessions count as outdated. A missing run identifier still takes an empty field, which keeps the
// later fields in place. NFC gives composed and decomposed spellings of the same text one
// signature.
QString transcriptSignature(const TranscriptItem &item, QChar separator)
{
    const QStringList fields{
        lowerUuid(item.id),
        lowerUuid(item.inputID),
        lowerUuid(item.recordingID),
        item.recognitionRunID ? lowerUuid(*item.recognitionRunID) : QString(),
        QString(rawValue(item.recognitionLanguage)),
        item.label.normalized(QString::NormalizationForm_C),
        item.colorHex.toUpper(),
        QString::number(wholeSecondStartMilliseconds(item)),
        QString::number(item.startMilliseconds),
        QString::number(item.endMilliseconds),
        item.displayText().normalized(QString::NormalizationForm_C),
    };
    return fields.join(separator);
}

QString sourceRevisionFingerprint(const QList<TranscriptItem> &items)
{
    // Blank items are filtered out first, so adding or removing one leaves the fingerprint
    // unchanged.
    QStringList signatures;
    for (const TranscriptItem &item : translatableTranscriptItems(items))
        signatures.append(transcriptSignature(item, transcriptSignatureSeparator));
    const QByteArray digest = QCryptographicHash::hash(signatures.join(QLatin1Char('\n')).toUtf8(),
                                                       QCryptographicHash::Sha256);
    return sourceRevisionFingerprintPrefix + sha256HexString(digest);
}

QList<ReusableFormalTranslationBlock> reusableBlocks(const VoxlaneSession *earlierSession,
                                                     const QString &targetLanguageCode)
{
    QList<ReusableFormalTranslationBlock> blocks;
    if (!earlierSession)
        return blocks;
    for (const TranscriptItem &item : earlierSession->transcripts) {
        if (!hasReuseToken(item))
            continue;
        const TranscriptTranslationSource &source = *item.translationSource;
        // Offers item.text, the translation as the backend gave it, and not the user's edit, which
        // is held separately in item.edit.
        blocks.append({source.sourceTranscriptIDs, source.sourceTextFingerprint, source.sourceLanguageCode,
                       targetLanguageCode, item.text, source.provider, source.isPassThrough, *source.reuseToken});
    }
    return blocks;
}

bool isReusableTranslationSession(const VoxlaneSession *earlierSession, const QString &sourceRevisionFingerprint)
{
    if (!earlierSession || !earlierSession->translationMetadata)
        return false;
    const TranslationSessionMetadata &metadata = *earlierSession->translationMetadata;
    if (metadata.generationState != TranslationGenerationState::completed)
        return false;
    if (!madeWithCurrentSegmentation(metadata, sourceRevisionFingerprint))
        return false;
    // The empty check is needed because all_of is true for an empty list, which would pass a
    // session without any items as reusable.
    return !earlierSession->transcripts.isEmpty()
           && std::all_of(earlierSession->transcripts.cbegin(), earlierSession->transcripts.cend(), hasReuseToken);
}

bool updateReplacesEdits(const VoxlaneSession *earlierSession, const QString &sourceRevisionFingerprint)
{
    if (!earlierSession)
        return false;
    const QList<TranscriptItem> &items = earlierSession->transcripts;
    if (std::none_of(items.cbegin(), items.cend(), [](const TranscriptItem &item) { return item.edit.has_value(); }))
        return false;
    // One item without a token is enough for true, even if it is not the edited one.
    if (!std::all_of(items.cbegin(), items.cend(), hasReuseToken))
        return true;
    // With edits present and all tokens in place, the edits count as kept only if fingerprint and
    // segmentation version both still match. The generation state plays no part here, unlike in
    // isReusableTranslationSession.
    return !(earlierSession->translationMetadata
             && madeWithCurrentSegmentation(*earlierSession->translationMetadata, sourceRevisionFingerprint));
}

bool blocksCoverSegments(const QList<FormalTranslationBlock> &blocks, const QList<TranscriptItem> &sourceItems)
{
    if (blocks.isEmpty() || sourceItems.isEmpty())
        return false;
    // Identifiers are unique within a session; were one to repeat, its last position counts.
    QHash<QUuid, qsizetype> positions;
    const QList<TranscriptItem> translatable = translatableTranscriptItems(sourceItems);
    for (qsizetype position = 0; position < translatable.size(); ++position)
        positions.insert(translatable[position].id, position);

    // Starting at -1 lets the first item, at position 0, pass the order test.
    qsizetype lastPosition = -1;
    QSet<QUuid> seen;
    for (const FormalTranslationBlock &block : blocks) {
        // A block without identifiers would slip through the final comparison, since it adds
        // nothing to the seen set.
        if (block.sourceTranscriptIDs.isEmpty())
            return false;
        for (const QUuid &id : block.sourceTranscriptIDs) {
            const auto position = positions.constFind(id);
            // Each item belongs to one block only: a repeated one would give two translated
            // items the same source (and the same earlier item to take over).
            if (position == positions.constEnd() || *position < lastPosition || seen.contains(id))
                return false;
            seen.insert(id);
            lastPosition = *position;
        }
    }
    // The loop rejects unknown, repeated and misplaced identifiers, but not gaps. For sources A,
    // B, C the blocks [A] and [C] get through it and fail here because B was never seen; [A, C]
    // and [B] already fail in the loop, as position 1 follows 2.
    return seen == QSet<QUuid>(positions.keyBegin(), positions.keyEnd());
}

// Identifiers are joined in the order given, so A,B and B,A are different keys. Both overloads end
// here, which keeps the keys of new blocks and earlier items comparable.
QString blockKey(const QList<QUuid> &sourceTranscriptIDs, const QString &sourceTextFingerprint,
                 const QString &sourceLanguageCode)
{
    QStringList ids;
    for (const QUuid &id : sourceTranscriptIDs)
        ids.append(formatStoredUuid(id));
    return ids.join(QLatin1Char(',')) + QLatin1Char('|') + sourceTextFingerprint + QLatin1Char('|')
           + normalizedTranslationLanguageCode(sourceLanguageCode);
}

QString blockKey(const TranscriptItem &earlierItem)
{
    if (!earlierItem.translationSource)
        return blockKey({}, {}, {});
    const TranscriptTranslationSource &source = *earlierItem.translationSource;
    return blockKey(source.sourceTranscriptIDs, source.sourceTextFingerprint, source.sourceLanguageCode);
}

TranscriptItem translatedTranscriptItem(const FormalTranslationBlock &block, const TranscriptItem &sourceItem,
                                        const TranscriptItem *earlierItem, const Clock &clock)
{
    // Read once, so that a new item's confirmation and creation times are identical.
    const QDateTime now = clock.now();
    TranscriptItem item;
    item.id = earlierItem ? earlierItem->id : QUuid::createUuid();
    item.inputID = block.inputID;
    item.recordingID = block.recordingID;
    item.recognitionRunID = block.recognitionRunID;
    // A code that matches no known language falls back to the source item's language.
    item.recognitionLanguage = enumFromRawValue<RecognitionLanguage>(block.sourceLanguageCode)
                                   .value_or(sourceItem.recognitionLanguage);
    item.label = block.label;
    item.colorHex = block.colorHex;
    // The block brings only offsets; the time they are added to comes from the source item.
    item.recognitionStartedAt = sourceItem.recognitionStartedAt;
    item.startMilliseconds = block.startMilliseconds;
    item.endMilliseconds = block.endMilliseconds;
    item.text = block.translatedText;
    item.translationSource = TranscriptTranslationSource{block.sourceTranscriptIDs, block.sourceText,
                                                         block.sourceTextFingerprint, block.sourceLanguageCode,
                                                         block.provider, block.isPassThrough, block.reuseToken};
    // The edit is carried over although item.text comes from the new block, so the earlier item
    // must be the one with the same block key.
    if (earlierItem)
        item.edit = earlierItem->edit;
    // An earlier item that was never confirmed gets the current time, while its creation date is
    // kept below.
    item.confirmedAt = earlierItem && earlierItem->confirmedAt ? *earlierItem->confirmedAt : now;
    item.createdAt = earlierItem ? earlierItem->createdAt : now;
    return item;
}

} // namespace voxlane
