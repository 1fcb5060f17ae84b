#pragma once

#include "JsonCoding.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace voxlane {

// The two kinds of translation a session document keeps of its transcript items. Plain values
// with value equality over all fields; JSON keys are the field names.

// A stored translation of one transcript item. Only sourceLanguage may be missing.
struct TranscriptTranslation {
    QUuid id;
    QUuid transcriptID;
    QString sourceTextFingerprint; // TextFingerprint.h
    std::optional<QString> sourceLanguage;
    QString targetLanguage;
    QString text;
    QString provider;
    QDateTime createdAt;

    bool operator==(const TranscriptTranslation &other) const;
};

// A translation of one final item made while live recognition runs. Every key is required.
struct RealtimeTranscriptTranslation {
    QUuid id;
    QUuid sourceTranscriptID;
    QString sourceText;
    QString sourceTextFingerprint;
    QString sourceLanguageCode;
    QString targetLanguageCode;
    QString text;
    QString provider;
    bool isPassThrough = false; // the answer took the source text over untranslated
    QDateTime createdAt;

    // The order of real-time translations: earlier createdAt first; at equal createdAt the
    // smaller identifier (its canonical text, i.e. its 16 bytes in order).
    bool isOrderedBefore(const RealtimeTranscriptTranslation &other) const;

    bool operator==(const RealtimeTranscriptTranslation &other) const;
};

// The normalised list of real-time translations: pass-through entries dropped, the rest sorted
// stably by isOrderedBefore, and of each transcript item only the first kept. The session
// document applies it whenever it is made or read; nothing else needs to. Pure function.
QList<RealtimeTranscriptTranslation> deduplicatedRealtimeTranslations(
    const QList<RealtimeTranscriptTranslation> &translations);

void readJsonFields(JsonObjectReader &reader, TranscriptTranslation &translation);
QJsonObject toJson(const TranscriptTranslation &translation);
void readJsonFields(JsonObjectReader &reader, RealtimeTranscriptTranslation &translation);
QJsonObject toJson(const RealtimeTranscriptTranslation &translation);

} // namespace voxlane
