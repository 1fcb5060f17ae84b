#pragma once

#include "audio/AudioApplication.h"
#include "audio/AudioDevice.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace voxlane {

struct PipeWireGraph;
class SerialQueue;

// Why a list of audio sources could not be read: the daemon could not be reached ("一覧の取得")
// or did not answer ("一覧の読み込み"). `status` is the negative errno.
struct AudioSourceServiceError
{
    QString operation;
    std::int32_t status = 0;

    QString description() const;
    friend bool operator==(const AudioSourceServiceError &, const AudioSourceServiceError &) = default;
};

template<class T>
struct AudioSourceList
{
    std::vector<T> items;
    std::optional<AudioSourceServiceError> error;
    bool ok() const { return !error; }
};

enum class AudioDirection { Input, Output };

// Identifies the running program, whose own streams are never listed as an application.
struct OwnProcessIdentity
{
    std::int64_t processID = 0;
    QString bundleID; // empty when unknown

    static OwnProcessIdentity current();
};

// The devices of one direction in the graph: sources (virtual ones included) and duplex nodes for
// input, sinks and duplex nodes for output; nodes without ports of that direction or without a
// name are left out. The default device stands first, the rest follow by name in the natural
// order (case-insensitive, digit runs by value, locale-aware); equal names keep node order.
std::vector<AudioDevice> audioDevicesOf(const PipeWireGraph &graph, AudioDirection direction);

// The applications that play audio: one entry per identifier, gathering the clients of their
// playback streams; sorted by name.
std::vector<AudioApplication> audioApplicationsOf(const PipeWireGraph &graph, const OwnProcessIdentity &self);

// Tells the rest of the program which audio sources exist, and when that changes.
//
// Threads: the lists are read afresh on every call, synchronously, on any thread (they wait for
// the PipeWire daemon for a moment). The change handler runs on the service's own thread
// "audio-sources", once per change notification; move work elsewhere from there yourself.
class AudioSourceService
{
public:
    AudioSourceService();
    ~AudioSourceService(); // stops monitoring

    // Calls `handler` whenever the device list, the default input or output device, or the set
    // of audio-playing applications changes. Replaces an earlier handler. Never fails: while the
    // daemon cannot be reached nothing is reported.
    void startMonitoring(std::function<void()> handler);
    // After it returns the handler is never called again (unless it is called from the handler).
    void stopMonitoring();

    AudioSourceList<AudioDevice> inputDevices() const;
    AudioSourceList<AudioDevice> outputDevices() const;
    AudioSourceList<AudioApplication> audioApplications() const;

private:
    std::optional<AudioSourceServiceError> readGraph(PipeWireGraph &graph) const;

    std::unique_ptr<SerialQueue> m_monitoringQueue;
    struct Monitoring;
    std::mutex m_monitoringLock; // guards the two fields below
    int m_listenerToken = 0;
    std::shared_ptr<Monitoring> m_monitoring;
};

} // namespace voxlane
