#pragma once

#include "JsonCoding.h"

#include <QDateTime>
#include <QLatin1StringView>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace voxlane {

// The records that describe a session's recorded audio. Paths are relative to the session's own
// folder, with forward slashes, exactly as written (resolving them is the store's job). Times are
// milliseconds. Plain values with value equality over all fields.

// `role` values. Other values are kept as they are, but only liveChannel recordings take part in
// the live timeline.
inline constexpr QLatin1StringView liveChannelRecordingRole{"liveChannel"};
inline constexpr QLatin1StringView importedMediaAudioRecordingRole{"importedMediaAudio"};

// `codec` values chosen by the recorder.
inline constexpr QLatin1StringView aacLcCodec{"aac-lc"};
inline constexpr QLatin1StringView linearPcmCodec{"linear-pcm"};
inline constexpr QLatin1StringView imaAdpcmCodec{"ima-adpcm"};

// One finished segment file of a recording. Every key is required.
struct AudioRecordingSegment {
    qint64 index = 0; // from 0
    QString relativePath;
    QString waveformRelativePath;
    qint64 startMilliseconds = 0; // within the recording
    qint64 durationMilliseconds = 0;
    qint64 waveformSampleCount = 0;
    QString codec;
    qint64 bitRate = 0;

    bool operator==(const AudioRecordingSegment &other) const;
};

// One recorded track of one input during one run, or the audio of an imported media file.
struct AudioRecording {
    QUuid id;
    QUuid recognitionRunID;
    QUuid inputID;
    QDateTime recognitionStartedAt;
    QString relativePath;                        // the first segment's audio file
    std::optional<QString> waveformRelativePath; // the first segment's waveform file
    qint64 waveformSampleCount = 0;              // over all segments; 0 when missing on reading
    QList<AudioRecordingSegment> segments;       // empty when missing on reading
    qint64 timelineOffsetMilliseconds = 0;
    qint64 durationMilliseconds = 0;
    QString codec;
    qint64 sampleRate = 0;
    qint64 bitRate = 0;
    QString role = liveChannelRecordingRole; // "liveChannel" when missing on reading
    std::optional<QString> label;
    std::optional<QString> colorHex;

    bool operator==(const AudioRecording &other) const;
};

void readJsonFields(JsonObjectReader &reader, AudioRecordingSegment &segment);
QJsonObject toJson(const AudioRecordingSegment &segment);
void readJsonFields(JsonObjectReader &reader, AudioRecording &recording);
QJsonObject toJson(const AudioRecording &recording);

} // namespace voxlane
