#pragma once

// The values that the recognition-audio export, the asynchronous speech-service client, the file
// recognition job and the view model's run pass between them. Plain values; any thread.

#include "model/Result.h"

#include <QString>

#include <optional>

namespace voxlane {

// One upload part of a file recognition.
struct PreparedRecognitionAudio {
    QString url;      // the part's file (a local path)
    QString mimeType; // "audio/flac" or "audio/wav"
    qint64 timelineOffsetMilliseconds = 0; // where the part starts on the session timeline
    qint64 durationMilliseconds = 0;       // the length of the range the part covers
    // "<JOB UUID>-<segment number>": names the part towards the service and its multipart body file.
    QString contentID;

    friend bool operator==(const PreparedRecognitionAudio &, const PreparedRecognitionAudio &) = default;
};

// The speech service's job states; the raw values are matched exactly (case-sensitive).
enum class ACPAsyncJobStatus { queued, started, processing, completed, error };
std::optional<ACPAsyncJobStatus> acpAsyncJobStatusFromRawValue(const QString &rawValue);
QString acpAsyncJobStatusRawValue(ACPAsyncJobStatus status);

// The progress of a file recognition.
struct MediaFileRecognitionStage {
    enum class Kind { exporting, uploading, waiting };
    Kind kind = Kind::exporting;
    double fraction = 0;                                 // exporting: 0 to 1
    ACPAsyncJobStatus status = ACPAsyncJobStatus::queued; // waiting: the status a job reported
    int completed = 0; // uploading: parts submitted; waiting: parts finished
    int total = 0;     // all parts

    static MediaFileRecognitionStage exporting(double fraction) { return {Kind::exporting, fraction}; }
    static MediaFileRecognitionStage uploading(int completed, int total)
    {
        return {Kind::uploading, 0, ACPAsyncJobStatus::queued, completed, total};
    }
    static MediaFileRecognitionStage waiting(ACPAsyncJobStatus status, int completed, int total)
    {
        return {Kind::waiting, 0, status, completed, total};
    }
    friend bool operator==(const MediaFileRecognitionStage &, const MediaFileRecognitionStage &) = default;
};

// The error of the file-recognition road, with its user-facing description.
class ACPAsyncRecognitionError
{
public:
    enum class Case { invalidResponse, server, jobFailed, audioTooLarge, authorization };

    static ACPAsyncRecognitionError invalidResponse(const QString &text) { return {Case::invalidResponse, text, 0}; }
    static ACPAsyncRecognitionError server(const QString &text) { return {Case::server, text, 0}; }
    static ACPAsyncRecognitionError jobFailed(const QString &text) { return {Case::jobFailed, text, 0}; }
    static ACPAsyncRecognitionError audioTooLarge(qint64 byteCount) { return {Case::audioTooLarge, {}, byteCount}; }
    static ACPAsyncRecognitionError authorization() { return {Case::authorization, {}, 0}; }

    Case errorCase() const { return m_case; }
    QString text() const { return m_text; }
    qint64 byteCount() const { return m_byteCount; }
    QString description() const;

    friend bool operator==(const ACPAsyncRecognitionError &, const ACPAsyncRecognitionError &) = default;

    // The export's own texts (carried by invalidResponse).
    static const QString emptyAudioText;         // a part's range yields no sample
    static const QString oddSampleBoundaryText;  // PCM with an odd byte count

private:
    ACPAsyncRecognitionError(Case errorCase, QString text, qint64 byteCount)
        : m_case(errorCase), m_text(std::move(text)), m_byteCount(byteCount)
    {
    }

    Case m_case;
    QString m_text;
    qint64 m_byteCount;
};

// How a step of a file recognition failed: the road's own error, a cancellation, or another
// component's error (a file, the network, the own backend), carried by its description.
class FileRecognitionFailure
{
public:
    FileRecognitionFailure(const ACPAsyncRecognitionError &error) : m_acpError(error) {} // NOLINT: a failure is any error
    static FileRecognitionFailure cancelled() { return FileRecognitionFailure(true, {}); }
    static FileRecognitionFailure other(const QString &description) { return FileRecognitionFailure(false, description); }

    bool isCancellation() const { return m_isCancellation; }
    bool isAuthorization() const
    {
        return m_acpError && m_acpError->errorCase() == ACPAsyncRecognitionError::Case::authorization;
    }
    const std::optional<ACPAsyncRecognitionError> &acpError() const { return m_acpError; }
    QString description() const;

    friend bool operator==(const FileRecognitionFailure &, const FileRecognitionFailure &) = default;

private:
    FileRecognitionFailure(bool isCancellation, QString description)
        : m_isCancellation(isCancellation), m_description(std::move(description))
    {
    }

    std::optional<ACPAsyncRecognitionError> m_acpError;
    bool m_isCancellation = false;
    QString m_description;
};

// A value of a file recognition step or the failure that ended it.
template <class T>
using FileRecognitionResult = Result<T, FileRecognitionFailure>;

} // namespace voxlane
