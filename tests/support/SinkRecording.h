#pragma once

#include "PipeWireTestAudio.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace voxlane::test {

// A null sink of the test's own whose monitor pw-record writes to a WAV file: what a person would
// hear from the sink, to be checked after the fact. The sink is found with `pw-cli info` (quick
// even while the daemon is busy), not with a full pw-dump.
class SinkRecording
{
public:
    SinkRecording();
    ~SinkRecording();
    SinkRecording(const SinkRecording &) = delete;
    SinkRecording &operator=(const SinkRecording &) = delete;

    bool ok() const { return m_sinkID != 0 && m_started; }
    QString sinkName() const { return m_sinkName; }
    // Stops the recording; its audio as 48 kHz 16-bit samples: mono (the channels mixed), or with
    // channels 2 both channels interleaved as the sink had them.
    std::vector<std::int16_t> stop(int channels = 1);
    // Starts a new recording of the same sink (the constructor starts the first).
    bool start();

private:
    QString currentFile() const;
    qint64 recordedBytes() const;
    static qint64 bytesOf(std::chrono::milliseconds span);

    QString m_sinkName;
    quint32 m_sinkID = 0;
    QTemporaryDir m_dir;
    QProcess m_recorder;
    bool m_started = false;
    int m_count = 0;
};

// The stretch of a recording that holds signal: from the first to the last sample whose
// magnitude reaches `threshold`.
struct SignalSpan
{
    std::size_t first = 0;
    std::size_t last = 0; // exclusive; first == last: no signal
    std::size_t length() const { return last - first; }
};
SignalSpan signalSpan(const std::vector<std::int16_t> &samples, int threshold = 1000);
// The frequency of a steady tone within [first, last), from the periods between its zero
// crossings. Periods broken by a gap or by a piece the recording lacks (a recorder on a loaded
// machine can miss a cycle of the graph) are left out; a wrong pitch still shows in every period.
double toneFrequency(const std::vector<std::int16_t> &samples, std::size_t first, std::size_t last, int sampleRate = 48000);
// How many periods of a steady tone within [first, last) are broken: by a gap of silence (a player
// late for a cycle of the graph) or by a piece the recording lacks (a recorder late for one).
std::size_t toneBreaks(const std::vector<std::int16_t> &samples, std::size_t first, std::size_t last);
// The root mean square within [first, last).
double rootMeanSquare(const std::vector<std::int16_t> &samples, std::size_t first, std::size_t last);

} // namespace voxlane::test
