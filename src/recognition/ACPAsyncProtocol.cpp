/*
 * Translates between the asynchronous speech service's wire formats and the program's own values.
 * On the way out it builds the parameter text and writes the multipart upload body to a file. On
 * the way back it checks the HTTP status, decodes the JSON of a submission or a status answer, and
 * turns a completed answer into recognitions on the timeline of the whole recording. Decoding goes
 * through a Reader that lives for one answer and collects the first type error, so its error has
 * to be checked before the decoded values are used. Nothing is kept between calls.
 */
#include "ACPAsyncProtocol.h"

#include "recognition/ACPProtocol.h"
#include "recognition/ServiceEndpoint.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QUuid>

#include <cmath>

namespace voxlane {

Q_LOGGING_CATEGORY(lcAsyncRecognition, "jp.fernhill-studios.voxlane.async-recognition")

namespace {

constexpr char kDefaultAsyncEndpoint[] = "https://acp-async.invalid/v2/recognitions";
constexpr qint64 kCopyChunkBytes = 1'048'576;
// Bytes that acpAsyncPercentEncoded copies as they are. Blank and '=' are absent, so neither can
// come out of it raw and be taken for parameter syntax.
const char kUnreserved[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.!~*'()";

// ---- a small typed reader over QJsonObject: a present value of the wrong type is an error ----

struct Reader {
    // The first problem found; fail() ignores later ones. Reading carries on after an error with
    // the value left out, so a decoder must look here at the end.
    QString error;
    std::stop_token stop; // checked between segments and results
    bool stopped = false;

    // Remembers a stop once seen, so that a decoder can tell afterwards that a loop was left early
    // and its list is incomplete.
    bool shouldStop()
    {
        stopped = stopped || stop.stop_requested();
        return stopped;
    }

    bool fail(const QString &key, const char *expected)
    {
        if (error.isEmpty())
            error = QStringLiteral("\"%1\" is not %2.").arg(key, QLatin1String(expected));
        return false;
    }

    // An absent key and an explicit null both give nullopt without an error. A value of another
    // type gives nullopt too, but sets `error`. number(), integer() and array() keep the same
    // rule.
    std::optional<QString> string(const QJsonObject &object, const QString &key)
    {
        const QJsonValue value = object.value(key);
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        if (!value.isString()) {
            fail(key, "a string");
            return std::nullopt;
        }
        return value.toString();
    }
    std::optional<double> number(const QJsonObject &object, const QString &key)
    {
        const QJsonValue value = object.value(key);
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        if (!value.isDouble()) {
            fail(key, "a number");
            return std::nullopt;
        }
        return value.toDouble();
    }
    std::optional<qint64> integer(const QJsonObject &object, const QString &key)
    {
        const std::optional<double> value = number(object, key);
        if (!value)
            return std::nullopt;
        // JSON numbers arrive as doubles. The limit lies just below 2^53 (about 9.007e15), so
        // every accepted value is exact and fits qint64: 1500.0 becomes 1500, while 1500.5 is an
        // error.
        if (*value != std::trunc(*value) || std::abs(*value) > 9.0e15) {
            fail(key, "an integer");
            return std::nullopt;
        }
        return qint64(*value);
    }
    std::optional<QJsonArray> array(const QJsonObject &object, const QString &key)
    {
        const QJsonValue value = object.value(key);
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        if (!value.isArray()) {
            fail(key, "an array");
            return std::nullopt;
        }
        return value.toArray();
    }
    // Stricter than the readers above: it takes the value itself, and null or undefined is an
    // error as well. A null element inside an array therefore fails the whole answer.
    std::optional<QJsonObject> object(const QJsonValue &value, const QString &key)
    {
        if (!value.isObject()) {
            fail(key, "an object");
            return std::nullopt;
        }
        return value.toObject();
    }

    ACPAsyncToken token(const QJsonObject &json)
    {
        ACPAsyncToken token;
        // The one required field of a token. If it had the wrong type, string() has already
        // recorded the error and this second fail() changes nothing; it matters when the field is
        // absent or null.
        if (const auto written = string(json, QStringLiteral("written")))
            token.written = *written;
        else
            fail(QStringLiteral("written"), "a string");
        token.spoken = string(json, QStringLiteral("spoken"));
        token.confidence = number(json, QStringLiteral("confidence"));
        token.starttime = integer(json, QStringLiteral("starttime"));
        token.endtime = integer(json, QStringLiteral("endtime"));
        token.label = string(json, QStringLiteral("label"));
        token.language = string(json, QStringLiteral("language"));
        return token;
    }
    ACPAsyncResult result(const QJsonObject &json)
    {
        ACPAsyncResult result;
        // An absent list stays nullopt while an empty one becomes an empty list, and resultJson
        // writes the two differently.
        if (const auto tokens = array(json, QStringLiteral("tokens"))) {
            QList<ACPAsyncToken> list;
            for (const QJsonValue &value : *tokens) {
                if (const auto item = object(value, QStringLiteral("tokens")))
                    list.append(token(*item));
            }
            result.tokens = list;
        }
        result.confidence = number(json, QStringLiteral("confidence"));
        result.starttime = integer(json, QStringLiteral("starttime"));
        result.endtime = integer(json, QStringLiteral("endtime"));
        result.rulename = string(json, QStringLiteral("rulename"));
        result.text = string(json, QStringLiteral("text"));
        return result;
    }
    ACPAsyncSegment segment(const QJsonObject &json)
    {
        ACPAsyncSegment segment;
        segment.code = string(json, QStringLiteral("code")).value_or(QString());
        segment.message = string(json, QStringLiteral("message")).value_or(QString());
        if (const auto results = array(json, QStringLiteral("results"))) {
            for (const QJsonValue &value : *results) {
                // Leaves a partial list behind. That is harmless only because
                // decodeACPAsyncStatusResponse tests `stopped` before it returns anything.
                if (shouldStop())
                    break;
                if (const auto item = object(value, QStringLiteral("results")))
                    segment.results.append(result(*item));
            }
        }
        segment.text = string(json, QStringLiteral("text")).value_or(QString());
        return segment;
    }
    QList<ACPAsyncSegment> segments(const QJsonArray &json)
    {
        QList<ACPAsyncSegment> list;
        for (const QJsonValue &value : json) {
            if (shouldStop())
                break;
            if (const auto item = object(value, QStringLiteral("segments")))
                list.append(segment(*item));
        }
        return list;
    }
};

// Sets `error` only when it returns nullopt. An empty body is a parse error, and valid JSON whose
// top level is an array is refused too.
std::optional<QJsonObject> parseObject(const QByteArray &body, QString &error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        error = parseError.errorString();
        return std::nullopt;
    }
    if (!document.isObject()) {
        error = QStringLiteral("The answer is not a JSON object.");
        return std::nullopt;
    }
    return document.object();
}

FileRecognitionFailure decodingFailure(const QString &error)
{
    return FileRecognitionFailure::other(QStringLiteral("応答を読み取れませんでした: ") + error);
}

// Writes a key only for a value that is present, so a field the service left out stays out instead
// of turning into null or 0.
QJsonObject tokenJson(const ACPAsyncToken &token)
{
    QJsonObject json{{QStringLiteral("written"), token.written}};
    if (token.spoken)
        json.insert(QStringLiteral("spoken"), *token.spoken);
    if (token.confidence)
        json.insert(QStringLiteral("confidence"), *token.confidence);
    if (token.starttime)
        json.insert(QStringLiteral("starttime"), *token.starttime);
    if (token.endtime)
        json.insert(QStringLiteral("endtime"), *token.endtime);
    if (token.label)
        json.insert(QStringLiteral("label"), *token.label);
    if (token.language)
        json.insert(QStringLiteral("language"), *token.language);
    return json;
}

QJsonObject resultJson(const ACPAsyncResult &result)
{
    QJsonObject json;
    if (result.tokens) {
        QJsonArray tokens;
        for (const ACPAsyncToken &token : *result.tokens)
            tokens.append(tokenJson(token));
        json.insert(QStringLiteral("tokens"), tokens);
    }
    if (result.confidence)
        json.insert(QStringLiteral("confidence"), *result.confidence);
    if (result.starttime)
        json.insert(QStringLiteral("starttime"), *result.starttime);
    if (result.endtime)
        json.insert(QStringLiteral("endtime"), *result.endtime);
    if (result.rulename)
        json.insert(QStringLiteral("rulename"), *result.rulename);
    if (result.text)
        json.insert(QStringLiteral("text"), *result.text);
    return json;
}

// Moves a time from the uploaded piece to the whole recording: 1200 with an offset of 60000 gives
// 61200. An absent time stays absent rather than becoming the offset itself.
std::optional<qint64> shifted(const std::optional<qint64> &time, qint64 offset)
{
    if (!time)
        return std::nullopt;
    return *time + offset;
}

} // namespace

QUrl acpAsyncEndpoint()
{
    // Uploads carry the service key.
    return serviceEndpointFromEnvironment("VOXLANE_ACP_ASYNC_URL", QUrl(QString::fromLatin1(kDefaultAsyncEndpoint)), QLatin1StringView("https"),
                                          QLatin1StringView("http"), lcAsyncRecognition());
}

// Percent-encodes the UTF-8 bytes of the text, not its characters: a blank becomes %20, and
// U+3042, three bytes long, becomes %E3%81%82. Returns nullopt when a surrogate has no partner.
std::optional<QString> acpAsyncPercentEncoded(const QString &text)
{
    // QString::toUtf8 would quietly replace an unpaired surrogate; such a text has no UTF-8 form.
    for (qsizetype index = 0; index < text.size(); ++index) {
        const QChar c = text.at(index);
        if (c.isHighSurrogate()) {
            if (index + 1 >= text.size() || !text.at(index + 1).isLowSurrogate())
                return std::nullopt;
            // Steps over the low half just checked; otherwise the next round would reject it as
            // unpaired.
            ++index;
        } else if (c.isLowSurrogate()) {
            return std::nullopt;
        }
    }
    static const QByteArray unreserved(kUnreserved);
    QString out;
    for (const char byte : text.toUtf8()) {
        if (unreserved.contains(byte)) {
            out.append(QLatin1Char(byte));
        } else {
            // The first '%' stays as text and "%1" is replaced by two hex digits, so byte 0x0A
            // gives %0A. Without the cast to uchar, a byte above 0x7F could be negative as a char
            // and widen to eight digits.
            out.append(QStringLiteral("%%1").arg(uint(uchar(byte)), 2, 16, QLatin1Char('0')).toUpper());
        }
    }
    return out;
}

// Builds name=value pairs separated by single blanks. The words are added for Japanese only; words
// that cannot be encoded are left out and the rest of the text is built as usual.
QString acpAsyncRecognitionParameters(RecognitionLanguage language, const QString &profileWords, const QString &contentID)
{
    QString text = QStringLiteral("grammarFileNames=") + acpGrammarName(language);
    if (language == RecognitionLanguage::japanese && !profileWords.isEmpty()) {
        // Never raw: a blank in the words would start another parameter.
        if (const std::optional<QString> encoded = acpAsyncPercentEncoded(profileWords))
            text += QStringLiteral(" profileWords=") + *encoded;
    }
    return text + QStringLiteral(" speakerDiarization=False loggingOptOut=True contentId=") + contentID;
}

QString makeACPAsyncBoundary()
{
    // A fresh UUID makes it practically impossible for the delimiter to turn up inside the audio
    // bytes, which would end that part early. The request's Content-Type header must name the same
    // boundary as the body.
    return QStringLiteral("Voxlane-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Writes three form parts in order: key, parameters, audio. The audio is copied in chunks, so
// memory use does not grow with the length of the recording. The first file error ends the work,
// and a partly written file can then remain at bodyPath.
Result<void, FileRecognitionFailure> writeACPAsyncMultipartBody(const QString &bodyPath, const QString &boundary,
                                                                const QString &appKey, const QString &parameters,
                                                                const PreparedRecognitionAudio &audio)
{
    QFile body(bodyPath);
    // Takes the file as an argument so that the message names the one that failed, body or source.
    const auto fileFailure = [](const QFile &file) {
        return FileRecognitionFailure::other(file.fileName() + QStringLiteral(": ") + file.errorString());
    };
    if (!body.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fileFailure(body);
    body.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner); // it carries the key
    QFile source(audio.url);
    if (!source.open(QIODevice::ReadOnly))
        return fileFailure(source);

    const QByteArray crlf("\r\n");
    const QByteArray dashBoundary = "--" + boundary.toUtf8();
    QByteArray head;
    // Each part is a delimiter line, its headers, an empty line and the value. The doubled CRLF
    // makes the empty line; without it the value would be read as another header.
    head += dashBoundary + crlf + "Content-Disposition: form-data; name=\"u\"" + crlf + crlf + appKey.toUtf8() + crlf;
    head += dashBoundary + crlf + "Content-Disposition: form-data; name=\"d\"" + crlf + crlf + parameters.toUtf8() + crlf;
    // The audio part comes last and its head stops right after the empty line, so the copied bytes
    // follow directly.
    head += dashBoundary + crlf + "Content-Disposition: form-data; name=\"a\"; filename=\"audio."
            + QFileInfo(audio.url).suffix().toUtf8() + "\"" + crlf + "Content-Type: " + audio.mimeType.toUtf8() + crlf + crlf;
    // write() returns -1 on an error, so one comparison with the size covers both failure and a
    // short write.
    if (body.write(head) != head.size())
        return fileFailure(body);
    while (true) {
        const QByteArray chunk = source.read(kCopyChunkBytes);
        // read() returns an empty array at the end of the file and on an error alike; only error()
        // tells them apart. Without this check a broken read would pass for a complete recording.
        if (chunk.isEmpty()) {
            if (source.error() != QFileDevice::NoError)
                return fileFailure(source);
            break;
        }
        if (body.write(chunk) != chunk.size())
            return fileFailure(body);
    }
    // The leading CRLF belongs to the delimiter, not to the audio, and the two dashes after the
    // boundary close the body. For a boundary X the tail is CRLF, --X--, CRLF.
    const QByteArray tail = crlf + dashBoundary + "--" + crlf;
    // QFile buffers its writes, so an error such as a full disk may show only at the flush.
    if (body.write(tail) != tail.size() || !body.flush())
        return fileFailure(body);
    return {};
}

// All three fields are optional here, and only a wrong type is a failure. Whether an answer
// without a job ID is acceptable is decided in acpAsyncJobID.
FileRecognitionResult<ACPAsyncSubmission> decodeACPAsyncSubmission(const QByteArray &body)
{
    QString error;
    const std::optional<QJsonObject> json = parseObject(body, error);
    if (!json)
        return decodingFailure(error);
    Reader reader;
    ACPAsyncSubmission submission;
    submission.sessionid = reader.string(*json, QStringLiteral("sessionid"));
    submission.code = reader.string(*json, QStringLiteral("code"));
    submission.message = reader.string(*json, QStringLiteral("message"));
    if (!reader.error.isEmpty())
        return decodingFailure(reader.error);
    return submission;
}

FileRecognitionResult<ACPAsyncStatusResponse> decodeACPAsyncStatusResponse(const QByteArray &body, std::stop_token stop)
{
    QString error;
    const std::optional<QJsonObject> json = parseObject(body, error);
    // The parse itself cannot be interrupted, so a stop is looked for right after it, and before
    // the parse result, so that cancellation wins over a malformed body.
    if (stop.stop_requested())
        return FileRecognitionFailure::cancelled();
    if (!json)
        return decodingFailure(error);
    Reader reader;
    reader.stop = std::move(stop);
    ACPAsyncStatusResponse response;
    // A missing or null status is an error, unlike the other fields of this answer.
    if (const auto status = reader.string(*json, QStringLiteral("status")))
        response.status = *status;
    else
        reader.fail(QStringLiteral("status"), "a string");
    response.errorMessage = reader.string(*json, QStringLiteral("error_message"));
    // Segments and the utterance ID may stand inside "results" or at the top level. Both places
    // are read and kept apart; convertACPAsyncCompletedResponse chooses between them.
    const QJsonValue results = json->value(QStringLiteral("results"));
    if (!results.isUndefined() && !results.isNull()) {
        if (const auto object = reader.object(results, QStringLiteral("results"))) {
            ACPAsyncResults decoded;
            if (const auto segments = reader.array(*object, QStringLiteral("segments")))
                decoded.segments = reader.segments(*segments);
            decoded.utteranceid = reader.string(*object, QStringLiteral("utteranceid"));
            response.results = decoded;
        }
    }
    if (const auto segments = reader.array(*json, QStringLiteral("segments")))
        response.segments = reader.segments(*segments);
    response.utteranceid = reader.string(*json, QStringLiteral("utteranceid"));
    response.code = reader.string(*json, QStringLiteral("code"));
    response.message = reader.string(*json, QStringLiteral("message"));
    // Must come before the return below: after a stop the lists are incomplete and would look like
    // a short but valid answer. A stop also takes precedence over a type error.
    if (reader.stopped)
        return FileRecognitionFailure::cancelled();
    if (!reader.error.isEmpty())
        return decodingFailure(reader.error);
    return response;
}

// Encodes from the decoded values, so fields of the service's answer that the Reader does not read
// are missing here. The four keys at the segment level are written even when their values are
// empty.
QByteArray encodeACPAsyncSegment(const ACPAsyncSegment &segment)
{
    QJsonArray results;
    for (const ACPAsyncResult &result : segment.results)
        results.append(resultJson(result));
    const QJsonObject json{{QStringLiteral("code"), segment.code},
                           {QStringLiteral("message"), segment.message},
                           {QStringLiteral("results"), results},
                           {QStringLiteral("text"), segment.text}};
    return QJsonDocument(json).toJson(QJsonDocument::Compact);
}

// Status 0 means that there was no HTTP status at all. 401 has its own error, apart from other
// refusals, and 2xx passes without a look at the body.
Result<void, ACPAsyncRecognitionError> validateACPAsyncResponse(int statusCode, const QByteArray &body)
{
    if (statusCode == 0)
        return ACPAsyncRecognitionError::invalidResponse(QStringLiteral("HTTP応答ではありません。"));
    if (statusCode == 401)
        return ACPAsyncRecognitionError::authorization();
    if (statusCode >= 200 && statusCode <= 299)
        return {};
    const QString fallback = QStringLiteral("HTTP ") + QString::number(statusCode);
    QString error;
    // The error text is "errorMessage", else "message", else the bare status, such as "HTTP 503".
    // A body that is not a JSON object, or has either field in a wrong type, gives the bare status
    // too.
    if (const std::optional<QJsonObject> json = parseObject(body, error)) {
        Reader reader;
        const auto errorMessage = reader.string(*json, QStringLiteral("errorMessage"));
        const auto message = reader.string(*json, QStringLiteral("message"));
        if (reader.error.isEmpty())
            return ACPAsyncRecognitionError::server(errorMessage ? *errorMessage : message ? *message : fallback);
    }
    return ACPAsyncRecognitionError::server(fallback);
}

// An empty ID counts as none. The error then carries the most telling text there is: the message,
// else the code, else a fixed sentence.
Result<QString, ACPAsyncRecognitionError> acpAsyncJobID(const ACPAsyncSubmission &submission)
{
    if (submission.sessionid && !submission.sessionid->isEmpty())
        return *submission.sessionid;
    if (submission.message)
        return ACPAsyncRecognitionError::server(*submission.message);
    if (submission.code)
        return ACPAsyncRecognitionError::server(*submission.code);
    return ACPAsyncRecognitionError::server(QStringLiteral("ジョブIDを取得できませんでした。"));
}

// Ignores case and matches anywhere in the text, so "Error: Confidence is below the threshold."
// counts as well.
bool isACPAsyncLowConfidenceText(const QString &text)
{
    return text.toLower().contains(QStringLiteral("confidence is below the threshold"));
}

// Makes at most one recognition per segment, from the segment's first result; further results
// survive only in the raw JSON. `offset` is where the uploaded piece starts in the recording, in
// milliseconds.
Result<QList<ACPRecognition>, ACPAsyncRecognitionError>
convertACPAsyncCompletedResponse(const ACPAsyncStatusResponse &response, qint64 offset, std::stop_token stop)
{
    QList<ACPAsyncSegment> segments;
    // The nested list wins unless it is empty; then the top-level one is used.
    if (response.results && !response.results->segments.isEmpty())
        segments = response.results->segments;
    else
        segments = response.segments.value_or(QList<ACPAsyncSegment>());
    // Chosen separately from the segments, so the ID may come from the top level while the
    // segments come from "results", or the other way round.
    const std::optional<QString> utteranceID = response.results && response.results->utteranceid
                                                   ? response.results->utteranceid
                                                   : response.utteranceid;
    if (segments.isEmpty()) {
        QString detail = QStringLiteral("結果が0件です");
        if (response.message && !response.message->isEmpty())
            detail = *response.message;
        else if (response.code && !response.code->isEmpty())
            detail = *response.code;
        return ACPAsyncRecognitionError::invalidResponse(QStringLiteral("完了応答に認識結果がありません: ") + detail);
    }

    QList<ACPRecognition> recognitions;
    for (const ACPAsyncSegment &segment : std::as_const(segments)) {
        // A stop is not reported as a cancellation here: the recognitions made so far are
        // returned, or the error after the loop if there are none. A caller that needs to know
        // must ask its own token.
        if (stop.stop_requested())
            break;
        const bool lowConfidence = isACPAsyncLowConfidenceText(segment.code + QLatin1Char(' ') + segment.message);
        const ACPAsyncResult *first = segment.results.isEmpty() ? nullptr : &segment.results.first();
        // Skips a segment that has neither a result nor text. A low-confidence segment is kept
        // even then, so that its place and message are not lost.
        if (!lowConfidence && !first && segment.text.isEmpty())
            continue;
        qint64 start = 0;
        qint64 end = 0;
        // Start 1200 with end 900 gives 1200 to 1200, start 1200 alone gives the same, and end 900
        // alone gives 0 to 900.
        if (first) {
            start = first->starttime ? std::max<qint64>(*first->starttime, 0) : 0;
            if (first->starttime && first->endtime)
                end = std::max(*first->starttime, *first->endtime);
            else if (first->starttime)
                end = *first->starttime;
            else if (first->endtime)
                end = std::max<qint64>(*first->endtime, 0);
        }
        // Added after the bounds above, which apply to times within the piece. A segment without
        // results ends up with both times equal to `offset`.
        start += offset;
        end += offset;

        ACPRecognition recognition;
        // A low-confidence segment keeps an empty text here, while whatever the service sent stays
        // in responseText and resultText. Otherwise the result's text takes precedence over the
        // segment's as soon as it is present, even if empty.
        if (!lowConfidence)
            recognition.text = first && first->text ? *first->text : segment.text;
        recognition.startMilliseconds = start;
        recognition.endMilliseconds = end;
        recognition.confidence = first ? first->confidence : std::nullopt;
        ACPRecognitionMetadata &acp = recognition.acp;
        acp.eventType = QStringLiteral("async");
        acp.utteranceID = utteranceID;
        acp.responseText = segment.text;
        acp.resultText = first ? first->text : std::nullopt;
        acp.code = segment.code;
        acp.message = segment.message;
        acp.ruleName = first ? first->rulename : std::nullopt;
        acp.detectedStartMilliseconds = start;
        acp.detectedEndMilliseconds = end;
        if (first && first->tokens) {
            // Exactly as many as there are: the list stays with the utterance for the whole session.
            acp.tokens.reserve(first->tokens->size());
            for (const ACPAsyncToken &token : *first->tokens) {
                ACPRecognitionToken out;
                out.written = token.written;
                out.spoken = token.spoken;
                out.confidence = token.confidence;
                out.label = token.label;
                out.language = token.language;
                // Token times are only shifted, without the limits applied to the segment's times.
                out.startMilliseconds = shifted(token.starttime, offset);
                out.endMilliseconds = shifted(token.endtime, offset);
                acp.tokens.append(out);
            }
        }
        // The times in this JSON stay as the service gave them, relative to the piece: with an
        // offset of 60000, a result at 1200 reads 1200 here and 61200 in the fields above.
        const QByteArray raw = encodeACPAsyncSegment(segment);
        acp.rawResponseJSON = raw.isEmpty() ? QStringLiteral("{}") : QString::fromUtf8(raw);
        recognitions.append(recognition);
    }
    // Reached when every segment was skipped or a stop came before the first one was converted.
    if (recognitions.isEmpty())
        return ACPAsyncRecognitionError::invalidResponse(QStringLiteral("完了応答の発話を読み取れませんでした。"));
    return recognitions;
}

// Builds one recognition without text that spans a whole piece: offset 60000 and duration 15000
// give 60000 to 75000. It has no tokens, confidence or utterance ID.
ACPRecognition acpAsyncLowConfidenceRecognition(qint64 offset, qint64 duration, const QString &errorText)
{
    ACPRecognition recognition;
    recognition.startMilliseconds = offset;
    recognition.endMilliseconds = offset + duration;
    ACPRecognitionMetadata &acp = recognition.acp;
    acp.eventType = QStringLiteral("async");
    acp.responseText = QString(QLatin1String(""));
    acp.resultText = QString(QLatin1String(""));
    acp.code = QStringLiteral("o");
    acp.message = errorText;
    acp.detectedStartMilliseconds = recognition.startMilliseconds;
    acp.detectedEndMilliseconds = recognition.endMilliseconds;
    // A fixed text, not the service's answer; what the service said is in `message`, taken from
    // errorText.
    acp.rawResponseJSON = QStringLiteral(R"({"status":"error","error_message":"confidence is below the threshold"})");
    return recognition;
}

} // namespace voxlane
