#include "RecognitionRun.h"

#include "RecordEquality.h"

namespace voxlane {

using namespace Qt::StringLiterals;

bool RecognitionRun::operator==(const RecognitionRun &other) const
{
    return id == other.id && mode == other.mode && state == other.state && startedAt == other.startedAt
        && completedAt == other.completedAt && audioRecordingIDs == other.audioRecordingIDs
        && billableMilliseconds == other.billableMilliseconds
        && equalValues(creditReservationID, other.creditReservationID)
        && equalValues(providerJobIDs, other.providerJobIDs) && equalValues(providerStatus, other.providerStatus)
        && equalValues(dictionaryAccountIDs, other.dictionaryAccountIDs)
        && equalValues(dictionaryCacheHashes, other.dictionaryCacheHashes);
}

void readJsonFields(JsonObjectReader &reader, RecognitionRun &run)
{
    reader.required("id"_L1, run.id);
    reader.required("mode"_L1, run.mode);
    reader.required("state"_L1, run.state);
    reader.required("startedAt"_L1, run.startedAt);
    reader.optional("completedAt"_L1, run.completedAt);
    reader.required("audioRecordingIDs"_L1, run.audioRecordingIDs);
    reader.required("billableMilliseconds"_L1, run.billableMilliseconds);
    reader.optional("creditReservationID"_L1, run.creditReservationID);
    reader.optional("providerJobIDs"_L1, run.providerJobIDs);
    reader.optional("providerStatus"_L1, run.providerStatus);
    reader.optional("dictionaryAccountIDs"_L1, run.dictionaryAccountIDs);
    reader.optional("dictionaryCacheHashes"_L1, run.dictionaryCacheHashes);
}

QJsonObject toJson(const RecognitionRun &run)
{
    JsonObjectWriter writer;
    writer.write("id"_L1, run.id);
    writer.write("mode"_L1, run.mode);
    writer.write("state"_L1, run.state);
    writer.write("startedAt"_L1, run.startedAt);
    writer.writeIfPresent("completedAt"_L1, run.completedAt);
    writer.write("audioRecordingIDs"_L1, run.audioRecordingIDs);
    writer.write("billableMilliseconds"_L1, run.billableMilliseconds);
    writer.writeIfPresent("creditReservationID"_L1, run.creditReservationID);
    writer.writeIfPresent("providerJobIDs"_L1, run.providerJobIDs);
    writer.writeIfPresent("providerStatus"_L1, run.providerStatus);
    writer.writeIfPresent("dictionaryAccountIDs"_L1, run.dictionaryAccountIDs);
    writer.writeIfPresent("dictionaryCacheHashes"_L1, run.dictionaryCacheHashes);
    return writer.take();
}

} // namespace voxlane
