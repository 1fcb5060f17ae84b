#pragma once

#include "audio/AudioApplication.h"
#include "audio/AudioDevice.h"
#include "model/Result.h"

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

// The sources listed, or why the graph could not be read.
template<class T>
using AudioSourceList = Result<std::vector<T>, AudioSourceServiceError>;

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

// The three lists from one look at the graph.
struct AudioSourceListing
{
    AudioSourceList<AudioDevice> inputDevices;
    AudioSourceList<AudioDevice> outputDevices;
    AudioSourceList<AudioApplication> applications;
};

// Tells the rest of the program which audio sources exist, and when that changes.
//
// Threads: the synchronous reads run on the calling thread and wait for the PipeWire daemon
// (a round trip, up to its time limit when the daemon hangs), so the main thread uses
// readSourcesAsync, which reads on the service's own thread "audio-sources" and hands the lists
// to `done` there. The change handler runs on that thread too, once per change notification;
// move work elsewhere from there yourself.
class AudioSourceService
{
public:
    AudioSourceService();
    // Stops monitoring, then waits for a read still running on the service's thread.
    ~AudioSourceService();

    // Calls `handler` whenever the device list, the default input or output device, or the set
    // of audio-playing applications changes. Replaces an earlier handler. Never fails: while the
    // daemon cannot be reached nothing is reported. Returns at once: listening starts on the
    // service's thread, which then calls `handler` once for what may have changed meanwhile.
    void startMonitoring(std::function<void()> handler);
    // After it returns the handler is never called again (unless it is called from the handler).
    // It waits only for a handler call running now, never for the daemon.
    void stopMonitoring();

    AudioSourceList<AudioDevice> inputDevices() const;
    AudioSourceList<AudioDevice> outputDevices() const;
    AudioSourceList<AudioApplication> audioApplications() const;
    // All three lists with one round trip.
    AudioSourceListing sources() const;
    // Reads the three lists on the service's thread and calls `done` with them there. A request
    // made while an earlier one waits for its turn joins it (one read answers both).
    void readSourcesAsync(std::function<void(AudioSourceListing)> done);

private:
    Result<void, AudioSourceServiceError> readGraph(PipeWireGraph &graph) const;

    using SourcesWaiters = std::vector<std::function<void(AudioSourceListing)>>;
    std::mutex m_readLock; // guards m_waitingRead
    std::shared_ptr<SourcesWaiters> m_waitingRead; // a read posted and not begun

    std::unique_ptr<SerialQueue> m_monitoringQueue;
    struct Monitoring;
    std::mutex m_monitoringLock; // guards m_monitoring
    std::shared_ptr<Monitoring> m_monitoring;
};

} // namespace voxlane
