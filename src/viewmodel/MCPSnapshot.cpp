/*
 * Turns the plain snapshot values into JSON: each toJson() builds an object from its own fields,
 * and the app's object nests those of its session rows and of the active session. The active
 * session can also be written as compact text straight from its transcript list, without a tree of
 * all its items. Nothing here changes the snapshot, and optional fields that are not set leave
 * their key out instead of writing null.
 */
#include "MCPSnapshot.h"

#include "model/StoredJson.h"

#include <QJsonArray>

namespace voxlane {

namespace {

QJsonValue stringOf(VoxlaneSessionType type)
{
    return QString(rawValue(type));
}

QJsonValue stringOf(VoxlaneSessionState state)
{
    return QString(rawValue(state));
}

} // namespace

SessionSummarySnapshot SessionSummarySnapshot::from(const SessionSummary &summary)
{
    // Filled by position, so the order must match the struct's declaration: createdAt and
    // updatedAt have the same type, and swapping them would still compile.
    return {summary.id,       summary.title,         summary.createdAt, summary.updatedAt,
            summary.transcriptCount, summary.sessionType, summary.state};
}

QJsonObject SessionSummarySnapshot::toJson() const
{
    return {
        {QStringLiteral("id"), formatStoredUuid(id)},
        {QStringLiteral("title"), title},
        {QStringLiteral("createdAt"), formatStoredDate(createdAt)},
        {QStringLiteral("updatedAt"), formatStoredDate(updatedAt)},
        {QStringLiteral("transcriptCount"), transcriptCount},
        {QStringLiteral("sessionType"), stringOf(sessionType)},
        {QStringLiteral("state"), stringOf(state)},
    };
}

namespace {

// The fields toCompactJsonText() writes next to the streamed array. MCPSessionSnapshot::toJson()
// lists the same ones again, so a field added to one must be added to the other, or the text and
// the object differ.
QJsonObject sessionFieldsWithoutTranscripts(const MCPSessionSnapshot &session)
{
    return {
        {QStringLiteral("id"), formatStoredUuid(session.id)},
        {QStringLiteral("title"), session.title},
        {QStringLiteral("createdAt"), formatStoredDate(session.createdAt)},
        {QStringLiteral("updatedAt"), formatStoredDate(session.updatedAt)},
        {QStringLiteral("durationMilliseconds"), session.durationMilliseconds},
        {QStringLiteral("sessionType"), stringOf(session.sessionType)},
        {QStringLiteral("state"), stringOf(session.state)},
    };
}

} // namespace

QByteArray MCPSessionSnapshot::toCompactJsonText() const
{
    // The lambda is asked for one index at a time and reads the item through `this`, so only that
    // item's JSON value has to be built for it.
    StoredJsonResult json = writeStoredJson(
        sessionFieldsWithoutTranscripts(*this),
        {StoredJsonStreamedArray{QStringLiteral("transcripts"), transcripts.size(),
                                 [this](qsizetype index) { return QJsonValue(voxlane::toJson(transcripts.at(index))); }}},
        StoredJsonStyle::Compact);
    // An encoded session is at least an object with its braces, so an empty result can only mean
    // failure.
    return json.ok() ? std::move(json).value() : QByteArray();
}

QJsonObject MCPSessionSnapshot::toJson() const
{
    // Keeps the order of the list; a session without utterances gets an empty array, not a missing
    // key.
    QJsonArray items;
    for (const TranscriptItem &item : transcripts)
        items.append(voxlane::toJson(item));
    return {
        {QStringLiteral("id"), formatStoredUuid(id)},
        {QStringLiteral("title"), title},
        {QStringLiteral("createdAt"), formatStoredDate(createdAt)},
        {QStringLiteral("updatedAt"), formatStoredDate(updatedAt)},
        {QStringLiteral("durationMilliseconds"), durationMilliseconds},
        {QStringLiteral("sessionType"), stringOf(sessionType)},
        {QStringLiteral("state"), stringOf(state)},
        {QStringLiteral("transcripts"), items},
    };
}

QJsonObject MCPAppSnapshot::toJsonWithoutActiveSession() const
{
    QJsonArray sessionArray;
    for (const SessionSummarySnapshot &session : sessions)
        sessionArray.append(session.toJson());
    QJsonObject object{
        {QStringLiteral("schemaVersion"), schemaVersion},
        {QStringLiteral("appStatus"), appStatus},
        {QStringLiteral("recognitionStatus"), recognitionStatus},
        {QStringLiteral("isRecognizing"), isRecognizing},
        {QStringLiteral("allowsMCPControl"), allowsMCPControl},
        {QStringLiteral("isAuthenticated"), isAuthenticated},
        {QStringLiteral("sessions"), sessionArray},
        {QStringLiteral("creditBalanceStatus"), creditBalanceStatus},
        {QStringLiteral("transcriptCursor"), transcriptCursor},
    };
    // The id depends on its own optional, not on activeSession, so it can appear without the
    // session's object.
    if (activeSessionID)
        object.insert(QStringLiteral("activeSessionID"), formatStoredUuid(*activeSessionID));
    if (creditBalance)
        object.insert(QStringLiteral("creditBalance"), creditBalance->toJson());
    // The optional is tested, not the number: a remainder of 0 is written as 0, and only an unset
    // one is left out.
    if (creditRemainingMilliseconds)
        object.insert(QStringLiteral("creditRemainingMilliseconds"), *creditRemainingMilliseconds);
    if (creditBalanceError)
        object.insert(QStringLiteral("creditBalanceError"), *creditBalanceError);
    return object;
}

QJsonObject MCPAppSnapshot::toJson() const
{
    // Built on the object without the session, so that both forms share one list of fields.
    QJsonObject object = toJsonWithoutActiveSession();
    if (activeSession)
        object.insert(QStringLiteral("activeSession"), activeSession->toJson());
    return object;
}

} // namespace voxlane
