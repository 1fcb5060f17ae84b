#pragma once

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <optional>

namespace voxlane {

// How a session's zoomed waveform is shown: the span (one of the zoom spans; none: the zoomed
// view is off and the whole recording shows) and whether the zoomed view turns whole pages
// (true) or keeps the playback position in its centre (false).
//
// JSON: {"spanMilliseconds": n, "pages": b}, the span written only when present; "pages" is
// required when read, other keys are ignored.
struct WaveformViewPreference {
    std::optional<qint64> spanMilliseconds;
    bool pages = false;

    // Whether the span is none or one of the zoom spans.
    bool isValid() const;

    QByteArray toJson() const;
    // None when the data is not such an object.
    static std::optional<WaveformViewPreference> fromJson(const QByteArray &data);

    bool operator==(const WaveformViewPreference &) const = default;
};

// The per-session zoom preference in the settings ("voxlane.waveformView.v1." + the session's
// upper-case UUID, the JSON above as data). Reading validates; writing stores only valid values.
// Written through the settings writer, read back from it while a write waits. Any thread.
class WaveformViewPreferenceStore
{
public:
    static QString key(const QUuid &sessionID);

    // The stored preference, or the default when nothing valid is stored: span 5000 in page-less
    // follow mode for a session zoomed by default (a subtitle session), else the whole recording.
    static WaveformViewPreference load(const QUuid &sessionID, bool zoomedByDefault);
    // Stores a valid preference; ignores any other.
    static void save(const WaveformViewPreference &preference, const QUuid &sessionID);
};

// The transcript's text scale ("voxlane.transcriptTextScale.v1"): 1.0, 1.25 or 1.5; anything
// else, and nothing, reads as 1.0. Main thread (QSettings).
namespace TranscriptTextScale {
inline constexpr char key[] = "voxlane.transcriptTextScale.v1";
double current();
} // namespace TranscriptTextScale

} // namespace voxlane
