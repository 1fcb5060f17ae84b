// The bridge's command pass over a real view model: command files written into the bridge folder,
// answers read back from "responses", sessions checked on disk. The account is the demo account
// of the backend stand-in; the audio source lists are set by the test (no discovery).

#include "ViewModelTestSupport.h"
#include "LiveRunPlacement.h"
#include "TestPaths.h"

#include "RecordBuilders.h"

#include "model/StoredJson.h"
#include "viewmodel/InputDefaults.h"
#include "viewmodel/MCPApplicationLookup.h"

#include <QJsonArray>

#include <sys/stat.h>

namespace voxlane::test {
namespace {

class MCPCommandsTest : public ViewModelTest
{
protected:
    // The bridge on, control as given; signed in unless told otherwise; no audio discovery.
    MainViewModel &launchBridge(bool allowControl, bool signedIn = true, qint64 balance = 3600000)
    {
        // The settings, the balance and the stored account must be in place before `launch`,
        // because the view model starts from them. Set later, they would leave the test with a
        // bridge or an account in its default state.
        QSettings settings;
        settings.setValue(QStringLiteral("mcp.enabled"), true);
        settings.setValue(QStringLiteral("mcp.allowControl"), allowControl);
        setBalance(balance);
        if (signedIn)
            storeSignedInAccount();
        MainViewModelServices services = makeServices();
        // Without the source service nothing replaces the microphone and application lists that
        // tests hand to `setSources`.
        services.sourceService.reset();
        MainViewModel &model = launch(std::move(services));
        EXPECT_TRUE(waitUntil([&] { return !model.account().isRestoringAuthentication(); }));
        // Signing in also starts a balance request. Commands that start recognition depend on the
        // balance, so a signed-in launch returns only when a value is known and no load is under
        // way. Signed out there is no balance to wait for.
        if (signedIn) {
            EXPECT_TRUE(waitUntil([&] { return model.usageBalance().creditBalance().has_value() && !model.usageBalance().isCreditBalanceLoading(); }));
        }
        return model;
    }

    // Writes one command file (named so that it sorts by `order`), as an MCP server does.
    QUuid write(MainViewModel &model, const QString &name, const QJsonObject &arguments = {}, int order = 0)
    {
        // The id is lower case inside the command but upper case in the file name, so a test that
        // finds its answer also shows that the bridge does not depend on the case of the id it
        // reads.
        const QUuid id = QUuid::createUuid();
        const QJsonObject command{
            {QStringLiteral("id"), formatStoredUuid(id).toLower()},
            {QStringLiteral("createdAt"), formatStoredDate(QDateTime::currentDateTimeUtc())},
            {QStringLiteral("token"), model.mcpBridge().service().token()},
            {QStringLiteral("name"), name},
            {QStringLiteral("arguments"), arguments},
        };
        // The order is padded to three digits: order 2 gives "002-<id>.json". Names sort as text,
        // so without the padding 10 would come before 2. Commands with the same order sort by
        // their random ids, so tests that care about the sequence must pass different numbers.
        QFile file(model.mcpBridge().service().commandsDirectory() + QStringLiteral("/%1-%2.json").arg(order, 3, 10, QLatin1Char('0')).arg(formatStoredUuid(id)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // `file` is flushed and closed when it goes out of scope at the return, so the command is
        // complete on disk before the caller can start a pass.
        file.write(QJsonDocument(command).toJson());
        return id;
    }

    // Only builds the path, so it also serves to check that an answer has not been written. The
    // name uses the upper-case id, whatever case the command carried.
    QString responsePath(MainViewModel &model, const QUuid &id) const
    {
        return model.mcpBridge().service().responsesDirectory() + u'/' + formatStoredUuid(id) + QStringLiteral(".json");
    }

    // Waits for the answer file and parses it. If none appears, the expectation fails but the test
    // goes on with an empty object, for which `succeeded` is false and `message` is empty. A
    // refusal is therefore checked by its text too, not by `succeeded` alone.
    QJsonObject response(MainViewModel &model, const QUuid &id)
    {
        const QString path = responsePath(model, id);
        EXPECT_TRUE(waitUntil([&] { return QFile::exists(path); })) << "no answer to " << formatStoredUuid(id).toStdString();
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    // Runs one command through a pass of the bridge; returns its answer.
    QJsonObject run(MainViewModel &model, const QString &name, const QJsonObject &arguments = {})
    {
        // One pass is enough even for a command that is finished later: waiting for the answer
        // lets the remaining work run. Use `write` directly when something must be checked between
        // the pass and the answer.
        const QUuid id = write(model, name, arguments);
        model.mcpBridge().processPendingCommands();
        return response(model, id);
    }

    static QString message(const QJsonObject &answer) { return answer.value(QStringLiteral("message")).toString(); }
    // A missing or non-boolean "success" reads as false, so a malformed answer cannot pass for a
    // success.
    static bool succeeded(const QJsonObject &answer) { return answer.value(QStringLiteral("success")).toBool(); }

    static AudioApplication application(const QString &bundleID, const QString &name)
    {
        // The number is the same for every application made here. The tests tell applications
        // apart by identifier and name only.
        return {bundleID, name, {42}};
    }
    static AudioDevice device(const QString &uid, bool isDefault)
    {
        // The name is derived from the uid, so "usb" becomes "usb mic". It differs from the label
        // a meeting session gives its microphone input, which lets a test tell the two apart.
        return {7, uid, uid + QStringLiteral(" mic"), isDefault};
    }
};

// These are the full texts a client receives and they are compared character by character, so a
// change of wording in the application has to be made here as well.
const QString kSignIn = QStringLiteral("Voxlaneへログインしてください。");
const QString kNotAllowed = QStringLiteral("MCPからのアプリ操作は許可されていません。");
const QString kNotFound = QStringLiteral("セッションが見つかりません。");
const QString kLiveNotFound = QStringLiteral("ライブセッションが見つかりません。");
const QString kNotReady = QStringLiteral("ライブセッションまたは入力の準備ができていません。");
// Only the end of a sentence: the bridge puts the requested application name in front, as in
// "Slack" followed by this text.
const QString kAppMissing = QStringLiteral("が見つかりません。アプリを起動して音声を再生してから、もう一度実行してください。");

// Sends a read, a control command and an unknown name while control is allowed. All get the
// sign-in text, which shows that the account is checked before the command name is looked at.
TEST_F(MCPCommandsTest, SignedOutEveryCommandIsAskedToSignIn)
{
    MainViewModel &model = launchBridge(true, false);
    ASSERT_FALSE(model.account().isAuthenticated());
    const QUuid a = write(model, QStringLiteral("get_session"), {{QStringLiteral("sessionID"), formatStoredUuid(uuid(1))}}, 1);
    const QUuid b = write(model, QStringLiteral("create_live_session"), {}, 2);
    const QUuid c = write(model, QStringLiteral("no_such_command"), {}, 3);
    model.mcpBridge().processPendingCommands();
    for (const QUuid &id : {a, b, c}) {
        const QJsonObject answer = response(model, id);
        EXPECT_FALSE(succeeded(answer));
        EXPECT_EQ(message(answer), kSignIn);
        EXPECT_EQ(answer.value(QStringLiteral("id")).toString(), formatStoredUuid(id)) << "upper case, as the file name";
    }
    EXPECT_TRUE(model.sessionSummaries().isEmpty());
}

// Follows one stored session through the bridge, first with control off, then with control on, and
// last with an unsaved edit. The steps build on each other: the session opened in the second part
// is the one edited in the third.
TEST_F(MCPCommandsTest, ControlGateAndReadingStoredSessions)
{
    MainViewModel &model = launchBridge(false);
    ASSERT_TRUE(model.account().isAuthenticated());
    VoxlaneSession stored = makeStoredSession(QStringLiteral("保存済み"));
    stored.transcripts = {utterance(5, QStringLiteral("保存された発話"), 0, 900, m_clock.now())};
    ASSERT_TRUE(openStore()->save(stored).ok());
    // Saved through the other account's store, so the file does exist. The refusal below comes
    // from the ownership of the session and not from a missing file.
    VoxlaneSession foreign = makeStoredSession(QStringLiteral("他人"), QStringLiteral("someone-else"));
    ASSERT_TRUE(openStore(QStringLiteral("someone-else"))->save(foreign).ok());
    VoxlaneSession removed = makeStoredSession(QStringLiteral("削除済み"));
    ASSERT_TRUE(openStore()->save(removed).ok());
    ASSERT_TRUE(openStore()->deleteSession(removed.id).ok());
    VoxlaneSession archived = makeStoredSession(QStringLiteral("保管済み"));
    ASSERT_TRUE(openStore()->save(archived).ok());
    ASSERT_TRUE(openStore()->setArchived(archived.id, true).ok());
    // The sessions were saved through separate stores, behind the view model's back, so its list
    // has to be read again before commands can rely on it.
    reloadSessionListAndWait(model);

    // get_session reads the stored file, with control off too.
    const QJsonObject found = run(model, QStringLiteral("get_session"), {{QStringLiteral("sessionID"), formatStoredUuid(stored.id).toLower()}});
    EXPECT_TRUE(succeeded(found));
    EXPECT_EQ(message(found), QStringLiteral("ok"));
    const QJsonObject session = found.value(QStringLiteral("session")).toObject();
    EXPECT_EQ(session.value(QStringLiteral("title")).toString(), QStringLiteral("保存済み"));
    EXPECT_EQ(session.value(QStringLiteral("sessionType")).toString(), QStringLiteral("live"));
    EXPECT_EQ(session.value(QStringLiteral("transcripts"))[0][QStringLiteral("text")].toString(), QStringLiteral("保存された発話"));
    EXPECT_TRUE(run(model, QStringLiteral("get_session"), {{QStringLiteral("sessionID"), formatStoredUuid(archived.id)}})
                    .value(QStringLiteral("success")).toBool())
        << "an archived session is still read from its file";

    struct Case {
        const char *name;
        QString command;
        QJsonObject arguments;
        QString message;
    };
    // Another account's session and a deleted one get the same text, so a client cannot learn from
    // the answer which of the two it met. The unknown name "dance" gets the control text: with
    // control off, that gate comes before the check for supported names, and `get_session` is let
    // through it.
    const Case refused[] = {
        {"another account's session", QStringLiteral("get_session"), {{QStringLiteral("sessionID"), formatStoredUuid(foreign.id)}}, kNotFound},
        {"a deleted session", QStringLiteral("get_session"), {{QStringLiteral("sessionID"), formatStoredUuid(removed.id)}}, kNotFound},
        {"no sessionID", QStringLiteral("get_session"), {}, kNotFound},
        {"control off", QStringLiteral("open_session"), {{QStringLiteral("sessionID"), formatStoredUuid(stored.id)}}, kNotAllowed},
        {"control off, unknown name", QStringLiteral("dance"), {}, kNotAllowed},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.name);
        const QJsonObject answer = run(model, c.command, c.arguments);
        EXPECT_FALSE(succeeded(answer));
        EXPECT_EQ(message(answer), c.message);
        // A refused read must carry no session object at all, not even an empty one.
        EXPECT_FALSE(answer.contains(QStringLiteral("session")));
    }
    EXPECT_NE(model.selectedSessionID(), stored.id) << "nothing opened while control is off";

    // Switched on in the running bridge. The next command already sees the new setting, with no
    // relaunch.
    model.mcpBridge().setAllowsControl(true);
    EXPECT_EQ(message(run(model, QStringLiteral("Get_Session"))), QStringLiteral("未対応の操作です。")) << "names are compared exactly";
    // A malformed id and a well-formed id that cannot be opened are different failures with
    // different texts: the first is an argument error, the second appears only when opening is
    // tried.
    EXPECT_EQ(message(run(model, QStringLiteral("open_session"), {{QStringLiteral("sessionID"), QStringLiteral("not-a-uuid")}})),
              QStringLiteral("sessionIDが必要です。"));
    EXPECT_EQ(message(run(model, QStringLiteral("open_session"), {{QStringLiteral("sessionID"), formatStoredUuid(foreign.id)}})),
              QStringLiteral("セッションを開けませんでした。"));
    EXPECT_TRUE(succeeded(run(model, QStringLiteral("open_session"), {{QStringLiteral("sessionID"), formatStoredUuid(stored.id)}})));
    EXPECT_EQ(model.selectedSessionID(), stored.id);
    // The snapshot follows the control command.
    ASSERT_TRUE(waitUntil([&] {
        // The snapshot is written separately from the answer, so a successful answer does not mean
        // that the file is up to date yet. Poll it instead of reading it once.
        return readSnapshot().value(QStringLiteral("activeSessionID")).toString() == formatStoredUuid(stored.id);
    }));

    // Opened again while an edit of it waits in the edit writer: the edit is written first, off
    // the GUI thread, and the command (and the one behind it) answered after that.
    ASSERT_FALSE(model.transcripts().isEmpty());
    model.editTranscriptText({{model.transcripts().first().id, QStringLiteral("書き直した発話")}});
    // Makes sure the edit is still unwritten. If the writer had already finished, reopening would
    // have nothing to wait for and the check after the pass would prove nothing.
    ASSERT_TRUE(model.transcriptPersistenceWriter().isSavingSession(stored.id));
    const QUuid reopen = write(model, QStringLiteral("open_session"), {{QStringLiteral("sessionID"), formatStoredUuid(stored.id)}}, 1);
    const QUuid reread = write(model, QStringLiteral("get_session"), {{QStringLiteral("sessionID"), formatStoredUuid(stored.id)}}, 2);
    model.mcpBridge().processPendingCommands();
    // No events are processed between the pass and this line, so the pass itself must have put the
    // command off. `response` below then lets the writer finish.
    EXPECT_FALSE(QFile::exists(responsePath(model, reopen))) << "answered once the writer is done";
    EXPECT_TRUE(succeeded(response(model, reopen)));
    EXPECT_TRUE(succeeded(response(model, reread)));
    EXPECT_EQ(model.selectedSessionID(), stored.id);
    // Reopening loads the session from its file. Had it been read before the edit was written, the
    // old text would be back here.
    EXPECT_EQ(model.transcripts().first().displayText(), QStringLiteral("書き直した発話"));
    // Read through a separate store, so this checks the file and not what the view model holds in
    // memory.
    const auto reopened = openStore()->loadSession(stored.id);
    ASSERT_TRUE(reopened.ok());
    EXPECT_EQ(reopened.value().transcripts.first().displayText(), QStringLiteral("書き直した発話"));
}

// A session read for get_session holds no command back: the commands after it are answered while
// it is read, and its answer comes after theirs.
TEST_F(MCPCommandsTest, ASessionReadHoldsNoCommandBack)
{
    MainViewModel &model = launchBridge(true);
    // A long session makes the read take time, which gives the plain command the chance to
    // overtake it. Utterance i runs from i * 1000 to i * 1000 + 900, so the third covers 2000 to
    // 2900 and none overlap.
    VoxlaneSession stored = makeStoredSession(QStringLiteral("長い会議"));
    for (quint32 i = 0; i < 2000; ++i)
        stored.transcripts.append(utterance(i + 5, QStringLiteral("保存された発話"), i * 1000, i * 1000 + 900, m_clock.now()));
    ASSERT_TRUE(openStore()->save(stored).ok());
    QList<QUuid> answered;
    // Connected before the pass so that no answer is missed. The list records the order in which
    // answers were written, which the files alone do not show.
    QObject::connect(&model.mcpBridge().service(), &MCPBridgeService::responseWritten, &model,
                     [&](const QUuid &id) { answered.append(id); });

    const QUuid read = write(model, QStringLiteral("get_session"), {{QStringLiteral("sessionID"), formatStoredUuid(stored.id)}}, 1);
    const QUuid plain = write(model, QStringLiteral("stop_recognition"), {}, 2);
    model.mcpBridge().processPendingCommands();
    const QJsonObject session = response(model, read);
    EXPECT_TRUE(succeeded(session));
    EXPECT_EQ(session.value(QStringLiteral("session")).toObject().value(QStringLiteral("transcripts")).toArray().size(), 2000);
    EXPECT_EQ(message(response(model, plain)), QStringLiteral("音声認識中ではありません。"));
    // An answer file can be visible before its signal has been delivered here, so finding both
    // files is not enough. Wait for both signals before comparing the order.
    ASSERT_TRUE(waitUntil([&] { return answered.size() == 2; }));
    // The read has order 1 and is taken up first, yet its id comes second in the list. File order
    // decides when a command starts, not when a slow read is answered.
    EXPECT_EQ(answered, (QList<QUuid>{plain, read})) << "the plain command did not wait for the read";

}

// Covers two kinds of creation: `create_live_session` makes and saves a session at once, while
// `request_media_session` only opens the form and reports success before any session exists.
TEST_F(MCPCommandsTest, CreatingLiveSessionsAndOpeningTheMediaSheet)
{
    MainViewModel &model = launchBridge(true);
    // Taken before the command, because the new session has to start with the inputs configured at
    // that moment.
    const QList<InputConfiguration> inputsBefore = model.sessionInputs().inputs();

    // The title is taken verbatim, blanks included.
    EXPECT_TRUE(succeeded(run(model, QStringLiteral("create_live_session"), {{QStringLiteral("title"), QStringLiteral("  ")}})));
    ASSERT_TRUE(model.activeSession().has_value());
    // A copy, since the active session is replaced by the next create command further down.
    const VoxlaneSession created = *model.activeSession();
    EXPECT_EQ(created.title, QStringLiteral("  "));
    EXPECT_EQ(created.sessionType, VoxlaneSessionType::live);
    EXPECT_EQ(created.state, VoxlaneSessionState::ready);
    EXPECT_EQ(created.ownerAccountID, QStringLiteral("user-demo"));
    EXPECT_EQ(created.inputs, inputsBefore);
    EXPECT_TRUE(sessionFileExists(created.id));
    EXPECT_TRUE(std::any_of(model.sessionSummaries().cbegin(), model.sessionSummaries().cend(),
                            [&](const SessionSummary &s) { return s.id == created.id; }));

    // Without a title: the date title.
    EXPECT_TRUE(succeeded(run(model, QStringLiteral("create_live_session"))));
    // The expected title is computed from the test clock, the same time source the view model
    // uses, so the comparison does not depend on the real time.
    EXPECT_EQ(model.activeSession()->title, sessionTitleDateText(m_clock.now()));

    // The media sheet opens with the title given; the user picks the file.
    EXPECT_TRUE(succeeded(run(model, QStringLiteral("request_media_session"), {{QStringLiteral("title"), QStringLiteral("会議録画")}})));
    EXPECT_TRUE(model.newSessionForm().isPresented());
    EXPECT_EQ(model.newSessionForm().type(), VoxlaneSessionType::media);
    EXPECT_EQ(model.newSessionForm().name(), QStringLiteral("会議録画"));
    // A client can suggest a name but cannot choose a file: the form opens with the file still
    // unset.
    EXPECT_FALSE(model.newSessionForm().mediaFileURL().has_value());
}

// Keeps the view model in a state where sessions may not be modified and sends three commands that
// would create one. The form and the session list must stay as they were.
TEST_F(MCPCommandsTest, CommandsThatCannotModifySessionsChangeNothing)
{
    MainViewModel &model = launchBridge(true);
    // An account request running (a password reset the backend answers late): sessions may not
    // be modified.
    model.newSessionForm().setPresented(false);
    // A recognisable name, so that a refused media request which had still touched the form would
    // show up below.
    model.newSessionForm().setName(QStringLiteral("そのまま"));
    const int sessionsBefore = model.sessionSummaries().size();
    // The delay keeps the request unanswered while the commands are processed, and "times" limits
    // the scripted reply to a single request. An immediate reply could end the blocked state
    // before the pass.
    backend().script({{QStringLiteral("method"), QStringLiteral("POST")},
                      {QStringLiteral("path"), QStringLiteral("/auth/password-reset")},
                      {QStringLiteral("status"), 200},
                      {QStringLiteral("json"), QJsonObject{{QStringLiteral("message"), QStringLiteral("sent")}}},
                      {QStringLiteral("delaySeconds"), 2},
                      {QStringLiteral("times"), 1}});
    model.account().setAccountEmailInput(QStringLiteral("demo@example.com"));
    model.account().requestPasswordReset();
    ASSERT_TRUE(model.account().isAccountRequestRunning());
    ASSERT_FALSE(model.canModifySessions());

    const QUuid media = write(model, QStringLiteral("request_media_session"), {{QStringLiteral("title"), QStringLiteral("新")}}, 1);
    const QUuid live = write(model, QStringLiteral("create_live_session"), {}, 2);
    // No application called "x" is available, yet the answer below is about the blocked state. So
    // that check comes before the application lookup.
    const QUuid meeting = write(model, QStringLiteral("start_meeting_transcription"), {{QStringLiteral("applicationName"), QStringLiteral("x")}}, 3);
    model.mcpBridge().processPendingCommands();
    EXPECT_EQ(message(response(model, media)), QStringLiteral("音声認識中または未保存結果があるため作成できません。"));
    EXPECT_FALSE(model.newSessionForm().isPresented());
    EXPECT_EQ(model.newSessionForm().name(), QStringLiteral("そのまま"));
    // The form still has the live type. A media request that had gone through would have switched
    // it to media.
    EXPECT_EQ(model.newSessionForm().type(), VoxlaneSessionType::live);
    EXPECT_EQ(message(response(model, live)), QStringLiteral("音声認識中または未保存結果があるため作成できません。"));
    EXPECT_EQ(message(response(model, meeting)),
              QStringLiteral("音声認識中または未保存結果があるため、新しい会議を開始できません。"));
    EXPECT_EQ(model.sessionSummaries().size(), sessionsBefore);
    // Lets the delayed reply arrive while the view model and the backend are still there, so that
    // no request is left running into the teardown.
    EXPECT_TRUE(waitUntil([&] { return !model.account().isAccountRequestRunning(); }));
}

// Goes from sessions that cannot be started, through a real start that is stopped, to runs placed
// by hand. Each part needs the previous run to be gone, hence the waits between them.
TEST_F(MCPCommandsTest, StartingAndStoppingLiveRecognition)
{
    MainViewModel &model = launchBridge(true);
    model.sessionInputs().setSources({device(QStringLiteral("mic-1"), true)}, {});
    // Normalizing an empty list yields the default inputs. The first one is taken and tied to the
    // device announced above, which makes it a usable input.
    InputConfiguration microphone = normalizedInputConfigurations({})[0];
    microphone.sourceID = QStringLiteral("mic-1");

    // The four sessions differ in one respect each: one has a usable input, one has no source, one
    // is a media session, and one has the same usable input but is archived.
    VoxlaneSession ready = makeStoredSession(QStringLiteral("準備済み"));
    ready.inputs = {microphone};
    VoxlaneSession noSource = makeStoredSession(QStringLiteral("入力なし"));
    VoxlaneSession media = makeStoredSession(QStringLiteral("ファイル"), QStringLiteral("user-demo"), VoxlaneSessionType::media);
    VoxlaneSession archived = makeStoredSession(QStringLiteral("保管"));
    archived.inputs = {microphone};
    for (const VoxlaneSession &session : {ready, noSource, media, archived})
        ASSERT_TRUE(openStore()->save(session).ok());
    ASSERT_TRUE(openStore()->setArchived(archived.id, true).ok());
    reloadSessionListAndWait(model);

    auto start = [&](const QString &sessionID) {
        return run(model, QStringLiteral("start_live_recognition"), {{QStringLiteral("sessionID"), sessionID}});
    };
    // A malformed id, an unknown id and an archived session give the same text. Starting looks the
    // session up in the current list, unlike `get_session`, which also reads archived files.
    EXPECT_EQ(message(start(QStringLiteral("not-a-uuid"))), kLiveNotFound);
    EXPECT_EQ(message(start(formatStoredUuid(uuid(77)))), kLiveNotFound);
    EXPECT_EQ(message(start(formatStoredUuid(archived.id))), kLiveNotFound) << "archived sessions are not listed";
    EXPECT_EQ(message(start(formatStoredUuid(media.id))), kNotReady);
    // A refused start is not without effect: the selection has already moved. Clients and later
    // steps must not expect the earlier session to be selected still.
    EXPECT_EQ(model.selectedSessionID(), media.id) << "the session is opened before it is refused";
    EXPECT_EQ(message(start(formatStoredUuid(noSource.id))), kNotReady);
    EXPECT_EQ(model.selectedSessionID(), noSource.id);
    const QJsonObject started = start(formatStoredUuid(ready.id));
    EXPECT_TRUE(succeeded(started)) << message(started).toStdString();
    EXPECT_EQ(model.selectedSessionID(), ready.id);
    // The start goes on by itself; a stop through the bridge cancels it.
    EXPECT_TRUE(model.isRecognizing());
    EXPECT_TRUE(succeeded(run(model, QStringLiteral("stop_recognition"))));
    // Both conditions are needed: the state must no longer say recognizing, and the run must be
    // gone from the registry. Otherwise the next stop command could still meet the old run.
    ASSERT_TRUE(waitUntil([&] { return !model.isRecognizing() && !model.liveRecognition().run(ready.id); }))
        << model.statusLine().text().toStdString();

    // Stopping: nothing runs, then a run of the active live session.
    EXPECT_EQ(message(run(model, QStringLiteral("stop_recognition"))), QStringLiteral("音声認識中ではありません。"));
    // A run made by hand, without audio or a connection. Its utterance exists only in the run's
    // own copy of the session, so finding it on disk later proves that stopping saved the run's
    // result.
    auto context = std::make_shared<LiveRecognitionContext>();
    context->sessionID = ready.id;
    context->runID = QUuid::createUuid();
    context->startedAt = m_clock.now();
    context->session = *model.activeSession();
    context->session.transcripts = {utterance(9, QStringLiteral("止める前の発話"), 0, 800, m_clock.now())};
    ASSERT_TRUE(model.liveRecognition().registerRun(context));
    ASSERT_TRUE(model.isRecognizing());
    EXPECT_TRUE(succeeded(run(model, QStringLiteral("stop_recognition"))));
    // The stop runs on: the run goes once its session is saved.
    ASSERT_TRUE(waitUntil([&] { return !model.liveRecognition().run(ready.id); }));
    EXPECT_FALSE(model.isRecognizing());
    // Safe to read now, because the run is removed only after its session has been saved.
    const auto onDisk = openStore()->loadSession(ready.id);
    ASSERT_TRUE(onDisk.ok());
    ASSERT_EQ(onDisk.value().transcripts.size(), 1);
    EXPECT_EQ(onDisk.value().transcripts[0].text, QStringLiteral("止める前の発話"));

    // A file recognition of the active media session is stopped only in the window.
    selectSessionAndWait(model, media.id);
    auto fileRun = std::make_shared<LiveRecognitionContext>();
    fileRun->sessionID = media.id;
    fileRun->session = *model.activeSession();
    placeLiveRun(model, *fileRun);
    ASSERT_TRUE(model.isRecognizing());
    // Here the refusal has to leave the run alone as well, which the check after it confirms: an
    // error text alone would not show that recognition went on.
    EXPECT_EQ(message(run(model, QStringLiteral("stop_recognition"))),
              QStringLiteral("ファイル認識の停止は、消費時間を確認するためVoxlaneの画面から操作してください。"));
    EXPECT_TRUE(model.isRecognizing());
}

// Checks how a meeting picks its two inputs from the lists set here: the application by the
// requested name, the microphone by the default flag or else by position.
TEST_F(MCPCommandsTest, MeetingTranscriptionFindsTheApplicationAndTheMicrophone)
{
    MainViewModel &model = launchBridge(true);
    // The order is deliberate for the checks below. The first application only contains "zoom" in
    // its name, while the second has it as its whole identifier. Neither device is the default, so
    // the choice falls to the first, "usb".
    model.sessionInputs().setSources({device(QStringLiteral("usb"), false), device(QStringLiteral("headset"), false)},
                                     {application(QStringLiteral("org.example.Player"), QStringLiteral("ZOOM Player")),
                                      application(QStringLiteral("zoom"), QStringLiteral("Conference"))});
    const int sessionsBefore = model.sessionSummaries().size();
    auto meeting = [&](const QJsonObject &arguments) {
        return run(model, QStringLiteral("start_meeting_transcription"), arguments);
    };

    // With no name given, the text uses a general word for the application. The next call shows
    // that blanks around a name are removed before it is searched and quoted.
    EXPECT_EQ(message(meeting({})), QStringLiteral("指定アプリ") + kAppMissing);
    EXPECT_EQ(message(meeting({{QStringLiteral("applicationName"), QStringLiteral(" Slack ")}})), QStringLiteral("Slack") + kAppMissing);
    EXPECT_EQ(model.sessionSummaries().size(), sessionsBefore);

    // The exact identifier of the second application wins over the first's name that contains it;
    // blank title → the date title; no default microphone → the first.
    const QJsonObject answer = meeting({{QStringLiteral("applicationName"), QStringLiteral("ＺＯＯＭ")},
                                        {QStringLiteral("title"), QStringLiteral(" \n ")}});
    ASSERT_TRUE(succeeded(answer)) << message(answer).toStdString();
    const QString title = sessionTitleDateText(m_clock.now());
    // The answer names the application that was found, "Conference", and not the full-width text
    // that was searched for, so a client can see which one was picked.
    EXPECT_EQ(message(answer), QStringLiteral("「%1」を作成し、Conferenceとマイクで音声認識を開始しています。").arg(title));
    const VoxlaneSession session = *model.activeSession();
    EXPECT_EQ(session.title, title);
    // The order of the inputs is fixed: the application comes first and the microphone second. The
    // checks below go by index.
    ASSERT_EQ(session.inputs.size(), 2);
    EXPECT_EQ(session.inputs[0].kind, InputKind::application);
    EXPECT_EQ(session.inputs[0].sourceID, QStringLiteral("zoom"));
    EXPECT_EQ(session.inputs[0].label, QStringLiteral("Conference"));
    EXPECT_EQ(session.inputs[1].kind, InputKind::device);
    EXPECT_EQ(session.inputs[1].sourceID, QStringLiteral("usb"));
    EXPECT_EQ(session.inputs[1].label, QStringLiteral("マイク"));
    const auto onDisk = openStore()->loadSession(session.id);
    ASSERT_TRUE(onDisk.ok());
    // The chosen inputs must be in the saved file too, not only in the active session, or they
    // would be lost on the next load.
    EXPECT_EQ(onDisk.value().inputs, session.inputs);

    // No microphone at all.
    model.sessionInputs().setSources({}, {application(QStringLiteral("zoom"), QStringLiteral("Conference"))});
    // The application is found this time, so the text is about the missing microphone. Both must
    // be present before a meeting can start.
    EXPECT_EQ(message(meeting({{QStringLiteral("applicationName"), QStringLiteral("zoom")}})),
              QStringLiteral("利用できるマイクが見つかりません。"));
}

// The balance is zero while the application and a default microphone are available, so the missing
// usage time is the only thing that can stop the meeting.
TEST_F(MCPCommandsTest, MeetingWithoutUsageTimeLeavesNoSessionBehind)
{
    MainViewModel &model = launchBridge(true, true, 0);
    model.sessionInputs().setSources({device(QStringLiteral("mic"), true)},
                                     {application(QStringLiteral("zoom"), QStringLiteral("Zoom"))});
    const QList<SessionSummary> before = openStore()->listSummaries();
    const QJsonObject answer =
        run(model, QStringLiteral("start_meeting_transcription"), {{QStringLiteral("applicationName"), QStringLiteral("zoom")}});
    EXPECT_FALSE(succeeded(answer));
    EXPECT_EQ(message(answer), QStringLiteral("音声認識時間が足りません。設定から時間をチャージしてください。"));
    // Counts the sessions in the store before and after. It does not matter whether the session
    // was never made or was made and removed again, as long as none remains.
    EXPECT_EQ(openStore()->listSummaries().size(), before.size());
}

// Calls the lookup directly, without the bridge. Query, names and identifiers are compared in a
// folded form: "ＴＥＡＭＳ" and "teams" are equal, and so are "Café Radio" and "cafe radio".
TEST_F(MCPCommandsTest, ApplicationLookupFoldsCaseWidthAndDiacritics)
{
    const QList<AudioApplication> applications{
        application(QStringLiteral("com.example.cafe"), QStringLiteral("Café Radio")),
        application(QStringLiteral("org.example.TEAMS"), QStringLiteral("ＴＥＡＭＳ")),
        application(QStringLiteral("player"), QStringLiteral("Teams Player"))};
    // Turns a missing result into the text "none", so that a hit and a miss can be compared in the
    // same way.
    auto found = [&](const QString &query) {
        const auto application = findAudioApplicationForMCP(applications, query);
        return application ? application->bundleID : QStringLiteral("none");
    };
    EXPECT_EQ(found(QStringLiteral("teams")), QStringLiteral("org.example.TEAMS")) << "full-width upper-case name";
    EXPECT_EQ(found(QStringLiteral("cafe radio")), QStringLiteral("com.example.cafe"));
    EXPECT_EQ(found(QStringLiteral("PLAYER")), QStringLiteral("player")) << "exact identifier";
    EXPECT_EQ(found(QStringLiteral("radio")), QStringLiteral("com.example.cafe")) << "contained";
    // "example" occurs in the identifiers of the first two applications and in none of the names.
    // So identifiers are searched for parts as well, and the list order settles a tie.
    EXPECT_EQ(found(QStringLiteral("example")), QStringLiteral("com.example.cafe")) << "first containing";
    EXPECT_EQ(found(QStringLiteral("")), QStringLiteral("none"));
    EXPECT_EQ(found(QStringLiteral("zoom")), QStringLiteral("none"));
}

// Covers the bridge over several passes: the command order within one pass, the rewriting of the
// snapshot as time goes by, and what stops once the bridge is switched off.
TEST_F(MCPCommandsTest, PassesAnswerInNameOrderAndKeepTheHeartbeat)
{
    MainViewModel &model = launchBridge(true);
    ASSERT_TRUE(waitUntil([&] { return readSnapshot().value(QStringLiteral("isAuthenticated")).toBool(); }));
    // Two commands in one pass: the later one sees the earlier one's session.
    const QUuid second = write(model, QStringLiteral("create_live_session"), {{QStringLiteral("title"), QStringLiteral("二番目")}}, 2);
    // Written after the other command but with the lower number. It still has to run first,
    // because the file name decides and not the time of writing.
    const QUuid first = write(model, QStringLiteral("create_live_session"), {{QStringLiteral("title"), QStringLiteral("一番目")}}, 1);
    model.mcpBridge().processPendingCommands();
    EXPECT_TRUE(succeeded(response(model, first)));
    EXPECT_TRUE(succeeded(response(model, second)));
    // Each create command makes its session the active one, so the title left at the end belongs
    // to the command that ran last.
    EXPECT_EQ(model.activeSession()->title, QStringLiteral("二番目"));
    ASSERT_TRUE(waitUntil([&] {
        return readSnapshot().value(QStringLiteral("activeSession")).toObject().value(QStringLiteral("title")).toString()
            == QStringLiteral("二番目");
    }));
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(responsePath(model, first)).constData(), &status), 0);
    // The mask leaves only the permission bits, and 0600 lets the owner alone read and write.
    // Answers can hold whole transcripts, so other users of the machine must not be able to open
    // them.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // The heartbeat: nothing new within 5 s, a fresh "updatedAt" after.
    // Snapshot writes still queued behind the one just read must land before the file goes, so
    // the removal goes through the bridge's writer queue, behind them.
    runEventsFor(std::chrono::milliseconds(100));
    // Set by the signal once the queued removal has been carried out. The connection is made
    // before the request, so the signal cannot be missed, and it ends after one delivery.
    bool cleared = false;
    QObject::connect(&model.mcpBridge().service(), &MCPBridgeService::snapshotCleared, &model, [&] { cleared = true; },
                     Qt::SingleShotConnection);
    model.mcpBridge().service().clearSnapshot();
    ASSERT_TRUE(waitUntil([&] { return cleared; }));
    // From here on the file's existence is the evidence: if it is back, the bridge has written a
    // new snapshot.
    ASSERT_FALSE(QFile::exists(snapshotPath()));
    // Moves the test clock without real waiting. 4900 ms is just short of the 5 s limit, and the
    // further 200 ms below make 5100 ms, just past it.
    m_clock.shiftDate(std::chrono::milliseconds(4900));
    model.mcpBridge().processPendingCommands();
    // An absence cannot be waited for, so events run for a short while to give an unwanted write
    // the time to show up.
    runEventsFor(std::chrono::milliseconds(100)); // for an answer to the command before its time
    EXPECT_FALSE(QFile::exists(snapshotPath()));
    m_clock.shiftDate(std::chrono::milliseconds(200));
    model.mcpBridge().processPendingCommands();
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(snapshotPath()); }));

    // Switched off: command files stay untouched and the snapshot goes.
    model.mcpBridge().setEnabled(false);
    const QUuid waiting = write(model, QStringLiteral("create_live_session"));
    model.mcpBridge().processPendingCommands();
    runEventsFor(std::chrono::milliseconds(100)); // for an answer to the command that waits
    EXPECT_FALSE(QFile::exists(responsePath(model, waiting)));
    // Command files are removed once they are handled, so the single file left is the one written
    // after the bridge was switched off.
    EXPECT_EQ(QDir(model.mcpBridge().service().commandsDirectory()).entryList(QDir::Files).size(), 1);
    ASSERT_TRUE(waitUntil([&] { return !QFile::exists(snapshotPath()); }));
}

} // namespace
} // namespace voxlane::test

namespace voxlane::test {
namespace {

// tools/mcp-bridge-client stands in for the MCP server: it writes command files and reads the
// answers and the snapshot exactly as the bridge folder's protocol says.
class MCPBridgeClientScriptTest : public MCPCommandsTest
{
protected:
    // `exitCode` starts at -1, which none of the tests expect. `answer` stays empty when the
    // output is not a JSON object, while `output` keeps the raw text for failure messages.
    struct Outcome {
        int exitCode = -1;
        QJsonObject answer;
        QString output;
    };

    // Runs the client script to its end while the bridge keeps working in this process. A blocking
    // wait would not do: the script waits for an answer that only a pass here can produce.
    Outcome runScript(const QStringList &arguments)
    {
        QProcess process;
        // The arguments go to the process as a list and not through a shell, so Japanese text and
        // blanks need no quoting.
        process.start(QStringLiteral("python3"),
                      QStringList{sourcePath(QStringLiteral("tools/mcp-bridge-client/mcp_bridge_client.py"))} + arguments);
        EXPECT_TRUE(process.waitForStarted());
        // The view model's passes (every 0.5 s on its clock) run while the script waits for its answer.
        EXPECT_TRUE(waitUntil(
            [&] {
                // A pass is made on every check, because the test cannot know when the script has
                // put its command file in place.
                if (m_viewModel)
                    m_viewModel->mcpBridge().processPendingCommands();
                return process.state() == QProcess::NotRunning;
            },
            std::chrono::seconds(30)));
        Outcome outcome;
        outcome.exitCode = process.exitCode();
        // Only standard output is read. Anything the script prints to its error channel is neither
        // parsed nor shown in the failure messages.
        outcome.output = QString::fromUtf8(process.readAllStandardOutput());
        outcome.answer = QJsonDocument::fromJson(outcome.output.toUtf8()).object();
        return outcome;
    }
};

// The script's exit code tells the outcomes apart: 0 for a successful answer, 1 for an answer that
// reports an error, and 2 when no answer came in time.
TEST_F(MCPBridgeClientScriptTest, AFreshCommandIsAnsweredAnOldOneRefusedAndABadOneLeavesNoTrace)
{
    MainViewModel &model = launchBridge(true);
    const QString commands = model.mcpBridge().service().commandsDirectory();

    const Outcome created = runScript({QStringLiteral("send"), QStringLiteral("create_live_session"),
                                       QStringLiteral("--arg"), QStringLiteral("title=台本から")});
    EXPECT_EQ(created.exitCode, 0) << created.output.toStdString();
    EXPECT_EQ(created.answer.value(QStringLiteral("message")).toString(), QStringLiteral("ok"));
    ASSERT_TRUE(model.activeSession().has_value());
    EXPECT_EQ(model.activeSession()->title, QStringLiteral("台本から"));
    const QString sessionID = formatStoredUuid(model.activeSession()->id);

    const Outcome read = runScript({QStringLiteral("send"), QStringLiteral("get_session"), QStringLiteral("--arg"),
                                    QStringLiteral("sessionID=") + sessionID.toLower()});
    EXPECT_EQ(read.exitCode, 0) << read.output.toStdString();
    EXPECT_EQ(read.answer.value(QStringLiteral("session"))[QStringLiteral("title")].toString(), QStringLiteral("台本から"));

    // The next script run reads the snapshot only once, so the file must already show the new
    // session before it starts.
    ASSERT_TRUE(waitUntil([&] { return readSnapshot().value(QStringLiteral("activeSessionID")).toString() == sessionID; }));
    const Outcome snapshot = runScript({QStringLiteral("snapshot")});
    EXPECT_EQ(snapshot.exitCode, 0);
    EXPECT_EQ(snapshot.answer.value(QStringLiteral("activeSession"))[QStringLiteral("title")].toString(), QStringLiteral("台本から"));

    // A command too old to carry out: an error answer, nothing done.
    const Outcome old = runScript({QStringLiteral("send"), QStringLiteral("create_live_session"), QStringLiteral("--timeout"),
                                   QStringLiteral("5"), QStringLiteral("--age"), QStringLiteral("20")});
    EXPECT_EQ(old.exitCode, 1) << old.output.toStdString();
    EXPECT_FALSE(old.answer.value(QStringLiteral("success")).toBool());
    // Only the word for the expiry is checked, which leaves the rest of the sentence free to
    // change.
    EXPECT_TRUE(old.answer.value(QStringLiteral("message")).toString().contains(QStringLiteral("有効期限")));
    EXPECT_TRUE(QDir(commands).isEmpty());

    // Rejected commands: no answer, and the file is gone.
    const QStringList rejected[] = {
        {QStringLiteral("--token"), QStringLiteral("guessed")},
        {QStringLiteral("--no-arguments")},
    };
    for (const QStringList &options : rejected) {
        SCOPED_TRACE(options.join(u' ').toStdString());
        // No answer will come, so the script always waits out its timeout. Half a second keeps
        // these cases short.
        const Outcome outcome = runScript(QStringList{QStringLiteral("send"), QStringLiteral("create_live_session"),
                                                      QStringLiteral("--timeout"), QStringLiteral("0.5")}
                                          + options);
        EXPECT_EQ(outcome.exitCode, 2) << outcome.output.toStdString();
        // The bridge has to remove a rejected file as well, or it would meet the same file again
        // in every later pass.
        EXPECT_TRUE(QDir(commands).isEmpty());
    }
    EXPECT_TRUE(QDir(model.mcpBridge().service().responsesDirectory()).isEmpty()) << "the script removed the answers it read";
    // The first command's session is still the active one, so neither the old command nor the
    // rejected ones created another.
    EXPECT_EQ(model.activeSession()->title, QStringLiteral("台本から"));
}

// The MCP server shipped in the integration files, spoken to as an MCP client does (one JSON-RPC
// message per line), driving the view model through the bridge folder.
TEST_F(MCPBridgeClientScriptTest, TheShippedServerOffersTheCommandsAsTools)
{
    MainViewModel &model = launchBridge(true);
    QProcess server;
    server.start(QStringLiteral("python3"), {sourcePath(QStringLiteral("integrations/server/voxlane_mcp_server.py"))});
    ASSERT_TRUE(server.waitForStarted());
    // Five requests with ids and one notification without. By the JSON-RPC rules the notification
    // gets no reply, so five replies are expected for six lines.
    const QByteArray requests =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{}}})" "\n"
        R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n"
        R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})" "\n"
        R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"create_live_session","arguments":{"title":"AIから"}}})" "\n"
        R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"open_session","arguments":{"sessionID":"nope"}}})" "\n"
        R"({"jsonrpc":"2.0","id":5,"method":"no/such"})" "\n";
    server.write(requests);
    // The end of input is the server's sign to finish once it has answered. Without it the process
    // would keep waiting for more lines and the loop below would run into its time limit.
    server.closeWriteChannel();
    // The view model's passes run while the server waits for its answers.
    ASSERT_TRUE(waitUntil(
        [&] {
            model.mcpBridge().processPendingCommands();
            return server.state() == QProcess::NotRunning;
        },
        std::chrono::seconds(30)));
    // Replies are kept by id, so the checks do not depend on the order in which they arrive.
    QMap<int, QJsonObject> replies;
    for (const QByteArray &line : server.readAllStandardOutput().split('\n')) {
        const QJsonObject reply = QJsonDocument::fromJson(line).object();
        // The text after the last line break parses to an empty object and is skipped. A reply
        // without an id would be stored under 0 and make the key comparison fail.
        if (!reply.isEmpty())
            replies.insert(reply.value(QStringLiteral("id")).toInt(), reply);
    }
    ASSERT_EQ(replies.keys(), (QList<int>{1, 2, 3, 4, 5})) << "no answer to the notification";
    EXPECT_EQ(replies[1][QStringLiteral("result")][QStringLiteral("serverInfo")][QStringLiteral("name")].toString(), QStringLiteral("voxlane"));
    QStringList tools;
    for (const QJsonValue tool : replies[2][QStringLiteral("result")][QStringLiteral("tools")].toArray())
        tools.append(tool[QStringLiteral("name")].toString());
    // The names are compared as a list, so a tool that is added, removed or moved has to be
    // changed here too.
    EXPECT_EQ(tools, (QStringList{"get_status", "get_session", "open_session", "create_live_session", "start_live_recognition",
                                  "start_meeting_transcription", "stop_recognition", "request_media_session"}));
    const QJsonValue created = replies[3][QStringLiteral("result")];
    // The default is true here and false in the refused case below, so a reply without the
    // "isError" field fails both checks.
    EXPECT_FALSE(created[QStringLiteral("isError")].toBool(true));
    EXPECT_EQ(created[QStringLiteral("content")][0][QStringLiteral("text")].toString(), QStringLiteral("ok"));
    EXPECT_EQ(model.activeSession()->title, QStringLiteral("AIから"));
    // A command the bridge refuses is still a valid reply: it comes back as a tool result marked
    // as an error, carrying the bridge's own text for the client to read.
    const QJsonValue refused = replies[4][QStringLiteral("result")];
    EXPECT_TRUE(refused[QStringLiteral("isError")].toBool());
    EXPECT_EQ(refused[QStringLiteral("content")][0][QStringLiteral("text")].toString(), QStringLiteral("sessionIDが必要です。"));
    // An unknown method is a protocol error and not a tool result. -32601 is the JSON-RPC code for
    // "method not found".
    EXPECT_EQ(replies[5][QStringLiteral("error")][QStringLiteral("code")].toInt(), -32601);
}

} // namespace
} // namespace voxlane::test
