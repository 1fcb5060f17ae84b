/*
 * Turns the recognizer's text events into typed values and builds the commands and audio frames
 * that go the other way. A received text passes through splitACPEvent(); its body then goes to
 * readACPMilliseconds() when it is a position or to readACPResponse() when it is a result
 * document. A final document continues to classifyACPFinalResult(), which needs the caller's
 * latest positions and epoch to place the result on the session timeline. Reading failures come
 * back as values, an empty optional or an error text, so the caller decides whether recognition
 * goes on.
 */
#include "ACPProtocol.h"

#include "recognition/ServiceEndpoint.h"

#include "model/SaturatingArithmetic.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QLoggingCategory>
#include <QTextBoundaryFinder>

namespace voxlane {

namespace {

Q_LOGGING_CATEGORY(lcRecognition, "jp.fernhill-studios.voxlane.recognition")

// The service's real-time endpoint. Only the secured scheme and the path are fixed by the service's
// interface; the host is the one the service publishes for real-time recognition.
constexpr char kDefaultRealtimeEndpoint[] = "wss://acp-realtime.invalid/v1/nolog/";

const QString kUnreadableResultPrefix = QStringLiteral("認識結果JSONを読み取れません: ");

// Reads the documented keys of a result document. A key present with null counts as absent; a key
// with a value of another type makes the whole document unreadable.
class DocumentReader
{
public:
    // Written by the check that fails; it has a meaning only after one of the methods has returned
    // false.
    QString error;

    // Returns true and leaves out untouched when the key is absent or null, so the caller must
    // pass an optional that is still empty. False means that the type was wrong and error is set.
    bool optionalString(const QJsonObject &object, const QString &key, const QString &path,
                        std::optional<QString> &out)
    {
        const QJsonValue value = object.value(key);
        if (value.isUndefined() || value.isNull())
            return true;
        if (!value.isString())
            return mismatch(path, key, QStringLiteral("a string"));
        out = value.toString();
        return true;
    }

    // Folds absent and null into an empty string, which lets classifyACPFinalResult() test code,
    // message and text with isEmpty() alone.
    bool stringOrEmpty(const QJsonObject &object, const QString &key, const QString &path, QString &out)
    {
        std::optional<QString> value;
        if (!optionalString(object, key, path, value))
            return false;
        out = value.value_or(QString());
        return true;
    }

    bool optionalDouble(const QJsonObject &object, const QString &key, const QString &path,
                        std::optional<double> &out)
    {
        const QJsonValue value = object.value(key);
        if (value.isUndefined() || value.isNull())
            return true;
        if (!value.isDouble())
            return mismatch(path, key, QStringLiteral("a number"));
        out = value.toDouble();
        return true;
    }

    bool optionalInteger(const QJsonObject &object, const QString &key, const QString &path,
                         std::optional<qint64> &out)
    {
        const QJsonValue value = object.value(key);
        if (value.isUndefined() || value.isNull())
            return true;
        // toInteger() answers its default for a number that is not a whole 64-bit value: two
        // different defaults tell such a number from a real integer.
        if (!value.isDouble() || value.toInteger(0) != value.toInteger(1))
            return mismatch(path, key, QStringLiteral("an integer"));
        // For example, 12.5 answers 0 and then 1 above and is refused, while 7 answers 7 both
        // times and arrives here.
        out = value.toInteger();
        return true;
    }

    // Calls each(element object, element path) for every element of an optional array of objects.
    template<typename Each>
    bool optionalObjectArray(const QJsonObject &object, const QString &key, const QString &path, Each each)
    {
        const QJsonValue value = object.value(key);
        if (value.isUndefined() || value.isNull())
            return true;
        if (!value.isArray())
            return mismatch(path, key, QStringLiteral("an array"));
        const QJsonArray array = value.toArray();
        for (qsizetype i = 0; i < array.size(); ++i) {
            // Paths grow with the nesting: "results[0]" becomes "results[0].tokens[2]", and a bad
            // confidence there is reported as: Expected a number at
            // "results[0].tokens[2].confidence".
            const QString elementPath = join(path, key) + QStringLiteral("[%1]").arg(i);
            if (!array.at(i).isObject()) {
                error = QStringLiteral("Expected an object at \"%1\".").arg(elementPath);
                return false;
            }
            // The callback has already set error when it returns false, so the text is passed up
            // unchanged.
            if (!each(array.at(i).toObject(), elementPath))
                return false;
        }
        return true;
    }

    // "written" is the one key that must be there: absent or null, it makes the whole document
    // unreadable. The chained checks after it stop at the first failure, which keeps error
    // pointing at that key.
    bool token(const QJsonObject &object, const QString &path, ACPToken &out)
    {
        const QJsonValue written = object.value(QStringLiteral("written"));
        if (written.isUndefined() || written.isNull()) {
            error = QStringLiteral("No value for \"written\" at \"%1\".").arg(path);
            return false;
        }
        if (!written.isString())
            return mismatch(path, QStringLiteral("written"), QStringLiteral("a string"));
        out.written = written.toString();
        return optionalString(object, QStringLiteral("spoken"), path, out.spoken)
               && optionalDouble(object, QStringLiteral("confidence"), path, out.confidence)
               && optionalInteger(object, QStringLiteral("starttime"), path, out.startTime)
               && optionalInteger(object, QStringLiteral("endtime"), path, out.endTime)
               && optionalString(object, QStringLiteral("label"), path, out.label)
               && optionalString(object, QStringLiteral("language"), path, out.language);
    }

    // A failure can leave out partly filled, with the tokens read so far; readACPResponse() then
    // returns the error text and drops the response.
    bool result(const QJsonObject &object, const QString &path, ACPResult &out)
    {
        return optionalObjectArray(object, QStringLiteral("tokens"), path,
                                   [&](const QJsonObject &element, const QString &elementPath) {
                                       ACPToken parsed;
                                       if (!token(element, elementPath, parsed))
                                           return false;
                                       out.tokens.append(parsed);
                                       return true;
                                   })
               && optionalDouble(object, QStringLiteral("confidence"), path, out.confidence)
               && optionalInteger(object, QStringLiteral("starttime"), path, out.startTime)
               && optionalInteger(object, QStringLiteral("endtime"), path, out.endTime)
               && optionalString(object, QStringLiteral("rulename"), path, out.ruleName)
               && optionalString(object, QStringLiteral("text"), path, out.text);
    }

    bool response(const QJsonObject &object, ACPResponse &out)
    {
        const QString path;
        return optionalObjectArray(object, QStringLiteral("results"), path,
                                   [&](const QJsonObject &element, const QString &elementPath) {
                                       ACPResult parsed;
                                       if (!result(element, elementPath, parsed))
                                           return false;
                                       out.results.append(parsed);
                                       return true;
                                   })
               && optionalString(object, QStringLiteral("utteranceid"), path, out.utteranceID)
               && stringOrEmpty(object, QStringLiteral("text"), path, out.text)
               && stringOrEmpty(object, QStringLiteral("code"), path, out.code)
               && stringOrEmpty(object, QStringLiteral("message"), path, out.message);
    }

private:
    static QString join(const QString &path, const QString &key)
    {
        return path.isEmpty() ? key : path + QLatin1Char('.') + key;
    }

    // Returns false so that a check can record the error and fail in one return statement.
    bool mismatch(const QString &path, const QString &key, const QString &expected)
    {
        error = QStringLiteral("Expected %1 at \"%2\".").arg(expected, join(path, key));
        return false;
    }
};

// Copies the times as the service counts them. classifyACPFinalResult() moves them onto the
// session timeline afterwards, together with the other metadata times; shifting them here too
// would count the epoch twice.
ACPRecognitionToken recognitionToken(const ACPToken &token)
{
    ACPRecognitionToken out;
    out.written = token.written;
    out.spoken = token.spoken;
    out.startMilliseconds = token.startTime;
    out.endMilliseconds = token.endTime;
    out.confidence = token.confidence;
    out.label = token.label;
    out.language = token.language;
    return out;
}

} // namespace

QUrl acpRealtimeEndpoint()
{
    // The service key travels in the start command.
    return serviceEndpointFromEnvironment("VOXLANE_ACP_REALTIME_URL", QUrl(QString::fromLatin1(kDefaultRealtimeEndpoint)), QLatin1StringView("wss"),
                                          QLatin1StringView("ws"), lcRecognition());
}

QString acpGrammarName(RecognitionLanguage language)
{
    switch (language) {
    case RecognitionLanguage::japanese:
        return QStringLiteral("-a-general");
    case RecognitionLanguage::english:
        return QStringLiteral("-a-general-en");
    case RecognitionLanguage::chinese:
        return QStringLiteral("-a-general-zh");
    case RecognitionLanguage::korean:
        return QStringLiteral("-a-general-ko");
    }
    // Covers a value outside the enumeration, which gets the Japanese grammar.
    return QStringLiteral("-a-general");
}

QString buildACPStartCommand(RecognitionLanguage language, const QString &apiKey, const QString &profileWords)
{
    QString command = QStringLiteral("s LSB16K ") + acpGrammarName(language) + QStringLiteral(" authorization=")
                      + apiKey + QStringLiteral(" resultUpdatedInterval=500");
    // A vocabulary passed with another language is left out without an error.
    if (language == RecognitionLanguage::japanese && !profileWords.isEmpty())
        command += QStringLiteral(" profileWords=\"") + profileWords + QLatin1Char('"');
    return command;
}

// The frame is one byte longer than the chunk: 3200 bytes of PCM, 100 ms of audio, give a frame of
// 3201 bytes.
QByteArray buildACPAudioFrame(const QByteArray &pcm)
{
    QByteArray frame;
    frame.reserve(pcm.size() + 1);
    frame.append(char(0x70));
    frame.append(pcm);
    return frame;
}

QString acpEndCommand()
{
    return QStringLiteral("e");
}

// The client compares the whole trimmed body of a "p" event with this text. A difference in a
// single character makes it treat the report as a final error instead of reconnecting.
QString acpRecoverableAudioReport()
{
    return QStringLiteral("can't feed audio data to recognizer server");
}

std::optional<ACPEvent> splitACPEvent(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    // Characters as a reader sees them (grapheme clusters), not UTF-16 units.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    const qsizetype firstEnd = graphemes.toNextBoundary();
    // The second boundary closes the separator, which is skipped whatever character it is. "S 120"
    // has boundaries at 1 and 2, so the kind is "S" and the body "120". A lone "s" ends at its
    // first boundary, and -1 marks that there is no separator.
    const qsizetype secondEnd = firstEnd < text.size() ? graphemes.toNextBoundary() : -1;
    ACPEvent event;
    event.kind = text.left(firstEnd);
    // With nothing after the separator the body stays empty, which the client reads as success for
    // "s" and "e".
    if (secondEnd > 0 && secondEnd < text.size())
        event.body = text.mid(secondEnd).trimmed();
    return event;
}

std::optional<qint64> readACPMilliseconds(const QString &body)
{
    // The pattern is stricter than toLongLong(), which would let surrounding white space through;
    // \z also refuses a trailing newline, which $ would accept.
    static const QRegularExpression decimal(QStringLiteral("\\A[+-]?[0-9]+\\z"));
    if (!decimal.match(body).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 value = body.toLongLong(&ok, 10);
    // Digits alone do not guarantee the range: 9223372036854775808 matches the pattern but is one
    // above the largest 64-bit value, so it yields nothing.
    if (!ok)
        return std::nullopt;
    return value;
}

ACPResponseReading readACPResponse(const QString &body)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return kUnreadableResultPrefix + QStringLiteral("%1 (offset %2)").arg(parseError.errorString()).arg(parseError.offset);
    // A top-level array is valid JSON and passes the parser, so it needs a refusal of its own.
    if (!document.isObject())
        return kUnreadableResultPrefix + QStringLiteral("Expected an object at the top level.");
    DocumentReader reader;
    ACPResponse response;
    if (!reader.response(document.object(), response))
        return kUnreadableResultPrefix + reader.error;
    return response;
}

// The order of the checks matters: an abort is also a non-empty code or message and would
// otherwise be taken for an ordinary error, and a rejected result must be told from an error
// before the error branch.
ACPFinalResult classifyACPFinalResult(const ACPResponse &response, const QString &kind, const QString &body,
                                      const ACPResultTiming &timing)
{
    ACPFinalResult final;
    const QString aborted = QStringLiteral("aborted");
    // The whole field must match after trimming and lowering. " Aborted" counts as an abort,
    // whereas "request aborted" falls through to the error branch below.
    if (response.code.trimmed().toLower() == aborted || response.message.trimmed().toLower() == aborted) {
        final.outcome = ACPFinalResult::Outcome::Aborted;
        return final;
    }
    // Code and message are searched as one text, so the phrase may stand in either. A rejected
    // result is still delivered, with empty text, and its metadata keeps what the service said.
    const bool rejected = (response.code + QLatin1Char(' ') + response.message)
                              .toLower()
                              .contains(QStringLiteral("confidence is below the threshold"));
    if ((!response.code.isEmpty() || !response.message.isEmpty()) && !rejected) {
        final.outcome = ACPFinalResult::Outcome::Error;
        // The message is preferred; the code stands in when there is no message, so errorText is
        // not empty here.
        final.errorText = response.message.isEmpty() ? response.code : response.message;
        return final;
    }
    if (response.code.isEmpty() && response.message.isEmpty() && response.text.isEmpty())
        return final; // Empty

    // Tokens, confidence, rule name and times come from the first result only; any others survive
    // just in the raw JSON. The pointer refers into response and is not kept beyond this call.
    const ACPResult *first = response.results.isEmpty() ? nullptr : &response.results.first();

    ACPRecognitionMetadata metadata;
    metadata.eventType = kind;
    metadata.utteranceID = response.utteranceID;
    metadata.responseText = response.text;
    metadata.resultText = first ? first->text : std::nullopt;
    metadata.code = response.code;
    metadata.message = response.message;
    metadata.ruleName = first ? first->ruleName : std::nullopt;
    // Still relative to the start command at this point; offset() below shifts them with the token
    // times.
    metadata.detectedStartMilliseconds = timing.lastStartMilliseconds;
    metadata.detectedEndMilliseconds = timing.lastEndMilliseconds;
    if (first) {
        // Exactly as many as there are: the list stays with the utterance for the whole session.
        metadata.tokens.reserve(first->tokens.size());
        for (const ACPToken &token : first->tokens)
            metadata.tokens.append(recognitionToken(token));
    }
    metadata.rawResponseJSON = body;

    ACPRecognition recognition;
    // The rejected text remains available as the metadata's responseText.
    recognition.text = rejected ? QString() : response.text;
    // The service's times can be any 64-bit value: on the timeline they stop at the range's ends.
    recognition.startMilliseconds = saturatingAdd(
        first && first->startTime ? *first->startTime : timing.lastStartMilliseconds, timing.epochMilliseconds);
    recognition.endMilliseconds = saturatingAdd(first && first->endTime ? *first->endTime : timing.lastEndMilliseconds,
                                                timing.epochMilliseconds);
    recognition.confidence = first ? first->confidence : std::nullopt;
    recognition.acp = metadata.offset(timing.epochMilliseconds);

    final.outcome = ACPFinalResult::Outcome::Delivered;
    final.recognition = std::move(recognition);
    return final;
}

} // namespace voxlane
