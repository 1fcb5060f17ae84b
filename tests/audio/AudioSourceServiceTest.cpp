/*
 * Checks how a PipeWire graph becomes lists of audio devices and applications, first on graphs put
 * together by hand, then against a running daemon. The hand-built cases feed a graph straight into
 * the listing functions, so ids, names and ports are fixed and the expected order can be written
 * out. The daemon cases plug in nodes or start players, ask the service for its lists, and compare
 * these with what pw-dump prints or with what was just created. Other tests use the same daemon
 * and changes arrive with a delay, so these cases poll until the lists agree.
 */
#include "audio/AudioSourceService.h"

#include "platform/PipeWireCore.h"

#include "PipeWireTestAudio.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

#include <atomic>
#include <pthread.h>
#include <chrono>

using namespace voxlane;
using namespace std::chrono_literals;

namespace {

// A graph built by hand, for the rules that need no daemon.
class GraphBuilder
{
public:
    // The port counts matter as much as the media class: a device without ports is left out of the
    // lists. Here `inputs` are ports that take audio in and `outputs` ports that give it out, so a
    // microphone has 0 and 1.
    GraphBuilder &device(std::uint32_t id, const std::string &mediaClass, const std::string &name,
                         const std::string &description, int inputs = 0, int outputs = 0)
    {
        PipeWireNode node;
        node.id = id;
        node.mediaClass = mediaClass;
        node.props["media.class"] = mediaClass;
        // An empty argument leaves the property out altogether instead of storing an empty string,
        // which lets a test exercise the fallbacks for a missing name.
        if (!name.empty())
            node.props["node.name"] = name;
        if (!description.empty())
            node.props["node.description"] = description;
        graph.nodes[id] = node;
        addPorts(id, inputs, false);
        addPorts(id, outputs, true);
        return *this;
    }
    GraphBuilder &client(std::uint32_t id, PipeWireProperties props)
    {
        PipeWireClient client;
        client.id = id;
        client.props = std::move(props);
        graph.clients[id] = client;
        return *this;
    }
    // Adds a stream that belongs to a client through `clientId`. The given properties sit on the
    // stream itself, so a test can set an identifier on the stream, on the client, or on both, and
    // see which one counts.
    GraphBuilder &playback(std::uint32_t id, std::uint32_t clientId, PipeWireProperties props = {})
    {
        PipeWireNode node;
        node.id = id;
        node.clientId = clientId;
        node.mediaClass = "Stream/Output/Audio";
        node.props = std::move(props);
        graph.nodes[id] = node;
        addPorts(id, 2, true);
        return *this;
    }
    // Public so that a test can add what the builder has no call for, such as default device
    // names, a nickname or a copied node.
    PipeWireGraph graph;

private:
    void addPorts(std::uint32_t nodeId, int count, bool output)
    {
        for (int i = 0; i < count; ++i) {
            PipeWirePort port;
            // Port ids start at 1000 and keep rising across nodes, so they collide neither with
            // each other nor with port 2000, which one test adds by hand.
            port.id = nextPort++;
            port.nodeId = nodeId;
            port.isOutput = output;
            port.channel = i == 0 ? "FL" : "FR";
            graph.ports[port.id] = port;
        }
    }
    std::uint32_t nextPort = 1000;
};

QStringList namesOf(const std::vector<AudioDevice> &devices)
{
    QStringList names;
    for (const auto &device : devices)
        names << device.name;
    return names;
}

using voxlane::test::waitUntil;

} // namespace

TEST(AudioSourceRules, ListsDevicesByDirectionDefaultFirstThenNaturalOrder)
{
    GraphBuilder b;
    b.device(10, "Audio/Source", "mic-10", "Mic 10", 0, 1)
        .device(11, "Audio/Source", "mic-2", "Mic 2", 0, 1)
        .device(12, "Audio/Source/Virtual", "zz-virtual", "zeta virtual", 1, 1)
        .device(13, "Audio/Sink", "speakers", "Speakers", 2, 2)
        .device(14, "Audio/Duplex", "headset", "Headset", 2, 1)
        .device(15, "Audio/Source", "no-ports", "No Ports", 0, 0)
        .device(16, "Audio/Source", "", "", 0, 1) // no name at all
        .device(17, "Video/Source", "camera", "Camera", 0, 1);
    // The copy keeps the description "Mic 2" but still carries id 11 and brings no ports along, so
    // the id, a node name of its own and a port are set by hand.
    b.graph.nodes[18] = b.graph.nodes[11];
    b.graph.nodes[18].id = 18;
    b.graph.nodes[18].props["node.name"] = "mic-2-twin"; // same name as 11: keeps node order
    // Without this output port node 18 would be dropped, as "no-ports" is.
    b.graph.ports[2000] = {2000, 18, true, false, false, "capture_FL", "FL", std::nullopt};
    b.graph.defaultSourceName = "zz-virtual";
    b.graph.defaultSinkName = "speakers";

    const auto inputs = audioDevicesOf(b.graph, AudioDirection::Input);
    // The default comes first although "zeta virtual" sorts last by name. Digit runs compare as
    // numbers, so "Mic 2" precedes "Mic 10". Missing are the sink, the camera, the node without
    // ports and the one without a name.
    EXPECT_EQ(namesOf(inputs), QStringList({"zeta virtual", "Headset", "Mic 2", "Mic 2", "Mic 10"}));
    EXPECT_TRUE(inputs[0].isSystemDefault);
    EXPECT_EQ(inputs[0].uid, "zz-virtual");
    // Two devices with equal names stay in id order, 11 before 18, which keeps the list from
    // changing between two calls on the same graph.
    EXPECT_EQ(inputs[2].id, 11u);
    EXPECT_EQ(inputs[3].id, 18u);
    EXPECT_FALSE(inputs[1].isSystemDefault);

    const auto outputs = audioDevicesOf(b.graph, AudioDirection::Output);
    // The duplex headset shows up in both directions. "Speakers" leads only because it is the
    // default; by name "Headset" would be first.
    EXPECT_EQ(namesOf(outputs), QStringList({"Speakers", "Headset"}));
    EXPECT_TRUE(outputs[0].isSystemDefault);

    // Without a default, nothing is flagged and names alone decide.
    b.graph.defaultSourceName.reset();
    const auto unflagged = audioDevicesOf(b.graph, AudioDirection::Input);
    // The same graph with the default cleared: "zeta virtual" falls from the first place to the
    // last.
    EXPECT_EQ(namesOf(unflagged), QStringList({"Headset", "Mic 2", "Mic 2", "Mic 10", "zeta virtual"}));
    for (const auto &device : unflagged)
        EXPECT_FALSE(device.isSystemDefault);
}

TEST(AudioSourceRules, FallsBackForNamesAndIdentifiers)
{
    GraphBuilder b;
    // Node 20 has a description but no node name, node 21 a node name but no description, so each
    // of them tests one fallback.
    b.device(20, "Audio/Source", "", "Nameless Node", 0, 1).device(21, "Audio/Source", "nick-only", "", 0, 1);
    // The nickname is preferred to the node name for display, while the uid goes on using the node
    // name.
    b.graph.nodes[21].props["node.nick"] = "Nick";
    const auto inputs = audioDevicesOf(b.graph, AudioDirection::Input);
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(inputs[0].name, "Nameless Node");
    EXPECT_EQ(inputs[0].uid, "20"); // no node name: the decimal id
    EXPECT_EQ(inputs[1].name, "Nick");
    EXPECT_EQ(inputs[1].uid, "nick-only");

    // Same identity, different values.
    AudioDevice a{5, "u", "A", false};
    // Equality takes in the display name, so a renamed device makes two lists differ even though
    // its id and uid are unchanged.
    AudioDevice renamed{5, "u", "B", false};
    EXPECT_EQ(a.id, renamed.id);
    EXPECT_NE(a, renamed);
}

TEST(AudioSourceRules, GathersApplicationsByIdentifier)
{
    GraphBuilder b;
    // A browser whose main stream names itself and whose helpers do not.
    b.client(50, {{"application.process.binary", "pw-cat"}})
        .client(51, {{"application.process.binary", "browser-helper"}})
        .client(52, {{"application.process.binary", "browser-worker"}})
        .client(53, {{"application.name", "Background Agent"}, {"application.process.binary", "agentd"}})
        .client(54, {{"application.process.binary", "com.example.agent"}})
        .client(55, {{"application.process.id", "4242"}, {"application.process.binary", "self"}})
        .client(56, {})
        .client(57, {{"application.name", "Nested"}, {"application.id", "com.example.a.b"}})
        .client(58, {{"application.name", "Outer"}, {"application.id", "com.example.a"}})
        .client(59, {{"application.id", "com.example.a.b.c"}});
    // Properties on the stream win over those of its client: streams 101 and 111 share client 50,
    // yet one counts as the browser and the other as this program. Streams 104 to 110 have no
    // properties and fall back on their clients.
    b.playback(100, 52, {{"application.id", "com.example.browser.media.worker"}})
        .playback(101, 50, {{"application.id", "com.example.browser"}, {"application.name", "Browser"}})
        .playback(102, 51, {{"application.id", "com.example.browser.media"}})
        .playback(103, 50, {{"application.id", "com.example.browser"}, {"application.name", "Browser"}})
        .playback(104, 53)
        .playback(105, 54)
        .playback(106, 55)
        .playback(107, 56)
        .playback(108, 57)
        .playback(109, 58)
        .playback(110, 59)
        .playback(111, 50, {{"application.process.binary", "voxlane"}}); // our own identifier

    // The pair is this program's own process id and identifier. Stream 106 is left out by the
    // first, since its client runs as 4242, and stream 111 by the second.
    const auto apps = audioApplicationsOf(b.graph, {4242, "voxlane"});
    std::map<QString, AudioApplication> byID;
    for (const auto &app : apps)
        byID[app.bundleID] = app;

    // Counted on the list itself, because the map would hide an identifier listed twice. Stream
    // 107 adds nothing, as neither it nor its client has an identifier.
    ASSERT_EQ(apps.size(), 5u);
    // The unnamed "com.example.browser.media" and "com.example.browser.media.worker" are folded
    // into the named application whose identifier begins theirs. Client 50 has two browser streams
    // but appears once, and the ids come out ascending although the streams met them as 52, 50,
    // 51, 50.
    EXPECT_EQ(byID["com.example.browser"], (AudioApplication{"com.example.browser", "Browser", {50, 51, 52}}));
    EXPECT_EQ(byID["agentd"].name, "Background Agent");
    // Folding goes by whole components: "com.example.agent" begins with the letters of
    // "com.example.a" but does not belong to it.
    EXPECT_EQ(byID["com.example.agent"].name, "agent"); // no name: last identifier component
    EXPECT_EQ(byID["com.example.a.b"].processObjectIDs, (std::vector<std::uint32_t>{57, 59})); // longest match
    // Client 57 stays out of this entry although its identifier lies below "com.example.a",
    // because it has a name of its own.
    EXPECT_EQ(byID["com.example.a"].processObjectIDs, (std::vector<std::uint32_t>{58}));
    // Sorted by name.
    QStringList names;
    for (const auto &app : apps)
        names << app.name;
    // Case is ignored here; by character code the lower-case "agent" would come last.
    EXPECT_EQ(names, QStringList({"agent", "Background Agent", "Browser", "Nested", "Outer"}));

    EXPECT_TRUE(audioApplicationsOf(PipeWireGraph{}, {1, {}}).empty());
}

TEST(AudioSourceRules, DescribesListingFailures)
{
    // The description is put together from the operation's name and the numeric code, so a new
    // operation needs no text of its own.
    EXPECT_EQ((AudioSourceServiceError{"一覧の取得", -111}).description(), "一覧の取得に失敗しました（PipeWire: -111）");
    EXPECT_EQ((AudioSourceServiceError{"一覧の読み込み", -110}).description(), "一覧の読み込みに失敗しました（PipeWire: -110）");
}

class AudioSourceServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so these tests never touch the daemon
        // of the user's desktop session.
        if (!test::usesPrivatePipeWire())
            GTEST_SKIP() << "needs the private PipeWire daemon of scripts/test";
    }

    // The device list as pw-dump tells it: (node name, description) of one direction, default first.
    static std::vector<std::pair<QString, QString>> devicesFromPwDump(AudioDirection direction)
    {
        // Output that cannot be parsed gives an empty array and so an empty list, which the caller
        // treats as a round to repeat.
        const QJsonArray objects = QJsonDocument::fromJson(test::runPipeWireTool("pw-dump", {})).array();
        QString defaultName;
        std::vector<std::pair<QString, QString>> devices;
        for (const auto &value : objects) {
            const QJsonObject object = value.toObject();
            // The default device is an entry of the metadata object named "default", not a
            // property of the node. That object may come before or after the nodes, so the name is
            // only used once the loop is done.
            if (object["type"].toString() == "PipeWire:Interface:Metadata"
                && object["props"].toObject()["metadata.name"].toString() == "default") {
                const QString key = direction == AudioDirection::Input ? "default.audio.source" : "default.audio.sink";
                for (const auto &entry : object["metadata"].toArray()) {
                    if (entry.toObject()["key"].toString() == key)
                        defaultName = entry.toObject()["value"].toObject()["name"].toString();
                }
            }
            if (object["type"].toString() != "PipeWire:Interface:Node")
                continue;
            const QJsonObject props = object["info"].toObject()["props"].toObject();
            const QString mediaClass = props["media.class"].toString();
            const bool wanted = direction == AudioDirection::Input
                                    ? (mediaClass == "Audio/Source" || mediaClass == "Audio/Source/Virtual" || mediaClass == "Audio/Duplex")
                                    : (mediaClass == "Audio/Sink" || mediaClass == "Audio/Duplex");
            // Description, then nickname, then node name: the order of fallbacks the service is
            // expected to follow.
            QString name = props["node.description"].toString();
            if (name.isEmpty())
                name = props["node.nick"].toString();
            if (name.isEmpty())
                name = props["node.name"].toString();
            if (wanted)
                devices.emplace_back(props["node.name"].toString(), name);
        }
        // The test nodes' names hold no digit runs, so a plain case-insensitive order will do.
        std::stable_sort(devices.begin(), devices.end(), [&](const auto &a, const auto &b) {
            // Only when exactly one of the two is the default does this decide; otherwise the
            // names are compared. The sort is stable, so equal names keep the order of the dump.
            if ((a.first == defaultName) != (b.first == defaultName))
                return a.first == defaultName;
            return a.second.compare(b.second, Qt::CaseInsensitive) < 0;
        });
        return devices;
    }
};

TEST_F(AudioSourceServiceTest, DeviceListsMatchPwDump)
{
    AudioSourceService service;
    for (AudioDirection direction : {AudioDirection::Input, AudioDirection::Output}) {
        // Other tests plug and unplug nodes meanwhile, and the service learns of each a moment
        // after pw-dump can: compare when pw-dump tells the same story before and after, until
        // the service tells it too.
        bool compared = false;
        std::vector<std::pair<QString, QString>> ours, theirs;
        const auto giveUp = std::chrono::steady_clock::now() + 30s;
        // Ends at the first round in which both lists agree, or after 30 seconds. A mismatch on
        // the way is no failure yet.
        while (!(compared && ours == theirs) && std::chrono::steady_clock::now() < giveUp) {
            const auto before = devicesFromPwDump(direction);
            const auto listed = direction == AudioDirection::Input ? service.inputDevices() : service.outputDevices();
            const auto after = devicesFromPwDump(direction);
            ASSERT_TRUE(listed.ok()) << listed.error().description().toStdString();
            if (before.empty() || before != after)
                continue; // pw-dump can come back empty when objects vanish while it reads
            compared = true;
            // Emptied in each compared round, since the loop below appends.
            ours.clear();
            for (const auto &device : listed.value())
                ours.emplace_back(device.uid, device.name);
            theirs = before;
            ASSERT_FALSE(listed.value().empty());
            EXPECT_TRUE(listed.value().front().isSystemDefault);
        }
        // Tells a graph that never held still long enough to compare from one that was compared
        // and differed.
        EXPECT_TRUE(compared);
        EXPECT_EQ(ours, theirs);
    }
}

TEST_F(AudioSourceServiceTest, TellsListenersAboutPluggedAndRemovedDevices)
{
    AudioSourceService service;
    // Atomic because the callback runs on the service's thread while the test reads these.
    std::atomic<int> calls{0};
    std::atomic<bool> onOwnThread{true};
    service.startMonitoring([&] {
        // Linux limits a thread name to 16 bytes with its terminator, so the buffer holds any name
        // in full.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        if (std::string(name) != "audio-sources")
            onOwnThread = false;
        ++calls;
    });

    // Held in an optional so that the node can be unplugged in the middle of the test by resetting
    // it.
    std::optional<test::VirtualNode> plugged;
    plugged.emplace("plug-test", "Audio/Source/Virtual", "MONO", "Plugged Mic");
    ASSERT_NE(plugged->id(), 0u);
    // Copied now because the node object is gone when the name is looked for again after the
    // removal.
    const QString nodeName = plugged->name();
    ASSERT_TRUE(waitUntil([&] { return calls > 0; }));
    bool listed = false;
    for (const auto &device : service.inputDevices().value()) {
        if (device.uid == nodeName) {
            EXPECT_EQ(device.name, "Plugged Mic");
            EXPECT_EQ(device.id, plugged->id());
            listed = true;
        }
    }
    EXPECT_TRUE(listed);

    // Read before the removal; read afterwards, it might already include the very call the test
    // waits for.
    const int callsBeforeRemoval = calls;
    plugged.reset(); // removes the node
    ASSERT_TRUE(waitUntil([&] { return calls > callsBeforeRemoval; }));
    for (const auto &device : service.inputDevices().value())
        EXPECT_NE(device.uid, nodeName);
    EXPECT_TRUE(onOwnThread);

    // After stopMonitoring, nothing more arrives.
    service.stopMonitoring();
    const int callsAfterStop = calls;
    test::VirtualNode another("plug-test", "Audio/Source/Virtual");
    ASSERT_NE(another.id(), 0u);
    PipeWireGraph graph;
    ASSERT_EQ(PipeWireCore::shared().snapshot(graph), 0);
    QThread::msleep(50); // for the new node's registry event, which a listener still registered would get
    EXPECT_EQ(calls, callsAfterStop);
}

TEST_F(AudioSourceServiceTest, ListsAStandInApplicationOnce)
{
    test::ToneFile tone(440, 30);
    ASSERT_TRUE(tone.ok());
    // Two streams of the same application (two players), and one that names only its binary. The
    // binary name is this test's own: other tests play into the shared daemon at the same time.
    const QString binary = "toneapp-" + QUuid::createUuid().toString(QUuid::Id128).left(10);
    test::TonePlayer first, second, unnamed;
    // Neither player sets an application id, so the binary name becomes the identifier and both
    // streams end up in one entry.
    ASSERT_TRUE(first.start(tone.path(), "test-sink", "application.name=ToneApp application.process.binary=" + binary));
    ASSERT_TRUE(second.start(tone.path(), "test-sink", "application.name=ToneApp application.process.binary=" + binary));
    ASSERT_TRUE(unnamed.start(tone.path(), "test-sink", "application.name=\"\" application.process.binary=org.example.quiet-player"));

    AudioSourceService service;
    // Cleared at the start of each poll, so that what is checked after the wait comes from one
    // single listing.
    std::optional<AudioApplication> toneApp, quiet;
    ASSERT_TRUE(waitUntil([&] {
        const auto listed = service.audioApplications();
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this
        // lambda returns a bool.
        EXPECT_TRUE(listed.ok());
        int toneEntries = 0;
        toneApp.reset();
        quiet.reset();
        for (const auto &app : listed.value()) {
            if (app.bundleID == binary) {
                ++toneEntries;
                toneApp = app;
            }
            if (app.bundleID == "org.example.quiet-player")
                quiet = app;
            // The test process talks to the daemon too and must not be listed as an application.
            EXPECT_NE(app.bundleID.toStdString(), program_invocation_short_name);
        }
        // None is fine while the players are still connecting; two would mean that the streams
        // were not gathered.
        EXPECT_LE(toneEntries, 1);
        return toneApp && toneApp->processObjectIDs.size() >= 2 && quiet;
    }));
    EXPECT_EQ(toneApp->name, "ToneApp");
    EXPECT_TRUE(std::is_sorted(toneApp->processObjectIDs.begin(), toneApp->processObjectIDs.end()));
    // The name was set to empty, so the last component of "org.example.quiet-player" takes its
    // place.
    EXPECT_EQ(quiet->name, "quiet-player");

    first.stop();
    second.stop();
    unnamed.stop();
    // A stopped player leaves the daemon with a delay, so its disappearance is waited for as well.
    ASSERT_TRUE(waitUntil([&] {
        for (const auto &app : service.audioApplications().value()) {
            if (app.bundleID == "org.example.quiet-player")
                return false;
        }
        return true;
    }));
}
