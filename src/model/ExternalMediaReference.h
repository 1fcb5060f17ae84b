#pragma once

#include "JsonCoding.h"
#include "StoredEnumerations.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

namespace voxlane {

// The media file behind a media session: where it was, how to reach it again, and what it looked
// like at import (so that a relink can check it is the same file). A plain value with equality
// over every field. In JSON the six non-optional fields are required and nothing is defaulted;
// "bookmarkDataBase64" is carried as text and never looked into here.
struct ExternalMediaReference {
    QUuid id;
    ExternalMediaKind kind = ExternalMediaKind::audio;
    QString displayName;          // last path component at import
    QString originalAbsolutePath; // at import
    std::optional<QString> bookmarkDataBase64;
    std::optional<QString> windowsFutureAccessToken; // never set here; carried through unchanged
    qint64 durationMilliseconds = 0;
    std::optional<qint64> fileSize; // bytes
    std::optional<QDateTime> modifiedAt;
    bool isAvailable = true;

    bool operator==(const ExternalMediaReference &other) const;
};

void readJsonFields(JsonObjectReader &reader, ExternalMediaReference &media);
QJsonObject toJson(const ExternalMediaReference &media);

} // namespace voxlane
