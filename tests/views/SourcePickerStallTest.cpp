// Opening the source and monitor pickers while the PipeWire daemon does not answer (stopped for
// a moment, as a daemon that hangs on a device is): the pickers open at once with the lists
// known so far, the window's event loop keeps running, and the lists read once the daemon
// answers again reach the pickers. Runs alone (the daemon is shared by every test).

#include "EventLoopStallDetector.h"
#include "PipeWireTestAudio.h"
#include "ViewsTestSupport.h"

#include "viewmodel/InputDefaults.h"
#include "views/mainwindow/DetailColumnView.h"
#include "views/mainwindow/MainContentView.h"
#include "views/mainwindow/MainWindow.h"
#include "views/session/InputChannelPane.h"
#include "views/session/InputSourcePickers.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace voxlane::test {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kFrozenFor(1500);

// The PipeWire daemon's process, from the credentials of its socket.
pid_t pipeWireDaemonProcess()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    QByteArray remote = qgetenv("PIPEWIRE_REMOTE");
    if (remote.isEmpty())
        remote = "pipewire-0";
    const QByteArray path = remote.startsWith('/') ? remote : runtime + '/' + remote;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::size_t(path.size()) >= sizeof(address.sun_path)) {
        close(fd);
        return 0;
    }
    memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    pid_t pid = 0;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0) {
        ucred credentials{};
        socklen_t length = sizeof(credentials);
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0)
            pid = credentials.pid;
    }
    close(fd);
    return pid;
}

// Stops the daemon now and lets it go on after `duration`, from a thread of its own (the test's
// thread may be the one held up); at the latest when the object goes.
class FrozenDaemon
{
public:
    FrozenDaemon(pid_t pid, std::chrono::milliseconds duration) : m_pid(pid)
    {
        if (kill(m_pid, SIGSTOP) != 0)
            return;
        m_frozen = true;
        m_thaw = std::thread([this, duration] {
            std::unique_lock lock(m_lock);
            m_wake.wait_for(lock, duration, [this] { return m_ending; });
            kill(m_pid, SIGCONT);
            m_thawed = true;
        });
    }
    ~FrozenDaemon()
    {
        if (!m_frozen)
            return;
        {
            std::lock_guard lock(m_lock);
            m_ending = true;
        }
        m_wake.notify_all();
        m_thaw.join();
    }
    bool frozen() const { return m_frozen; }
    bool thawed()
    {
        std::lock_guard lock(m_lock);
        return m_thawed;
    }

private:
    pid_t m_pid;
    bool m_frozen = false;
    std::mutex m_lock; // guards m_ending and m_thawed
    std::condition_variable m_wake;
    bool m_ending = false;
    bool m_thawed = false;
    std::thread m_thaw;
};

class SourcePickerStallTest : public ShellTest
{
protected:
    InputChannelPane &pane()
    {
        auto &content = *qobject_cast<MainContentView *>(m_shell->mainWindow()->content());
        return *qobject_cast<InputChannelPane *>(content.detailColumn()->slotContent(DetailSlot::inputChannelPane));
    }
};

TEST_F(SourcePickerStallTest, PickersOpenAtOnceWhileTheDaemonDoesNotAnswer)
{
    if (!usesPrivatePipeWire())
        GTEST_SKIP() << "needs the private PipeWire of scripts/test-services";
    const pid_t daemon = pipeWireDaemonProcess();
    ASSERT_GT(daemon, 0);
    startShell(true);
    showActive(*m_shell->mainWindow());
    VoxlaneSession session = makeStoredSession(QStringLiteral("会議"));
    session.inputs = defaultInputConfigurations();
    ASSERT_TRUE(openStore()->save(session).ok());
    m_viewModel->loadSessions();
    selectSessionAndWait(*m_viewModel, session.id);
    MainViewModel &model = *m_viewModel;
    InputChannelRow &microphone = *pane().rows()[0];
    EntryPicker &sources = *microphone.sourcePicker();
    EntryPicker &outputs = *microphone.monitorRow()->picker();
    // The lists known before: the private daemon's test source and sink.
    const auto lists = [](EntryPicker &picker, const QString &name) {
        const QStringList titles = picker.titles();
        return std::any_of(titles.cbegin(), titles.cend(), [&](const QString &title) { return title.startsWith(name); });
    };
    ASSERT_TRUE(waitUntilAdvancing([&] {
        return lists(sources, QStringLiteral("Test Source")) && lists(outputs, QStringLiteral("Test Sink"));
    }));
    const QStringList knownSources = sources.titles();
    const QStringList knownOutputs = outputs.titles();
    int answers = 0;
    QObject::connect(&model.sessionInputs(), &SessionInputs::sourcesChanged, [&] { ++answers; });

    EventLoopStallDetector stalls;
    stalls.start();
    {
        FrozenDaemon frozen(daemon, kFrozenFor);
        ASSERT_TRUE(frozen.frozen());
        // Both pickers open at once with what was known, while the daemon cannot answer.
        sources.showPopup();
        EXPECT_EQ(sources.titles(), knownSources);
        EXPECT_FALSE(frozen.thawed());
        sources.hidePopup();
        outputs.showPopup();
        EXPECT_EQ(outputs.titles(), knownOutputs);
        EXPECT_FALSE(frozen.thawed());
        // The answers come once the daemon goes on (three lists, then the outputs asked for
        // meanwhile); the open picker takes its list.
        ASSERT_TRUE(waitUntilAdvancing([&] { return frozen.thawed() && answers >= 4; }));
        EXPECT_TRUE(lists(outputs, QStringLiteral("Test Sink")));
        outputs.hidePopup();
    }
    stalls.stop();
    stalls.report("opening both pickers, PipeWire stopped for 1.5 s");
    EXPECT_LT(stalls.longestGap(), kStallBound);
    EXPECT_TRUE(lists(sources, QStringLiteral("Test Source")));
}

// A first launch (nothing stored) makes a default session that takes the microphone the daemon
// reports, also when the daemon answers only after the store has been read.
TEST_F(SourcePickerStallTest, TheFirstLaunchsSessionTakesTheMicrophoneOnceTheDaemonAnswers)
{
    if (!usesPrivatePipeWire())
        GTEST_SKIP() << "needs the private PipeWire of scripts/test-services";
    const pid_t daemon = pipeWireDaemonProcess();
    ASSERT_GT(daemon, 0);
    FrozenDaemon frozen(daemon, kFrozenFor);
    ASSERT_TRUE(frozen.frozen());
    startShell(true);
    ASSERT_TRUE(waitUntilAdvancing([&] { return frozen.thawed() && m_viewModel->activeSession().has_value(); }));
    EntryPicker &sources = *pane().rows()[0]->sourcePicker();
    ASSERT_TRUE(waitUntilAdvancing([&] { return !m_viewModel->sessionInputs().inputDevices().isEmpty(); }));
    EXPECT_TRUE(sources.currentTitle().startsWith(QStringLiteral("Test Source"))) << sources.currentTitle().toStdString();
    ASSERT_TRUE(m_viewModel->activeSession()->inputs.value(0).sourceID.has_value());
}

} // namespace
} // namespace voxlane::test
