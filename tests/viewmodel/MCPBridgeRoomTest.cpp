// The MCP bridge's side of the window as an object of its own: the gates every command passes,
// a command that waits holding back the ones after it, and what a session written for a command
// comes to when the account changed meanwhile or the commands behind it grew too old. Driven
// through its public interface with a recording workspace in place of the view model, a bridge
// folder and a store in a temporary folder, an account of the test's and no backend.

#include "EventLoopWait.h"
#include "ManualClock.h"
#include "TestRoomWorkspaces.h"
#include "TestUsageAccount.h"

#include "backend/BackendBaseURL.h"
#include "backend/CreditCompletionJournal.h"
#include "backend/CreditService.h"
#include "model/SessionStore.h"
#include "model/StoredJson.h"
#include "model/TranscriptChangeLog.h"
#include "model/TranscriptPersistenceWriter.h"
#include "viewmodel/MCPBridge.h"
#include "viewmodel/MCPBridgeService.h"
#include "viewmodel/MCPBridgeWorkspace.h"
#include "viewmodel/UsageAccount.h"
#include "viewmodel/UsageBalance.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace voxlane::test {
namespace mcp_bridge_room_test {

// Records what the room asks of the window; the operations that wait keep their continuation
// for the test to call.
class RecordingWorkspace final : public MCPBridgeWorkspace
{
public:
    // The writer keeps working on the store and clock passed in, so the fixture declares both
    // ahead of this workspace.
    RecordingWorkspace(SessionStore &store, const Clock &clock) : writer(store, clock) {}

    MCPAppSnapshot windowSnapshot(bool) const override { return {}; }
    const TranscriptChangeLog &transcriptChanges() const override { return changes; }
    bool isRestoringAccount() const override { return restoring; }
    const std::optional<VoxlaneSession> &shownSession() const override { return shown; }
    std::optional<QUuid> chosenSessionID() const override { return chosen; }
    bool isListedSession(const QUuid &sessionID) const override { return listed.contains(sessionID); }
    bool maySessionsChange() const override { return true; }
    // The continuation runs inside the call, so choosing a session is not a wait here. The choice
    // is set first, so that the continuation already finds it.
    void chooseSession(const QUuid &sessionID, std::function<void()> opened) override
    {
        calls.append(QStringLiteral("choose"));
        chosen = sessionID;
        opened();
    }
    // Nothing reaches the store here. The title goes into the log and the continuation is kept, so
    // the test decides when the save ends and with which two statuses. A second save before the
    // first is finished would replace its continuation.
    void saveAndRememberSession(
        const VoxlaneSession &session,
        std::function<void(const SessionStoreStatus &, const SessionStoreStatus &)> done) override
    {
        calls.append(QStringLiteral("save ") + session.title);
        waitingSave = std::move(done);
    }
    // Sets the shown and the chosen session together, so that shownSession() and chosenSessionID()
    // agree afterwards. The status is ignored.
    void showRememberedSession(const VoxlaneSession &session, const SessionStoreStatus &) override
    {
        calls.append(QStringLiteral("show ") + session.title);
        shown = session;
        chosen = session.id;
    }
    void reloadSessionList() override { calls.append(QStringLiteral("reload")); }
    // Answering true stands for a sheet that opened, which lets request_media_session succeed.
    bool presentNewMediaSessionSheet(const std::optional<QString> &) override
    {
        calls.append(QStringLiteral("sheet"));
        return true;
    }
    bool isRecognitionRunning() const override { return false; }
    bool mayRecognitionStart() const override { return true; }
    void startShownRecognition() override { calls.append(QStringLiteral("start")); }
    void stopShownRecognition() override { calls.append(QStringLiteral("stop")); }
    const QList<InputConfiguration> &shownInputs() const override { return inputs; }
    const QList<AudioDevice> &inputDevices() const override { return devices; }
    const QList<AudioApplication> &applications() const override { return applicationList; }
    // The lists stay as the test set them; calling the kept continuation only says that reading is
    // over. With the application list left empty, a command that names an application finds none.
    void readAudioSources(std::function<void()> then) override
    {
        calls.append(QStringLiteral("read sources"));
        waitingSources = std::move(then);
    }
    void showStatus(const QString &, ApplicationStatusKind) override {}
    TranscriptPersistenceWriter &storeOwner() override { return writer; }

    TranscriptPersistenceWriter writer;
    TranscriptChangeLog changes;
    bool restoring = false;
    std::optional<VoxlaneSession> shown;
    std::optional<QUuid> chosen;
    QSet<QUuid> listed;
    QList<InputConfiguration> inputs;
    QList<AudioDevice> devices;
    QList<AudioApplication> applicationList;
    // One entry for each logged request, in the order made. Tests compare the whole list, so an
    // extra, missing or reordered request fails them; the plain getters and showStatus leave no
    // entry.
    QStringList calls;
    // Empty until a save is asked for. Tests take it out with std::exchange before calling it, so
    // that a wait begun by the continuation itself is kept and the old one cannot run twice.
    std::function<void(const SessionStoreStatus &, const SessionStoreStatus &)> waitingSave;
    std::function<void()> waitingSources;
};

// The bridge on with control allowed, as kept in settings of the test's own.
QCoreApplication &applicationWithBridgeSettings(const QString &configFolder)
{
    QCoreApplication &application = coreApplication();
    QCoreApplication::setOrganizationName(QStringLiteral("Voxlane"));
    // Must come before the QSettings below is constructed, because setPath does not affect objects
    // that already exist. It also keeps clear() away from the settings of the user running the
    // tests.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, configFolder);
    QSettings settings;
    settings.clear();
    settings.setValue(QStringLiteral("mcp.enabled"), true);
    settings.setValue(QStringLiteral("mcp.allowControl"), true);
    // Returned so that the fixture can run this as the initializer of a member, ahead of the
    // members declared after it.
    return application;
}

class MCPBridgeRoomTest : public ::testing::Test
{
protected:
    MCPBridgeRoomTest()
    {
        // Googletest's fatal assertions cannot be used in a constructor, so an unusable folder is
        // recorded as a failure and the test still goes on.
        EXPECT_TRUE(bridgeService.isUsable());
        QObject::connect(&bridgeService, &MCPBridgeService::responseWritten, [this](const QUuid &id) {
            answered.append(id);
        });
    }

    // Writes one command file (named so that it sorts by `order`), as an MCP server does.
    QUuid write(const QString &name, const QJsonObject &arguments = {}, int order = 0)
    {
        // Returned to the caller, who finds the answer by it: the id names the response file and
        // comes with responseWritten.
        const QUuid id = QUuid::createUuid();
        // The creation time comes from the test's clock, so shifting that clock is enough to make
        // a command old. The id is written in lower case, while answer() looks for the file under
        // the form formatStoredUuid gives.
        const QJsonObject command{
            {QStringLiteral("id"), formatStoredUuid(id).toLower()},
            {QStringLiteral("createdAt"), formatStoredDate(clock.now())},
            {QStringLiteral("token"), bridgeService.token()},
            {QStringLiteral("name"), name},
            {QStringLiteral("arguments"), arguments},
        };
        // Padded to three digits so that names sort as the numbers do: order 2 gives "002-…" and
        // order 10 gives "010-…", where "10-…" would sort before "2-…". The id keeps two commands
        // of the same order apart.
        QFile file(bridgeService.commandsDirectory()
                   + QStringLiteral("/%1-%2.json").arg(order, 3, 10, QLatin1Char('0')).arg(formatStoredUuid(id)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(command).toJson());
        return id;
    }

    // The answer to a command once written (empty while there is none).
    QJsonObject answer(const QUuid &id) const
    {
        QFile file(bridgeService.responsesDirectory() + u'/' + formatStoredUuid(id) + QStringLiteral(".json"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }
    // Without an answer file this is an empty string and succeeded() is false, just as for a
    // refusal. Tests therefore wait for the answers first and check the text as well as the flag.
    QString message(const QUuid &id) const { return answer(id).value(QStringLiteral("message")).toString(); }
    bool succeeded(const QUuid &id) const { return answer(id).value(QStringLiteral("success")).toBool(); }

    // Lets the bridge's thread write what it was handed.
    bool waitForAnswers(qsizetype count)
    {
        // Returns once at least this many have come; the comparison of the whole list afterwards
        // shows an unexpected one that has arrived by then.
        return waitUntil([&] { return answered.size() >= count; });
    }

    // Counts what no pass has taken yet, since a command's file leaves the folder when the bridge
    // reads it.
    qsizetype waitingCommandFiles() const
    {
        return QDir(bridgeService.commandsDirectory()).entryList(QDir::Files).size();
    }

    // Members are built in this order and destroyed in reverse. The folder comes first because the
    // paths below start from it, and it is removed only after everything that uses it is gone.
    QTemporaryDir folder;
    // Placed before the network manager, which needs an application object, and before the room,
    // since no test here switches the bridge on by itself.
    QCoreApplication &application = applicationWithBridgeSettings(folder.path() + QStringLiteral("/config"));
    ManualClock clock;
    SessionStore store{folder.path() + QStringLiteral("/sessions"), std::nullopt, false, clock};
    QNetworkAccessManager network;
    CreditCompletionJournal journal{folder.path() + QStringLiteral("/completions.json"), clock};
    CreditService credit{apiBaseURL(), network, journal, clock};
    TestUsageAccount account;
    TestUsageBalanceWorkspace balanceWindow;
    UsageBalance balance{credit, clock, account, balanceWindow};
    MCPBridgeService bridgeService{folder.path() + QStringLiteral("/MCP"), &clock};
    RecordingWorkspace workspace{store, clock};
    // Holds on to the services and the workspace above, so it is built after them and destroyed
    // before them.
    MCPBridge room{MCPBridge::Services{bridgeService, store, clock, account, balance}, workspace};
    QList<QUuid> answered; // in the order the bridge wrote them
};

// The texts a refused command is answered with, in order: sign in first, control from MCP is not
// allowed, nothing can be created during recognition or with unsaved results, and the command has
// expired. They are compared whole, so a change of wording in the application has to be made here
// too.
const QString kSignIn = QStringLiteral("Voxlaneへログインしてください。");
const QString kNotAllowed = QStringLiteral("MCPからのアプリ操作は許可されていません。");
const QString kCannotCreate = QStringLiteral("音声認識中または未保存結果があるため作成できません。");
const QString kExpired = QStringLiteral("コマンドの有効期限が切れています。もう一度実行してください。");

TEST_F(MCPBridgeRoomTest, NoCommandReachesTheWindowWithoutASettledAccountOrWithoutControl)
{
    struct Gate {
        const char *name;
        std::optional<QString> accountID;
        bool restoring;
        bool allowsControl;
        QString refusal;
    };
    // Each row closes one gate and leaves the others open. The second has an account id already,
    // which shows that a restore under way is enough to refuse, with the same text as being signed
    // out.
    const QList<Gate> gates = {
        {"signed out", std::nullopt, false, true, kSignIn},
        {"a sign-in restore under way", QStringLiteral("user-demo"), true, true, kSignIn},
        {"control not allowed", QStringLiteral("user-demo"), false, false, kNotAllowed},
    };
    // A session the window does list, so that the refusal of the commands naming it can only come
    // from the gate.
    const QUuid listedID = QUuid::createUuid();
    workspace.listed.insert(listedID);
    const QJsonObject listed{{QStringLiteral("sessionID"), formatStoredUuid(listedID)}};
    for (const Gate &gate : gates) {
        SCOPED_TRACE(gate.name);
        account.accountID = gate.accountID;
        workspace.restoring = gate.restoring;
        room.setAllowsControl(gate.allowsControl);
        workspace.calls.clear();
        answered.clear();
        // The elements of a braced list are evaluated from left to right, so the ids stand in the
        // same order as the file names and can be compared with the answers directly.
        const QList<QUuid> ids = {
            write(QStringLiteral("open_session"), listed, 1),
            write(QStringLiteral("start_live_recognition"), listed, 2),
            write(QStringLiteral("create_live_session"), {}, 3),
            write(QStringLiteral("start_meeting_transcription"), {}, 4),
            write(QStringLiteral("request_media_session"), {}, 5),
            write(QStringLiteral("stop_recognition"), {}, 6),
        };
        room.processPendingCommands();
        ASSERT_TRUE(waitForAnswers(ids.size()));
        EXPECT_EQ(answered, ids) << "each answered at once, in name order";
        for (const QUuid &id : ids) {
            EXPECT_FALSE(succeeded(id));
            EXPECT_EQ(message(id), gate.refusal);
        }
        // The refusals come from the room itself: not even a harmless request such as reading the
        // sources was made.
        EXPECT_TRUE(workspace.calls.isEmpty()) << workspace.calls.join(u',').toStdString();
    }
}

TEST_F(MCPBridgeRoomTest, ACommandThatWaitsHoldsBackTheOnesAfterItAndLaterPassesUntilItIsAnswered)
{
    // No application is in the workspace's list, so "Meet" will not be found once the sources are
    // read.
    const QUuid meeting = write(QStringLiteral("start_meeting_transcription"),
                                {{QStringLiteral("applicationName"), QStringLiteral("Meet")}}, 1);
    const QUuid stop = write(QStringLiteral("stop_recognition"), {}, 2);
    room.processPendingCommands();
    ASSERT_TRUE(workspace.waitingSources) << "the meeting waits for the source lists";

    // Passes while it waits take no command file: the next command stays where it was written.
    const QUuid later = write(QStringLiteral("request_media_session"), {}, 3);
    room.processPendingCommands();
    room.processPendingCommands();
    // Gives an answer written too early the chance to arrive, so that the check for none means
    // something.
    processPendingEvents();
    EXPECT_TRUE(answered.isEmpty());
    // Only the third command is left: the first pass had taken both the meeting and the stop, and
    // the stop waits inside the room.
    EXPECT_EQ(waitingCommandFiles(), 1);
    EXPECT_EQ(workspace.calls, QStringList{QStringLiteral("read sources")});

    // The lists come without the application: the meeting is refused, then the one held back runs.
    std::exchange(workspace.waitingSources, {})();
    ASSERT_TRUE(waitForAnswers(2));
    EXPECT_EQ(answered, (QList<QUuid>{meeting, stop}));
    EXPECT_EQ(message(meeting),
              QStringLiteral("Meetが見つかりません。アプリを起動して音声を再生してから、もう一度実行してください。"));
    // The stop did run, after the meeting's answer, and was refused because the workspace reports
    // no recognition running. That is why "stop" is missing from the calls below.
    EXPECT_EQ(message(stop), QStringLiteral("音声認識中ではありません。"));

    // The next pass takes the command that waited in its folder.
    room.processPendingCommands();
    ASSERT_TRUE(waitForAnswers(3));
    EXPECT_EQ(answered.last(), later);
    EXPECT_TRUE(succeeded(later));
    EXPECT_EQ(workspace.calls, (QStringList{QStringLiteral("read sources"), QStringLiteral("sheet")}));
}

TEST_F(MCPBridgeRoomTest, ASessionWrittenForACommandIsShownOnlyForTheAccountThatAskedAndOldCommandsBehindItAreNotCarriedOut)
{
    struct Case {
        const char *name;
        std::optional<QString> accountWhenSaved;
        bool shown;
    };
    const QList<Case> cases = {
        {"the same account", QStringLiteral("user-demo"), true},
        {"signed out meanwhile", std::nullopt, false},
        {"another account meanwhile", QStringLiteral("user-other"), false},
    };
    // Listed, so that the start command behind the save is not turned down for naming an unknown
    // session.
    const QUuid listedID = QUuid::createUuid();
    workspace.listed.insert(listedID);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Set again for each case, because the case before may have left another account or none.
        account.accountID = QStringLiteral("user-demo");
        workspace.calls.clear();
        workspace.shown.reset();
        answered.clear();
        const QUuid create = write(QStringLiteral("create_live_session"), {{QStringLiteral("title"), QStringLiteral("会議")}}, 1);
        const QUuid start = write(QStringLiteral("start_live_recognition"),
                                  {{QStringLiteral("sessionID"), formatStoredUuid(listedID)}}, 2);
        room.processPendingCommands();
        ASSERT_TRUE(workspace.waitingSave);
        // The start command was taken in the same pass but has asked nothing of the window yet.
        EXPECT_EQ(workspace.calls, QStringList{QStringLiteral("save 会議")});

        // The save takes longer than a command may wait.
        clock.shiftDate(std::chrono::milliseconds(MCPBridgeService::commandAcceptanceMilliseconds + 1000));
        // Has to change before the continuation runs, as that is when the room compares the
        // account with the one that asked.
        account.accountID = c.accountWhenSaved;
        // Both statuses report success, so a refusal of the create can only come from the changed
        // account.
        std::exchange(workspace.waitingSave, {})(storeSuccess(), storeSuccess());
        ASSERT_TRUE(waitForAnswers(2));
        EXPECT_EQ(answered, (QList<QUuid>{create, start}));
        EXPECT_EQ(succeeded(create), c.shown);
        if (c.shown) {
            EXPECT_EQ(workspace.calls, (QStringList{QStringLiteral("save 会議"), QStringLiteral("show 会議")}));
            ASSERT_TRUE(workspace.shown.has_value());
            EXPECT_EQ(workspace.shown->ownerAccountID, QStringLiteral("user-demo"));
        } else {
            EXPECT_EQ(message(create), kCannotCreate);
            EXPECT_EQ(workspace.calls, (QStringList{QStringLiteral("save 会議"), QStringLiteral("reload")}))
                << "stored, not shown: the list is read again";
        }
        // Held back past its time: answered as too old, the session never chosen nor started.
        EXPECT_FALSE(succeeded(start));
        // The same text in all three cases, even when signed out: age is what refuses it, not the
        // missing account.
        EXPECT_EQ(message(start), kExpired);
    }
}

} // namespace mcp_bridge_room_test
} // namespace voxlane::test
