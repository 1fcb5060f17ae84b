/*
 * Compares, orders, thins out and converts to and from JSON the two kinds of translation record.
 * The reader and the writer of a kind name the same keys, so a key changed in one has to change in
 * the other. For real-time translations, isOrderedBefore supplies the order by which
 * deduplicatedRealtimeTranslations decides which entry of a transcript item survives.
 */
#include "StoredTranslations.h"

#include "RecordEquality.h"

#include <QSet>

#include <algorithm>
#include <cstring>

namespace voxlane {

using namespace Qt::StringLiterals;

// Strings go through equalValues, while ids and times use their own ==. A field added to the
// struct has to be added here too, or two records that differ just in it would count as equal.
bool TranscriptTranslation::operator==(const TranscriptTranslation &other) const
{
    return id == other.id && transcriptID == other.transcriptID
        && equalValues(sourceTextFingerprint, other.sourceTextFingerprint)
        && equalValues(sourceLanguage, other.sourceLanguage) && equalValues(targetLanguage, other.targetLanguage)
        && equalValues(text, other.text) && equalValues(provider, other.provider) && createdAt == other.createdAt;
}

bool RealtimeTranscriptTranslation::isOrderedBefore(const RealtimeTranscriptTranslation &other) const
{
    if (createdAt != other.createdAt)
        return createdAt < other.createdAt;
    // toRfc4122 gives the 16 bytes in the order of the printed id and memcmp compares them as
    // unsigned, so at equal times an id starting with 7f comes before one starting with 80.
    const QByteArray mine = id.toRfc4122();
    const QByteArray theirs = other.id.toRfc4122();
    return std::memcmp(mine.constData(), theirs.constData(), 16) < 0;
}

// Looks at more than isOrderedBefore does: two records with the same createdAt and id but another
// text are unordered and still unequal.
bool RealtimeTranscriptTranslation::operator==(const RealtimeTranscriptTranslation &other) const
{
    return id == other.id && sourceTranscriptID == other.sourceTranscriptID
        && equalValues(sourceText, other.sourceText) && equalValues(sourceTextFingerprint, other.sourceTextFingerprint)
        && equalValues(sourceLanguageCode, other.sourceLanguageCode)
        && equalValues(targetLanguageCode, other.targetLanguageCode) && equalValues(text, other.text)
        && equalValues(provider, other.provider) && isPassThrough == other.isPassThrough
        && createdAt == other.createdAt;
}

QList<RealtimeTranscriptTranslation> deduplicatedRealtimeTranslations(
    const QList<RealtimeTranscriptTranslation> &translations)
{
    QList<RealtimeTranscriptTranslation> sorted;
    sorted.reserve(translations.size());
    // Pass-through entries go before duplicates are looked for; otherwise an early one could take
    // its item's place and push out a real translation.
    std::copy_if(translations.cbegin(), translations.cend(), std::back_inserter(sorted),
                 [](const RealtimeTranscriptTranslation &translation) { return !translation.isPassThrough; });
    // Entries that tie on both createdAt and id keep their input order, so the one listed first
    // wins below.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const RealtimeTranscriptTranslation &a, const RealtimeTranscriptTranslation &b) {
                         return a.isOrderedBefore(b);
                     });
    QList<RealtimeTranscriptTranslation> kept;
    kept.reserve(sorted.size());
    QSet<QUuid> seenItems;
    // In the sorted list the first entry met for an item is its earliest: of two translations made
    // at 10:00 and 10:02, the 10:00 one is kept and the other skipped.
    for (RealtimeTranscriptTranslation &translation : sorted) {
        if (seenItems.contains(translation.sourceTranscriptID))
            continue;
        seenItems.insert(translation.sourceTranscriptID);
        // Moves out of the local copy, never out of the caller's list; sourceTranscriptID has been
        // read by now.
        kept.append(std::move(translation));
    }
    return kept;
}

void readJsonFields(JsonObjectReader &reader, TranscriptTranslation &translation)
{
    reader.required(u"id", translation.id);
    reader.required(u"transcriptID", translation.transcriptID);
    reader.required(u"sourceTextFingerprint", translation.sourceTextFingerprint);
    reader.optional(u"sourceLanguage", translation.sourceLanguage);
    reader.required(u"targetLanguage", translation.targetLanguage);
    reader.required(u"text", translation.text);
    reader.required(u"provider", translation.provider);
    reader.required(u"createdAt", translation.createdAt);
}

QJsonObject toJson(const TranscriptTranslation &translation)
{
    JsonObjectWriter writer;
    writer.write(u"id", translation.id);
    writer.write(u"transcriptID", translation.transcriptID);
    writer.write(u"sourceTextFingerprint", translation.sourceTextFingerprint);
    writer.writeIfPresent(u"sourceLanguage", translation.sourceLanguage);
    writer.write(u"targetLanguage", translation.targetLanguage);
    writer.write(u"text", translation.text);
    writer.write(u"provider", translation.provider);
    writer.write(u"createdAt", translation.createdAt);
    return writer.take();
}

void readJsonFields(JsonObjectReader &reader, RealtimeTranscriptTranslation &translation)
{
    reader.required(u"id", translation.id);
    reader.required(u"sourceTranscriptID", translation.sourceTranscriptID);
    reader.required(u"sourceText", translation.sourceText);
    reader.required(u"sourceTextFingerprint", translation.sourceTextFingerprint);
    reader.required(u"sourceLanguageCode", translation.sourceLanguageCode);
    reader.required(u"targetLanguageCode", translation.targetLanguageCode);
    reader.required(u"text", translation.text);
    reader.required(u"provider", translation.provider);
    reader.required(u"isPassThrough", translation.isPassThrough);
    reader.required(u"createdAt", translation.createdAt);
}

QJsonObject toJson(const RealtimeTranscriptTranslation &translation)
{
    JsonObjectWriter writer;
    writer.write(u"id", translation.id);
    writer.write(u"sourceTranscriptID", translation.sourceTranscriptID);
    writer.write(u"sourceText", translation.sourceText);
    writer.write(u"sourceTextFingerprint", translation.sourceTextFingerprint);
    writer.write(u"sourceLanguageCode", translation.sourceLanguageCode);
    writer.write(u"targetLanguageCode", translation.targetLanguageCode);
    writer.write(u"text", translation.text);
    writer.write(u"provider", translation.provider);
    // Written even when false, because the reader requires the key.
    writer.write(u"isPassThrough", translation.isPassThrough);
    writer.write(u"createdAt", translation.createdAt);
    return writer.take();
}

} // namespace voxlane
