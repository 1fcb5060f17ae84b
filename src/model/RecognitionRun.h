#pragma once

#include "JsonCoding.h"
#include "StoredEnumerations.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace voxlane {

// One recognition of a session, live or of its media file. A plain value with equality over every
// field (the map compared as a map). In JSON the seven non-optional fields are required and
// nothing is defaulted; an absent optional list or map is left out, a present empty one is
// written as [] or {}.
struct RecognitionRun {
    QUuid id;
    RecognitionRunMode mode = RecognitionRunMode::realtime;
    RecognitionRunState state = RecognitionRunState::queued;
    QDateTime startedAt;
    std::optional<QDateTime> completedAt; // absent while unfinished
    QList<QUuid> audioRecordingIDs;       // in the order they were added
    qint64 billableMilliseconds = 0;
    std::optional<QString> creditReservationID;
    std::optional<QStringList> providerJobIDs; // each once, in order of acceptance
    std::optional<QString> providerStatus;     // free text: "preparing", "queued", "completed", ...
    std::optional<QStringList> dictionaryAccountIDs;
    std::optional<QMap<QString, QString>> dictionaryCacheHashes; // account ID -> content hash

    bool operator==(const RecognitionRun &other) const;
};

void readJsonFields(JsonObjectReader &reader, RecognitionRun &run);
QJsonObject toJson(const RecognitionRun &run);

} // namespace voxlane
