#pragma once

// What crosses the wire of the speech service's real-time interface, and the pure functions over
// it: the endpoint, the start command, audio frames, the end command, the service's events, its
// result documents and the classification of final results. Nothing here keeps state; every
// function is thread-safe.
//
// Audio is 16 kHz 16-bit mono little-endian PCM; the service's times count milliseconds from the
// start of the audio sent since the last start command, 32 bytes per millisecond.

#include "model/Result.h"
#include "model/StoredEnumerations.h"
#include "recognition/ACPRecognition.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace voxlane {

inline constexpr qint64 kACPBytesPerMillisecond = 32;

// The real-time endpoint: "wss://<service host>/v1/nolog/". A non-empty VOXLANE_ACP_REALTIME_URL that
// parses as a wss URL, or as a ws URL to this machine, takes its place unchanged (the local demo and
// the tests point it at the stand-in); anything else is ignored with a warning.
QUrl acpRealtimeEndpoint();

// "-a-general", "-a-general-en", "-a-general-zh", "-a-general-ko".
QString acpGrammarName(RecognitionLanguage language);

// "s LSB16K <grammar> authorization=<key> resultUpdatedInterval=500", followed for Japanese with a
// non-empty vocabulary by ` profileWords="<vocabulary>"`. The key and the vocabulary are inserted as
// given: keeping characters out of the vocabulary that would end the quoted value is the job of
// whoever assembles it (UserDictionaryStore::profileWordsString).
QString buildACPStartCommand(RecognitionLanguage language, const QString &apiKey, const QString &profileWords);

// One binary audio frame: the byte 0x70 ("p") followed by the chunk, unchanged.
QByteArray buildACPAudioFrame(const QByteArray &pcm);

// The end command.
QString acpEndCommand();

// The audio report ("p") after which the client reconnects with a new key.
QString acpRecoverableAudioReport();

// One text event of the service, split into its kind (its first character) and its body (the text
// after the kind and one separator, trimmed).
struct ACPEvent {
    QString kind;
    QString body;
};
// Nothing for an empty text.
std::optional<ACPEvent> splitACPEvent(const QString &text);

// The position of an "S" or "E" event: an optional sign and decimal digits within 64 bits.
std::optional<qint64> readACPMilliseconds(const QString &body);

// The result document of "U", "A" and "R" events.
struct ACPToken {
    QString written;
    std::optional<QString> spoken;
    std::optional<double> confidence;
    std::optional<qint64> startTime;
    std::optional<qint64> endTime;
    std::optional<QString> label;
    std::optional<QString> language;
};

struct ACPResult {
    QList<ACPToken> tokens;
    std::optional<double> confidence;
    std::optional<qint64> startTime;
    std::optional<qint64> endTime;
    std::optional<QString> ruleName;
    std::optional<QString> text;
};

struct ACPResponse {
    QList<ACPResult> results;
    std::optional<QString> utteranceID;
    QString text;
    QString code;
    QString message;
};

// The response, or the error text when it is unreadable: "認識結果JSONを読み取れません: " and what
// was wrong.
using ACPResponseReading = Result<ACPResponse, QString>;
ACPResponseReading readACPResponse(const QString &body);

// The client's timing values for building a final result: the last "S" and "E" positions of the
// current recognition and the session-timeline time at which its audio began.
struct ACPResultTiming {
    qint64 lastStartMilliseconds = 0;
    qint64 lastEndMilliseconds = 0;
    qint64 epochMilliseconds = 0;
};

struct ACPFinalResult {
    enum class Outcome {
        Aborted,   // the service aborted the recognition
        Error,     // the document names an error: errorText, recognition goes on
        Empty,     // nothing to deliver
        Delivered, // recognition holds the result, moved onto the session timeline
    };
    Outcome outcome = Outcome::Empty;
    QString errorText;
    std::optional<ACPRecognition> recognition;
};

// Classifies a final ("A" or "R") document and builds the result to deliver. body is the event's
// body as split, kept as the metadata's raw response.
ACPFinalResult classifyACPFinalResult(const ACPResponse &response, const QString &kind, const QString &body,
                                      const ACPResultTiming &timing);

} // namespace voxlane
