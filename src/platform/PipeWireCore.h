#pragma once

#include "platform/PipeWireGraph.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct pw_thread_loop;
struct pw_core;

namespace voxlane {

// What a capture needs of an audio input device node.
struct PipeWireInputNode
{
    bool isInputDevice = false;         // a source, virtual source or duplex device
    std::uint32_t rate = 0;             // the running node's rate, else the graph's; 0 when unknown
    std::vector<std::string> positions; // of its audio output ports, in port order ("AUX<n>" when unnamed)
    std::uint64_t serial = 0;
};

// A format watch for a capture stream of `rate` and `channels`: on a device node (its format
// changes, or it goes), or on the graph (an application tap follows the graph's rate).
struct PipeWireFormatWatch
{
    std::uint32_t nodeId = 0; // 0: the graph's rate
    std::uint32_t rate = 0;
    std::uint32_t channels = 0;
};

// The process's one connection to the PipeWire daemon: a thread loop named "pipewire" with the
// context, core and registry, and a mirror of the registry's audio nodes, ports, clients and the
// default/settings metadata. Connects on first use; when the daemon goes away it retries every
// second, and the objects of the new daemon are announced as they appear.
//
// Threads: snapshot() and the queries may be called from any thread except the loop thread.
// Listeners run on the loop thread with the loop locked. The stream adapters of src/platform use
// Lock/core()/graph() with the loop locked; nothing outside src/platform takes the lock.
class PipeWireCore
{
public:
    static PipeWireCore &shared();

    // Connects if needed, brings the mirror up to date with the daemon and copies it. Returns a
    // negative errno when the daemon cannot be reached; *connectionFailed (when given) tells
    // whether connecting failed or catching up did.
    int snapshot(PipeWireGraph &out, bool *connectionFailed = nullptr);

    // What src/audio asks of the daemon; each connects if needed and catches up first, and
    // returns 0 or a negative errno (-ENOENT: no such object). Any thread but the loop's.
    // The node as a capture source (out.isInputDevice false for a node of another class).
    int describeInputNode(std::uint32_t nodeId, PipeWireInputNode &out);
    // The node name of a device to play to; -ENOENT when there is none or it is no output device.
    int outputDeviceNodeName(std::uint32_t nodeId, std::string &nodeName);
    // The clients' serials (UINT64_MAX for one that is gone, so that a newcomer under its id is
    // never taken for it) and the graph's rate (0 when unknown); -ENOENT when none exists.
    int clientSerials(const std::vector<std::uint32_t> &clientIds, std::vector<std::uint64_t> &serials,
                      std::uint32_t &graphRate);
    // Calls `changed` on the loop thread (keep it short) whenever the watched format stops being
    // the stream's: the device reports another rate or channel count than the one it ran with
    // when the watch began (a device asleep then: than the one it wakes with), the device goes,
    // the graph's rate moves away from `rate` (graph watch), or the daemon goes. Returns a token
    // for removeListener.
    int watchFormat(const PipeWireFormatWatch &watch, std::function<void()> changed);

    // Listeners run on the loop thread with the loop locked: keep them short, never wait on the
    // core from them. After removeListener returns, the listener never runs again. Adding one
    // connects; to keep the objects present now from being announced to it, take a snapshot()
    // first.
    using Listener = std::function<void(const PipeWireGraph &, const PipeWireChange &)>;
    int addListener(Listener listener);
    void removeListener(int token);

    // The loop's lock (recursive). Everything below needs it held.
    class Lock
    {
    public:
        explicit Lock(PipeWireCore &core);
        ~Lock();
        Lock(const Lock &) = delete;
        Lock &operator=(const Lock &) = delete;

    private:
        PipeWireCore &m_core;
    };

    // Connects if needed; 0 or a negative errno.
    int ensureConnected();
    // Waits until the daemon has answered every request made so far (and the objects it announced
    // meanwhile have been described). Must not run on the loop thread; the lock must be held
    // exactly once (-EDEADLK otherwise).
    int roundtrip();
    pw_thread_loop *threadLoop() const;
    pw_core *core() const; // null while disconnected
    const PipeWireGraph &graph() const;
    bool inLoopThread() const;
    // Counts connections made; a stream made on an earlier connection is dead.
    std::uint64_t connectionGeneration() const;

    struct Impl;

private:
    PipeWireCore();
    ~PipeWireCore();
    std::unique_ptr<Impl> d;
};

} // namespace voxlane
