#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace voxlane {

// The last live waveform strip of each input of a session, kept in the settings under
// "voxlane.liveWaveform.v1." + the session's upper-case UUID as JSON data: an object from input
// UUID to a list of levels. A strip holds at most 160 values, each finite and within 0...1.
//
// Written through the settings writer, read back from it while a write waits. Any thread.
class LiveWaveformHistoryStore
{
public:
    static constexpr qsizetype maximumSampleCount = 160;
    // The settings key of a session's strip; it goes with the session's other view settings.
    static QString key(const QUuid &sessionID);

    // Whether a strip may be stored or restored: at most 160 values, all finite and in 0...1.
    static bool isValidStrip(const QList<double> &samples);

    // Writes the map when every strip is valid; otherwise writes nothing.
    void save(const QHash<QUuid, QList<double>> &waveforms, const QUuid &sessionID);
    // The stored map; none when missing or unreadable.
    std::optional<QHash<QUuid, QList<double>>> load(const QUuid &sessionID) const;
};

} // namespace voxlane
