#pragma once

#include "audio/SessionAudioExporter.h"
#include "model/Result.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <variant>

namespace voxlane {

// Small types declared beside MainViewModel and shared by its operations and the views. Plain
// values; any thread.

// The kind of the window's status line.
enum class ApplicationStatusKind {
    processing, // work that has started and is still under way
    result,     // work that finished as asked
    action,     // failures, interruptions and hand-overs that ask for the user's attention
};

// Why a change of stored sessions (an archive marker, a deletion) did not happen: the text the
// window shows, the same as the banner the operation raised; empty when it was refused or overtaken
// (a sign-out, a recognition started meanwhile) with nothing to say.
struct SessionChangeFailure {
    QString message;
    bool operator==(const SessionChangeFailure &) const = default;
};
using SessionChangeResult = Result<void, SessionChangeFailure>;

// The tabs of the settings window, in this order.
enum class VoxlaneSettingsSection { archive, general, account, userDictionary, mcp, about };

// How session audio is exported: LiveAudioExportMode, beside the exporter (audio/SessionAudioExporter.h).

// One input's strip on the live waveform timeline. Identity is inputID.
struct LiveSessionWaveformChannel {
    QUuid inputID;
    QString label;
    QString colorHex;      // six hexadecimal digits
    QList<double> samples; // levels in 0...1

    bool operator==(const LiveSessionWaveformChannel &) const = default;
};

// One recording's strip under the subtitle timing editor: where it starts on the live timeline,
// how long it lasts, its waveform levels and its colour.
struct SubtitleTimingWaveform {
    qint64 offsetMilliseconds = 0;
    qint64 durationMilliseconds = 0;
    QList<double> samples;
    QString colorHex;

    bool operator==(const SubtitleTimingWaveform &) const = default;
};

// How the user's words were last synchronised with the backend.
struct UserDictionarySyncStatus {
    struct Synced {
        QDateTime at;
        bool operator==(const Synced &) const = default;
    };
    struct Failed {
        QString message;
        bool operator==(const Failed &) const = default;
    };
    struct LocalOnly {
        bool operator==(const LocalOnly &) const = default;
    };
    struct Syncing {
        bool operator==(const Syncing &) const = default;
    };
    struct Pending {
        bool operator==(const Pending &) const = default;
    };
    std::variant<LocalOnly, Synced, Failed, Syncing, Pending> value;

    static UserDictionarySyncStatus localOnly() { return {LocalOnly{}}; }
    static UserDictionarySyncStatus pending() { return {Pending{}}; }
    // The text the word-dictionary settings show: "同期済み " and the time of day in the locale's
    // short time format, "同期できませんでした", "この端末に保存", "アカウントと同期中", "未同期の変更あり".
    QString label() const;
    bool operator==(const UserDictionarySyncStatus &) const = default;
};

// The state of applying the user's words to recognition.
enum class UserDictionaryApplicationStatus { saved, pending, applying, applied, failed };

// A file recognition finished for the session (a new id per notice).
struct MediaRecognitionCompletionNotice {
    QUuid id;
    QUuid sessionID;
    bool operator==(const MediaRecognitionCompletionNotice &) const = default;
};

} // namespace voxlane
