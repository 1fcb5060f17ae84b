#pragma once

#include "JsonCoding.h"
#include "StoredEnumerations.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace voxlane {

// The per-character subtitle timing that a transcript item may carry (TranscriptItem::subtitleTiming).
// Only the records and their JSON form live here; the operations that build and apply timing maps
// belong to src/subtitles. All times are whole milliseconds. Plain values; keys are the field
// names, optional fields are left out when absent, required keys have no default.

// One user-perceived character of a timing map.
struct SubtitleTimedCharacter {
    QString text;
    std::optional<QUuid> sourceID;              // the item whose recognition tokens gave the character
    std::optional<qint64> sourceCharacterIndex;
    std::optional<qint64> sourceTokenIndex;
    qint64 startMilliseconds = 0;
    qint64 endMilliseconds = 0;
    TranscriptTimingQuality quality = TranscriptTimingQuality::sourceToken;

    bool operator==(const SubtitleTimedCharacter &other) const;
};

// The seam of two merged items: between characters offset - 1 and offset.
struct SubtitleTimingBoundary {
    qint64 offset = 0;
    qint64 leftEnd = 0;
    qint64 rightStart = 0;

    bool operator==(const SubtitleTimingBoundary &) const = default;
};

struct SubtitleTimingMap {
    QList<SubtitleTimedCharacter> characters;
    QList<SubtitleTimingBoundary> boundaries;

    bool operator==(const SubtitleTimingMap &) const = default;
};

// Stored in a transcript item: the relative timing map and the item's range when it was taken.
struct SubtitleCueTiming {
    qint64 referenceStartMilliseconds = 0;
    qint64 referenceDurationMilliseconds = 0;
    SubtitleTimingMap offsets;
    std::optional<bool> isTimeAdjusted;
    std::optional<qint64> originalStartMilliseconds;
    std::optional<qint64> originalEndMilliseconds;

    bool operator==(const SubtitleCueTiming &) const = default;
};

void readJsonFields(JsonObjectReader &reader, SubtitleTimedCharacter &character);
QJsonObject toJson(const SubtitleTimedCharacter &character);
void readJsonFields(JsonObjectReader &reader, SubtitleTimingBoundary &boundary);
QJsonObject toJson(const SubtitleTimingBoundary &boundary);
void readJsonFields(JsonObjectReader &reader, SubtitleTimingMap &map);
QJsonObject toJson(const SubtitleTimingMap &map);
void readJsonFields(JsonObjectReader &reader, SubtitleCueTiming &timing);
QJsonObject toJson(const SubtitleCueTiming &timing);

} // namespace voxlane
