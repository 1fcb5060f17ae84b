#pragma once

#include "model/AudioRecording.h"
#include "model/InputConfiguration.h"
#include "model/Result.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <variant>

namespace voxlane {

class SessionStore;

// How a live session's audio is exported: one file per input into a folder, or one file mixing
// every input.
enum class LiveAudioExportMode { separateChannels, mixed };
QString rawValue(LiveAudioExportMode mode); // "separateChannels", "mixed"
std::optional<LiveAudioExportMode> liveAudioExportModeFromRawValue(const QString &raw);

// Why an export wrote nothing (or stopped). description() is the text shown to the user.
struct LiveAudioExportError
{
    enum class Kind { ExportFailed, NoRecording, CannotCreateTrack, CannotCreateExporter, Cancelled };

    Kind kind = Kind::ExportFailed;
    QString message; // ExportFailed: the reason

    static LiveAudioExportError exportFailed(const QString &message) { return {Kind::ExportFailed, message}; }
    static LiveAudioExportError noRecording() { return {Kind::NoRecording, {}}; }
    static LiveAudioExportError cannotCreateTrack() { return {Kind::CannotCreateTrack, {}}; }
    static LiveAudioExportError cannotCreateExporter() { return {Kind::CannotCreateExporter, {}}; }
    static LiveAudioExportError cancelled() { return {Kind::Cancelled, {}}; }

    QString description() const;
    friend bool operator==(const LiveAudioExportError &, const LiveAudioExportError &) = default;
};

// Success, or the LiveAudioExportError that ended an export.
using LiveAudioExportStatus = Result<void, LiveAudioExportError>;

// One block of a session's live timeline (one recognition run): how long it lasts and the live
// recordings made during it. Built by the caller from the session's live timeline runs.
struct TimelineAudioRun
{
    std::int64_t durationMilliseconds = 0;
    QList<AudioRecording> recordings;
};

// One recorded file placed on the export timeline, lasting at most its nominal duration.
struct TimelineAudioPiece
{
    QString filePath; // absolute
    std::int64_t positionMilliseconds = 0;
    std::int64_t nominalDurationMilliseconds = 0;

    friend bool operator==(const TimelineAudioPiece &, const TimelineAudioPiece &) = default;
};

// The audio of some inputs along the live timeline: the runs laid end to end (totalling
// durationMilliseconds), every piece at its place. Pieces of one input never overlap; pieces of
// different inputs are mixed where they do.
struct TimelineAudioComposition
{
    std::int64_t durationMilliseconds = 0;
    QList<TimelineAudioPiece> pieces;
};

// Places the recordings of the chosen inputs on the timeline. Within each run, each recording's
// pieces (its segments by index, or the recording itself when it has none) follow each other from
// the run's start by their nominal durations; a piece under 1 ms takes no room and is left out.
// resolvePath turns a relative path into the file to read. NoRecording when there are no runs.
// Pure: any thread.
Result<TimelineAudioComposition, LiveAudioExportError>
composeTimelineAudio(const QList<TimelineAudioRun> &runs, const QSet<QUuid> &inputIDs,
                     const std::function<QString(const QString &relativePath)> &resolvePath);

// "/", ":", line feeds and carriage returns become "-", outer blanks are trimmed, and an empty
// result becomes "チャンネル".
QString sanitizedExportFileName(const QString &text);
// The folder's path for fileName, or, when a file is there, for the first free "<base>-N.<ext>"
// (N = 2, 3, ...).
QString uniqueExportPath(const QString &folder, const QString &fileName);

// What one export of a session's audio needs, taken as copies when it starts.
struct SessionAudioExportRequest
{
    LiveAudioExportMode mode = LiveAudioExportMode::mixed;
    QString destination; // the output file (mixed) or the output folder (separateChannels)
    QString sessionTitle;
    QUuid audioOwnerSessionID;         // the session whose folder holds the recordings
    QList<InputConfiguration> inputs;  // normalised, in export order
    QList<TimelineAudioRun> runs;
};

// Exports a live session's recordings as M4A (AAC-LC in an MPEG-4 audio file): decodes every
// piece, places it on the timeline (silence where nothing was recorded or a file is missing or has
// no audio), mixes overlapping inputs with clipping, and encodes. The output's sample rate and
// channel count (at most 2) are the largest among its pieces. Each file is written under a
// temporary name in the destination folder and renamed over the target only when complete, so a
// failed or cancelled export never harms an existing file. Nothing is decoded ahead of the encoder
// but one block of each playing piece.
//
// Threads: blocks for the whole export; run it on a worker. The progress handler (0...1, in steps
// of about a percent, 1 at the end of each file) is called on that worker.
class SessionAudioExporter
{
public:
    using ProgressHandler = std::function<void(double fraction)>;

    // Writes one composition to outputPath. NoRecording (and no file) when no piece can be read.
    LiveAudioExportStatus exportM4A(const TimelineAudioComposition &composition, const QString &outputPath,
                                    const ProgressHandler &progress = {}, std::stop_token stop = {}) const;

    // The whole export: mixed writes the destination file; separateChannels writes
    // "<title>-NN-<label>.m4a" (uniquely numbered) per input that recorded anything, skipping
    // inputs without audio, and fails with NoRecording only when no file at all was written.
    // Returns the files written. The first error ends the export; files of earlier inputs stay.
    Result<QStringList, LiveAudioExportError> exportSessionAudio(const SessionAudioExportRequest &request,
                                                                       SessionStore &store,
                                                                       const ProgressHandler &progress = {},
                                                                       std::stop_token stop = {}) const;
};

} // namespace voxlane
