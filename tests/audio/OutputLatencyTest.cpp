/*
 * Checks the latency computed for the default output device, first on hand-built graphs and then
 * on the running daemon. The sum is the largest latency among the sink's ports plus one quantum,
 * converted to milliseconds at the graph's rate.
 */
#include "audio/OutputLatency.h"

#include "platform/PipeWireCore.h"

#include "PipeWireTestAudio.h"

#include <gtest/gtest.h>

using namespace voxlane;

namespace {

// Builds the least graph the calculation needs: one sink, named as the default, with two ports
// whose latencies the caller sets. Node and port ids must agree, since each port names node 40 as
// its owner.
PipeWireGraph graphWithSink(std::optional<PipeWirePortLatency> left, std::optional<PipeWirePortLatency> right)
{
    PipeWireGraph graph;
    PipeWireNode sink;
    sink.id = 40;
    sink.mediaClass = "Audio/Sink";
    sink.props["node.name"] = "speakers";
    graph.nodes[40] = sink;
    graph.ports[41] = {41, 40, false, false, false, "playback_FL", "FL", left};
    graph.ports[42] = {42, 40, false, false, false, "playback_FR", "FR", right};
    graph.defaultSinkName = "speakers";
    graph.clockRate = 48000;
    graph.clockQuantum = 1024;
    return graph;
}

} // namespace

TEST(OutputLatency, AddsTheSinksLargestPortLatencyToOneQuantum)
{
    // 1 quantum + 256 frames + 1 ms on one port, less on the other; then one quantum more.
    auto graph = graphWithSink(PipeWirePortLatency{1, 256, 1'000'000}, PipeWirePortLatency{0, 128, 0});
    // In frames, 1 ms is 48 at 48 kHz, so the sum is 2,352 frames or 49 ms. The right port's 128
    // frames are not added.
    EXPECT_NEAR(*defaultOutputDeviceLatencyMilliseconds(graph), (1024 + 256 + 48 + 1024) / 48.0, 1e-9);

    // Forced quantum and rate win over the defaults.
    graph.clockForceQuantum = 256;
    graph.clockForceRate = 96000;
    // The port's own quantum and its nanoseconds follow the forced values too: 864 frames at 96
    // kHz, or 9 ms.
    EXPECT_NEAR(*defaultOutputDeviceLatencyMilliseconds(graph), (256 + 256 + 96 + 256) / 96.0, 1e-9);

    // Ports that report nothing count nothing.
    EXPECT_NEAR(*defaultOutputDeviceLatencyMilliseconds(graphWithSink(std::nullopt, std::nullopt)), 1024 / 48.0, 1e-9);
}

TEST(OutputLatency, HasNoValueWithoutADefaultSink)
{
    auto graph = graphWithSink(std::nullopt, std::nullopt);
    graph.defaultSinkName.reset();
    EXPECT_EQ(defaultOutputDeviceLatencyMilliseconds(graph), std::nullopt);
    // A default name that matches no node in the graph counts as no sink.
    graph.defaultSinkName = "unplugged";
    EXPECT_EQ(defaultOutputDeviceLatencyMilliseconds(graph), std::nullopt);
    // The name is valid again, so only the zero rate, by which nothing can be divided, is left to
    // prevent a value.
    graph.defaultSinkName = "speakers";
    graph.clockRate = 0;
    EXPECT_EQ(defaultOutputDeviceLatencyMilliseconds(graph), std::nullopt);
}

TEST(OutputLatency, ReadsTheTestSinkOfTheDaemon)
{
    if (!test::usesPrivatePipeWire())
        GTEST_SKIP() << "needs the private PipeWire daemon of scripts/test";
    PipeWireGraph graph;
    ASSERT_EQ(PipeWireCore::shared().snapshot(graph), 0);
    const auto latency = defaultOutputDeviceLatencyMilliseconds();
    ASSERT_TRUE(latency);
    // The null sink adds no latency of its own: one quantum at the graph's rate.
    EXPECT_NEAR(*latency, 1000.0 * graph.graphQuantum() / graph.graphRate(), 0.01);
}
