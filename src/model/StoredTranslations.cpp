#include "StoredTranslations.h"

#include "RecordEquality.h"

#include <QSet>

#include <algorithm>
#include <cstring>

namespace voxlane {

using namespace Qt::StringLiterals;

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
    const QByteArray mine = id.toRfc4122();
    const QByteArray theirs = other.id.toRfc4122();
    return std::memcmp(mine.constData(), theirs.constData(), 16) < 0;
}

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
    std::copy_if(translations.cbegin(), translations.cend(), std::back_inserter(sorted),
                 [](const RealtimeTranscriptTranslation &translation) { return !translation.isPassThrough; });
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const RealtimeTranscriptTranslation &a, const RealtimeTranscriptTranslation &b) {
                         return a.isOrderedBefore(b);
                     });
    QList<RealtimeTranscriptTranslation> kept;
    kept.reserve(sorted.size());
    QSet<QUuid> seenItems;
    for (RealtimeTranscriptTranslation &translation : sorted) {
        if (seenItems.contains(translation.sourceTranscriptID))
            continue;
        seenItems.insert(translation.sourceTranscriptID);
        kept.append(std::move(translation));
    }
    return kept;
}

void readJsonFields(JsonObjectReader &reader, TranscriptTranslation &translation)
{
    reader.required("id"_L1, translation.id);
    reader.required("transcriptID"_L1, translation.transcriptID);
    reader.required("sourceTextFingerprint"_L1, translation.sourceTextFingerprint);
    reader.optional("sourceLanguage"_L1, translation.sourceLanguage);
    reader.required("targetLanguage"_L1, translation.targetLanguage);
    reader.required("text"_L1, translation.text);
    reader.required("provider"_L1, translation.provider);
    reader.required("createdAt"_L1, translation.createdAt);
}

QJsonObject toJson(const TranscriptTranslation &translation)
{
    JsonObjectWriter writer;
    writer.write("id"_L1, translation.id);
    writer.write("transcriptID"_L1, translation.transcriptID);
    writer.write("sourceTextFingerprint"_L1, translation.sourceTextFingerprint);
    writer.writeIfPresent("sourceLanguage"_L1, translation.sourceLanguage);
    writer.write("targetLanguage"_L1, translation.targetLanguage);
    writer.write("text"_L1, translation.text);
    writer.write("provider"_L1, translation.provider);
    writer.write("createdAt"_L1, translation.createdAt);
    return writer.take();
}

void readJsonFields(JsonObjectReader &reader, RealtimeTranscriptTranslation &translation)
{
    reader.required("id"_L1, translation.id);
    reader.required("sourceTranscriptID"_L1, translation.sourceTranscriptID);
    reader.required("sourceText"_L1, translation.sourceText);
    reader.required("sourceTextFingerprint"_L1, translation.sourceTextFingerprint);
    reader.required("sourceLanguageCode"_L1, translation.sourceLanguageCode);
    reader.required("targetLanguageCode"_L1, translation.targetLanguageCode);
    reader.required("text"_L1, translation.text);
    reader.required("provider"_L1, translation.provider);
    reader.required("isPassThrough"_L1, translation.isPassThrough);
    reader.required("createdAt"_L1, translation.createdAt);
}

QJsonObject toJson(const RealtimeTranscriptTranslation &translation)
{
    JsonObjectWriter writer;
    writer.write("id"_L1, translation.id);
    writer.write("sourceTranscriptID"_L1, translation.sourceTranscriptID);
    writer.write("sourceText"_L1, translation.sourceText);
    writer.write("sourceTextFingerprint"_L1, translation.sourceTextFingerprint);
    writer.write("sourceLanguageCode"_L1, translation.sourceLanguageCode);
    writer.write("targetLanguageCode"_L1, translation.targetLanguageCode);
    writer.write("text"_L1, translation.text);
    writer.write("provider"_L1, translation.provider);
    writer.write("isPassThrough"_L1, translation.isPassThrough);
    writer.write("createdAt"_L1, translation.createdAt);
    return writer.take();
}

} // namespace voxlane
