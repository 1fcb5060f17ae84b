#pragma once

// What crosses the wire of the speech service's asynchronous interface (whole files as jobs): the
// endpoint, the upload's parameter text and multipart body, the answers' JSON models, the checking
// of an HTTP answer and the conversion of a finished job into recognitions on the session
// timeline. Pure functions and plain values; any thread.

#include "model/StoredEnumerations.h"
#include "recognition/ACPRecognition.h"
#include "recognition/FileRecognitionValues.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>
#include <stop_token>
#include <variant>

namespace voxlane {

// The job collection: "https://<service host>/v2/recognitions". A non-empty VOXLANE_ACP_ASYNC_URL
// that parses as an https URL, or as an http URL to this machine, takes its place unchanged (the
// local demo and the tests point it at the stand-in); anything else is ignored with a warning.
QUrl acpAsyncEndpoint();

// The value of the upload's "d" field: the grammar, the profile words (Japanese only, when not
// empty, percent-encoded; left out when they cannot be encoded) and the fixed options with the
// part's content identifier.
QString acpAsyncRecognitionParameters(RecognitionLanguage language, const QString &profileWords,
                                      const QString &contentID);
// Every character outside the unreserved set as %XX of its UTF-8 bytes; none when the text holds
// something that has no UTF-8 form (an unpaired surrogate).
std::optional<QString> acpAsyncPercentEncoded(const QString &text);

// Writes the multipart body of an upload into `bodyPath` (created for its owner only, replacing a
// file there): the key as field "u", the parameters as "d", the audio file as "a" with its type,
// copied in chunks of at most 1 MiB. Fails with the failure of a file.
Result<void, FileRecognitionFailure> writeACPAsyncMultipartBody(const QString &bodyPath, const QString &boundary,
                                                                const QString &appKey, const QString &parameters,
                                                                const PreparedRecognitionAudio &audio);
// "Voxlane-" and a new upper-case UUID.
QString makeACPAsyncBoundary();

// ---- answers ----------------------------------------------------------------------------------

struct ACPAsyncSubmission {
    std::optional<QString> sessionid;
    std::optional<QString> code;
    std::optional<QString> message;
};

struct ACPAsyncToken {
    QString written;
    std::optional<QString> spoken;
    std::optional<double> confidence;
    std::optional<qint64> starttime;
    std::optional<qint64> endtime;
    std::optional<QString> label;
    std::optional<QString> language;
};

struct ACPAsyncResult {
    std::optional<QList<ACPAsyncToken>> tokens;
    std::optional<double> confidence;
    std::optional<qint64> starttime;
    std::optional<qint64> endtime;
    std::optional<QString> rulename;
    std::optional<QString> text;
};

struct ACPAsyncSegment {
    QString code;
    QString message;
    QList<ACPAsyncResult> results;
    QString text;
};

struct ACPAsyncResults {
    QList<ACPAsyncSegment> segments;
    std::optional<QString> utteranceid;
};

struct ACPAsyncStatusResponse {
    QString status;
    std::optional<QString> errorMessage; // "error_message"
    std::optional<ACPAsyncResults> results;
    std::optional<QList<ACPAsyncSegment>> segments;
    std::optional<QString> utteranceid;
    std::optional<QString> code;
    std::optional<QString> message;
};

// The readings of an answer body; a failure carries the reader's explanation. A status answer can
// be megabytes long: its reading ends early with the cancellation once `stop` is requested.
FileRecognitionResult<ACPAsyncSubmission> decodeACPAsyncSubmission(const QByteArray &body);
FileRecognitionResult<ACPAsyncStatusResponse> decodeACPAsyncStatusResponse(const QByteArray &body,
                                                                           std::stop_token stop = {});
// The segment as compact JSON (absent optional fields left out).
QByteArray encodeACPAsyncSegment(const ACPAsyncSegment &segment);

// The check of one HTTP answer: 401 -> authorization; 2xx -> success; any other status -> server
// with the envelope's "errorMessage", else its "message", else "HTTP <status>". `statusCode` 0
// means the answer was not HTTP.
Result<void, ACPAsyncRecognitionError> validateACPAsyncResponse(int statusCode, const QByteArray &body);

// The job identifier of an upload answer, or server with its message, code or the fixed text.
Result<QString, ACPAsyncRecognitionError> acpAsyncJobID(const ACPAsyncSubmission &submission);

// The recognitions of a completed answer, moved by the part's timeline offset. Once `stop` is
// requested it ends early, and what it answers then is incomplete: the caller drops it.
Result<QList<ACPRecognition>, ACPAsyncRecognitionError>
convertACPAsyncCompletedResponse(const ACPAsyncStatusResponse &response, qint64 timelineOffsetMilliseconds,
                                 std::stop_token stop = {});

// Whether an error text marks the low-confidence case ("confidence is below the threshold", any case).
bool isACPAsyncLowConfidenceText(const QString &text);
// The one empty recognition that stands for a part without usable speech.
ACPRecognition acpAsyncLowConfidenceRecognition(qint64 timelineOffsetMilliseconds, qint64 durationMilliseconds,
                                                const QString &errorText);

} // namespace voxlane
