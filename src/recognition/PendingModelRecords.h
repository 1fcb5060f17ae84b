/*
 * Holds plain records for a recognition result and its tokens, comparable by value, and the choice
 * of language. The one piece of logic is offset(), which shifts a result and its tokens in time
 * and leaves the original unchanged.
 */
#pragma once

// Temporary: the model records the recognition code builds on, until src/model provides them.

#include <QList>
#include <QString>

#include <optional>

namespace voxlane {

enum class RecognitionLanguage { japanese, english, chinese, korean };

// Everything but the written form is optional, so a missing time or confidence stays distinct from
// 0.
struct ACPRecognitionToken {
    QString written;
    std::optional<QString> spoken;
    std::optional<qint64> startMilliseconds;
    std::optional<qint64> endMilliseconds;
    std::optional<double> confidence;
    std::optional<QString> label;
    std::optional<QString> language;
    friend bool operator==(const ACPRecognitionToken &, const ACPRecognitionToken &) = default;
};

struct ACPRecognitionMetadata {
    QString eventType;
    std::optional<QString> utteranceID;
    std::optional<QString> responseText;
    std::optional<QString> resultText;
    QString code;
    QString message;
    std::optional<QString> ruleName;
    qint64 detectedStartMilliseconds = 0;
    qint64 detectedEndMilliseconds = 0;
    QList<ACPRecognitionToken> tokens;
    QString rawResponseJSON;

    // Times are clamped at 0: 300 ms moved by 60000 gives 60300, moved by -500 gives 0. Token
    // times that are missing stay missing, and rawResponseJSON is copied without any shift.
    ACPRecognitionMetadata offset(qint64 milliseconds) const
    {
        ACPRecognitionMetadata moved = *this;
        moved.detectedStartMilliseconds = std::max<qint64>(0, detectedStartMilliseconds + milliseconds);
        moved.detectedEndMilliseconds = std::max<qint64>(0, detectedEndMilliseconds + milliseconds);
        for (ACPRecognitionToken &token : moved.tokens) {
            if (token.startMilliseconds)
                token.startMilliseconds = std::max<qint64>(0, *token.startMilliseconds + milliseconds);
            if (token.endMilliseconds)
                token.endMilliseconds = std::max<qint64>(0, *token.endMilliseconds + milliseconds);
        }
        return moved;
    }
    friend bool operator==(const ACPRecognitionMetadata &, const ACPRecognitionMetadata &) = default;
};


} // namespace voxlane
