/*
 * Checks a live mirror of the PipeWire graph: first its picture of two prepared devices and the
 * defaults, then its change reports while pw-cli creates and destroys a node. Both tests read the
 * graph through snapshot(), which fills the caller's PipeWireGraph and returns 0 on success. The
 * second also registers a listener whose records it shares under a mutex, and polls both records
 * and snapshots until the expected state shows up.
 */
#include "platform/PipeWireCore.h"

#include "PipeWireTestAudio.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

using namespace voxlane;
using namespace std::chrono_literals;

namespace {

using voxlane::test::waitUntil;

} // namespace

class PipeWireCoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip raised in SetUp also keeps the test body from running, so no node is created on
        // any other daemon.
        if (!test::usesPrivatePipeWire())
            GTEST_SKIP() << "needs the private PipeWire daemon of scripts/test";
    }
};

TEST_F(PipeWireCoreTest, MirrorsTheTestDevicesAndTheDefaults)
{
    PipeWireGraph graph;
    ASSERT_EQ(PipeWireCore::shared().snapshot(graph), 0);

    const PipeWireNode *sink = graph.nodeNamed("test-sink");
    const PipeWireNode *source = graph.nodeNamed("test-source");
    ASSERT_NE(sink, nullptr);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(sink->mediaClass, "Audio/Sink");
    EXPECT_EQ(source->mediaClass, "Audio/Source/Virtual");
    EXPECT_EQ(sink->prop("node.description"), "Test Sink");

    // The flag picks the direction: false gives the sink's two inputs, true the source's single
    // output. The checks by index also fix the order, FL before FR.
    const auto sinkInputs = graph.audioPorts(sink->id, false);
    ASSERT_EQ(sinkInputs.size(), 2u);
    EXPECT_EQ(sinkInputs[0]->channel, "FL");
    EXPECT_EQ(sinkInputs[1]->channel, "FR");
    const auto sourceOutputs = graph.audioPorts(source->id, true);
    ASSERT_EQ(sourceOutputs.size(), 1u);
    EXPECT_EQ(sourceOutputs[0]->channel, "MONO");

    EXPECT_EQ(graph.defaultSinkName, std::optional<std::string>("test-sink"));
    EXPECT_EQ(graph.defaultSourceName, std::optional<std::string>("test-source"));
    EXPECT_GT(graph.graphRate(), 0u);
    EXPECT_GT(graph.graphQuantum(), 0u);
}

TEST_F(PipeWireCoreTest, ReportsNodesThatComeAndGo)
{
    std::mutex mutex;
    std::vector<PipeWireChange> changes;
    const int token = PipeWireCore::shared().addListener([&](const PipeWireGraph &, const PipeWireChange &change) {
        std::lock_guard lock(mutex);
        changes.push_back(change);
    });
    // Searches the whole history, so a change that arrived before the wait began still counts. The
    // media class must match for removals too, so a removal report has to carry it.
    auto sawNode = [&](PipeWireChangeKind kind, std::uint32_t id) {
        std::lock_guard lock(mutex);
        for (const auto &change : changes) {
            if (change.kind == kind && change.id == id && change.mediaClass == "Audio/Source/Virtual")
                return true;
        }
        return false;
    };

    test::runPipeWireTool("pw-cli", {"create-node", "adapter",
                                     "{ factory.name=support.null-audio-sink node.name=core-test-mic "
                                     "media.class=Audio/Source/Virtual object.linger=true audio.position=[FL FR] "
                                     "session.suspend-timeout-seconds=0 }"});
    // The node is announced before its ports: they follow as the adapter configures itself.
    PipeWireGraph graph;
    const PipeWireNode *node = nullptr;
    EXPECT_TRUE(waitUntil([&] {
        if (PipeWireCore::shared().snapshot(graph) != 0)
            return false;
        // Looked up again after each snapshot, because refilling graph may invalidate a pointer
        // from an earlier round.
        node = graph.nodeNamed("core-test-mic");
        return node && graph.audioPorts(node->id, true).size() == 2u;
    }));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(graph.audioPorts(node->id, true).size(), 2u);
    // Tests running beside this one add and remove virtual sources of their own on the same daemon:
    // only a change that names this node's id counts.
    EXPECT_TRUE(waitUntil([&] { return sawNode(PipeWireChangeKind::NodeAdded, node->id); }));

    test::runPipeWireTool("pw-cli", {"destroy", QString::number(node->id)});
    EXPECT_TRUE(waitUntil([&] { return sawNode(PipeWireChangeKind::NodeRemoved, node->id); }));
    PipeWireCore::shared().removeListener(token);
    ASSERT_EQ(PipeWireCore::shared().snapshot(graph), 0);
    // The same graph object held this node before, so a snapshot must replace old contents, not
    // merge into them.
    EXPECT_EQ(graph.nodeNamed("core-test-mic"), nullptr);
}
