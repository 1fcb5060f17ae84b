/*
 * Compares recognition runs and carries them to and from JSON. All three functions go through the
 * same twelve fields in the same order, so a field added to the struct has to be added to each of
 * them, or it is lost on saving or ignored in comparisons.
 */
#include "RecognitionRun.h"

#include "RecordEquality.h"

namespace voxlane {

using namespace Qt::StringLiterals;

bool RecognitionRun::operator==(const RecognitionRun &other) const
{
    // Identifiers, enumerations, instants and numbers use plain ==. The optional texts, lists and
    // the map go through equalValues(), which reaches down to each text and treats canonically
    // equivalent spellings as equal.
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
    reader.required(u"id", run.id);
    reader.required(u"mode", run.mode);
    reader.required(u"state", run.state);
    reader.required(u"startedAt", run.startedAt);
    reader.optional(u"completedAt", run.completedAt);
    reader.required(u"audioRecordingIDs", run.audioRecordingIDs);
    reader.required(u"billableMilliseconds", run.billableMilliseconds);
    reader.optional(u"creditReservationID", run.creditReservationID);
    reader.optional(u"providerJobIDs", run.providerJobIDs);
    reader.optional(u"providerStatus", run.providerStatus);
    reader.optional(u"dictionaryAccountIDs", run.dictionaryAccountIDs);
    reader.optional(u"dictionaryCacheHashes", run.dictionaryCacheHashes);
    // Runs only when the list is present: ["b", "a", "b"] becomes ["b", "a"], so writing the run
    // again gives the shorter list. An absent list stays absent and an empty one stays empty.
    if (run.dictionaryAccountIDs)
        run.dictionaryAccountIDs->removeDuplicates(); // an account listed twice keeps its first place
}

QJsonObject toJson(const RecognitionRun &run)
{
    JsonObjectWriter writer;
    writer.write(u"id", run.id);
    writer.write(u"mode", run.mode);
    writer.write(u"state", run.state);
    writer.write(u"startedAt", run.startedAt);
    // Optional fields leave their key out when absent, which matches reader.optional() above.
    writer.writeIfPresent(u"completedAt", run.completedAt);
    writer.write(u"audioRecordingIDs", run.audioRecordingIDs);
    writer.write(u"billableMilliseconds", run.billableMilliseconds);
    writer.writeIfPresent(u"creditReservationID", run.creditReservationID);
    writer.writeIfPresent(u"providerJobIDs", run.providerJobIDs);
    writer.writeIfPresent(u"providerStatus", run.providerStatus);
    writer.writeIfPresent(u"dictionaryAccountIDs", run.dictionaryAccountIDs);
    writer.writeIfPresent(u"dictionaryCacheHashes", run.dictionaryCacheHashes);
    return writer.take();
}

} // namespace voxlane
