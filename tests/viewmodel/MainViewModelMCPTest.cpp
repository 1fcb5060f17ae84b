/*
 * Launches a view model against prepared settings and stored sessions, then compares its state
 * with what it shares through a JSON snapshot file and keeps in QSettings. Settings and sessions
 * are written before the launch wherever the launch itself has to pick them up. Changes to the
 * status line or the bridge schedule a snapshot that is written later, so the tests poll the file
 * instead of reading it once. The waveform tests go the other way: a strip is put in the settings,
 * restored at launch and loaded again from the settings.
 */
#include "ViewModelTestSupport.h"

#include "model/StoredJson.h"
#include "viewmodel/LiveWaveformHistoryStore.h"
#include "viewmodel/MCPSnapshotPublisher.h"

#include <QJsonArray>

#include <cmath>

namespace voxlane::test {
namespace {

using MCPSnapshotTest = ViewModelTest;

TEST_F(MCPSnapshotTest, PublishesTheSnapshotAndRepublishesOnStatusChanges)
{
    {
        // The settings object is destroyed at the end of this block, which writes both switches
        // out before the view model is launched.
        QSettings settings;
        settings.setValue(QStringLiteral("mcp.enabled"), true);
        settings.setValue(QStringLiteral("mcp.allowControl"), true);
    }
    storeSignedInAccount();
    MainViewModel &model = launch();
    EXPECT_TRUE(model.mcpBridge().isEnabled());

    // During the sign-in restore nothing of the account is shared.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(snapshotPath()); }));
    // The restore may already be over when the file appears, so these checks apply only while it
    // is still running.
    if (model.account().isRestoringAuthentication()) {
        const QJsonObject early = readSnapshot();
        // The default of true makes a missing key fail here as well: the snapshot has to say false
        // itself.
        EXPECT_EQ(early.value(QStringLiteral("isAuthenticated")).toBool(true), false);
        EXPECT_EQ(early.value(QStringLiteral("allowsMCPControl")).toBool(true), false);
        EXPECT_TRUE(early.value(QStringLiteral("sessions")).toArray().isEmpty());
        // A missing key would be undefined, which isNull() does not accept, so the key must be
        // present with an explicit null.
        EXPECT_TRUE(early.value(QStringLiteral("activeSession")).isNull());
    }
    // The restore ends once the backend has answered; the account's session may still be opened
    // then (the restore reads it again when none was shown yet), and the snapshot follows it.
    ASSERT_TRUE(waitUntil([&] {
        return !model.account().isRestoringAuthentication() && !model.launchOpening().isOpeningFirstSession()
            && model.activeSession().has_value();
    }));
    const QString activeID = formatStoredUuid(*model.selectedSessionID());
    // The file trails the view model, and the recognition status may still change. It is therefore
    // compared with the current text on each poll, not with a text remembered from before.
    ASSERT_TRUE(waitUntil([&] {
        const QJsonObject published = readSnapshot();
        return published.value(QStringLiteral("isAuthenticated")).toBool()
            && published.value(QStringLiteral("activeSessionID")).toString() == activeID
            && published.value(QStringLiteral("recognitionStatus")).toString() == model.recognitionStatusText();
    }));

    // Read once, so that the checks below all look at the same document.
    const QJsonObject snapshot = readSnapshot();
    EXPECT_EQ(snapshot.value(QStringLiteral("schemaVersion")).toInt(), 2);
    EXPECT_EQ(snapshot.value(QStringLiteral("allowsMCPControl")).toBool(), true);
    EXPECT_EQ(snapshot.value(QStringLiteral("activeSessionID")).toString(), activeID);
    EXPECT_EQ(snapshot.value(QStringLiteral("recognitionStatus")).toString(), model.recognitionStatusText());
    EXPECT_EQ(snapshot.value(QStringLiteral("transcriptCursor")).toInt(), 0);
    EXPECT_FALSE(snapshot.value(QStringLiteral("isRecognizing")).toBool());
    const QJsonArray sessions = snapshot.value(QStringLiteral("sessions")).toArray();
    ASSERT_EQ(sessions.size(), 1);
    EXPECT_EQ(sessions[0][QStringLiteral("title")].toString(), QStringLiteral("デフォルト"));
    EXPECT_EQ(sessions[0][QStringLiteral("sessionType")].toString(), QStringLiteral("live"));
    EXPECT_EQ(sessions[0][QStringLiteral("transcriptCount")].toInt(), 0);
    const QJsonObject active = snapshot.value(QStringLiteral("activeSession")).toObject();
    EXPECT_EQ(active.value(QStringLiteral("id")).toString(), activeID);
    EXPECT_EQ(active.value(QStringLiteral("state")).toString(), QStringLiteral("ready"));
    EXPECT_TRUE(active.value(QStringLiteral("transcripts")).isArray());
    EXPECT_TRUE(snapshot.contains(QStringLiteral("creditBalanceStatus")));

    // A new status is in the next snapshot.
    model.statusLine().set(QStringLiteral("外部から確認中\nです"), ApplicationStatusKind::processing);
    // The line break in the status is published as a space, so the text stays on one line:
    // "外部から確認中\nです" becomes "外部から確認中 です".
    ASSERT_TRUE(waitUntil([&] {
        return readSnapshot().value(QStringLiteral("appStatus")).toString() == QStringLiteral("外部から確認中 です");
    }));

    // Control switched off: the bridge keeps running and says so.
    model.mcpBridge().setAllowsControl(false);
    // With true as the default, a document without the key counts as still allowing control and
    // the wait goes on.
    ASSERT_TRUE(waitUntil([&] { return !readSnapshot().value(QStringLiteral("allowsMCPControl")).toBool(true); }));
    // The switch is also saved, not just changed in the running bridge.
    EXPECT_FALSE(QSettings().value(QStringLiteral("mcp.allowControl")).toBool());

    // Switched off: the snapshot disappears and status changes no longer write one.
    model.mcpBridge().setEnabled(false);
    // This status is set within the call itself; the removal of the file is waited for separately.
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("ローカルMCP連携を無効にしました"));
    ASSERT_TRUE(waitUntil([&] { return !QFile::exists(snapshotPath()); }));
    model.statusLine().set(QStringLiteral("もう公開しない"), ApplicationStatusKind::result);
    runEventsFor(std::chrono::milliseconds(100)); // for a snapshot the status change would write
    EXPECT_FALSE(QFile::exists(snapshotPath()));

    // Switched on: published at once, with the status that says so.
    model.mcpBridge().setEnabled(true);
    ASSERT_TRUE(waitUntil([&] {
        return readSnapshot().value(QStringLiteral("appStatus")).toString() == QStringLiteral("ローカルMCP連携を有効にしました");
    }));
}

TEST_F(MCPSnapshotTest, ChangesOfOneTurnArePublishedOnceWithTheirLastValues)
{
    QSettings().setValue(QStringLiteral("mcp.enabled"), true);
    QSettings().setValue(QStringLiteral("mcp.allowControl"), true);
    storeSignedInAccount();
    MainViewModel &model = launchAndRestore();
    // Waits for the signed-in snapshot first, so the publications of the restore are not mixed up
    // with those counted below.
    ASSERT_TRUE(waitUntil([&] { return readSnapshot().value(QStringLiteral("isAuthenticated")).toBool(); }));
    // The view model's publisher, its child.
    const MCPSnapshotPublisher *publisher = model.findChild<MCPSnapshotPublisher *>();
    ASSERT_NE(publisher, nullptr);
    // With nothing scheduled at the start, the schedule seen after the changes can only come from
    // them.
    ASSERT_TRUE(waitUntil([&] { return !publisher->isScheduled(); }));

    // Three changes in one turn: nothing is written while the turn runs, one snapshot after it.
    const quint64 before = publisher->publicationCount();
    model.statusLine().set(QStringLiteral("一つ目"), ApplicationStatusKind::processing);
    model.mcpBridge().setAllowsControl(false);
    model.statusLine().set(QStringLiteral("二つ目"), ApplicationStatusKind::result);
    EXPECT_TRUE(publisher->isScheduled());
    EXPECT_EQ(publisher->publicationCount(), before);
    // Handling the pending events runs the one scheduled publication: the count goes from n to n +
    // 1, although three changes were made.
    QCoreApplication::processEvents();
    EXPECT_EQ(publisher->publicationCount(), before + 1);
    // The count has already risen, but the file is still polled for, so the check does not depend
    // on when the write reaches the disk.
    ASSERT_TRUE(waitUntil([&] {
        return readSnapshot().value(QStringLiteral("appStatus")).toString() == QStringLiteral("二つ目");
    }));
    EXPECT_FALSE(readSnapshot().value(QStringLiteral("allowsMCPControl")).toBool(true));
}

TEST_F(MCPSnapshotTest, SignedOutSnapshotSharesNothing)
{
    QSettings().setValue(QStringLiteral("mcp.enabled"), true);
    MainViewModel &model = launchAndRestore();
    // The text doubles as a marker: once it is in the file, the snapshot read below was made after
    // this point.
    model.statusLine().set(QStringLiteral("ログインしてください"), ApplicationStatusKind::action);
    ASSERT_TRUE(waitUntil([&] {
        return readSnapshot().value(QStringLiteral("appStatus")).toString() == QStringLiteral("ログインしてください");
    }));
    const QJsonObject snapshot = readSnapshot();
    EXPECT_FALSE(snapshot.value(QStringLiteral("isAuthenticated")).toBool(true));
    // Signed out, the key is left out altogether, not written as null or as an empty string.
    EXPECT_FALSE(snapshot.contains(QStringLiteral("activeSessionID")));
    EXPECT_EQ(snapshot.value(QStringLiteral("creditBalanceStatus")).toString(), QStringLiteral("signedOut"));
}

TEST_F(MCPSnapshotTest, ContentRevisionCountsEveryChangeOfTheActiveSession)
{
    storeSignedInAccount();
    MainViewModel &model = launchAndRestore();
    const quint64 before = model.mcpBridge().contentRevision();
    model.presentNewSessionSheet();
    model.newSessionForm().setName(QStringLiteral("新規"));
    model.createNewSession();
    ASSERT_TRUE(waitUntil([&] { return !model.newSessionForm().isPresented(); }));
    // Creating a session may raise the revision by more than one step, so only growth is required.
    // The value is taken again here because the rename below must add exactly one.
    const quint64 created = model.mcpBridge().contentRevision();
    EXPECT_GT(created, before);
    model.renameSession(model.activeSession()->id, QStringLiteral("改名"));
    ASSERT_TRUE(waitUntil([&] { return model.activeSession()->title == QStringLiteral("改名"); }));
    EXPECT_EQ(model.mcpBridge().contentRevision(), created + 1);
}

using LiveWaveformTest = ViewModelTest;

TEST_F(LiveWaveformTest, RestoresValidStripsAndStoresThemAgain)
{
    storeSignedInAccount();
    VoxlaneSession session = makeStoredSession(QStringLiteral("波形"));
    InputConfiguration microphone;
    microphone.id = QUuid::createUuid();
    microphone.label = QStringLiteral("マイク");
    microphone.colorHex = QStringLiteral("10B981");
    // Copied for the colour; the ID must be replaced, because the strips are stored by input ID.
    InputConfiguration application = microphone;
    application.id = QUuid::createUuid();
    application.kind = InputKind::application;
    application.label = QStringLiteral("アプリ");
    session.inputs = {microphone, application};
    ASSERT_TRUE(openStore()->save(session).ok());
    ASSERT_TRUE(openStore()->setCurrentSessionID(session.id, QStringLiteral("user-demo")).ok());

    // A valid strip for the microphone, an invalid one (a value above 1) for the application.
    const QString stored = QStringLiteral(R"({"%1":[0,0.25,1],"%2":[0.5,1.5]})")
                               .arg(formatStoredUuid(microphone.id), formatStoredUuid(application.id));
    // The value is a JSON object from input ID to strip, kept as UTF-8 bytes under a key made from
    // the session ID.
    QSettings().setValue(LiveWaveformHistoryStore::key(session.id), stored.toUtf8());

    MainViewModel &model = launchAndRestore();
    ASSERT_EQ(model.activeSession()->id, session.id);
    EXPECT_EQ(model.sessionWaveforms().levels().value(microphone.id), (QList<double>{0, 0.25, 1}));
    // value() would also return an empty list for an unknown input, so the presence of the channel
    // is checked on its own.
    ASSERT_TRUE(model.sessionWaveforms().levels().contains(application.id));
    EXPECT_TRUE(model.sessionWaveforms().levels().value(application.id).isEmpty())
        << "the channel's own (empty) samples";

    // Stored again as restored.
    const auto again = LiveWaveformHistoryStore().load(session.id);
    ASSERT_TRUE(again.has_value());
    // Full equality covers the refused strip too: the 1.5 is gone, and with it the valid 0.5
    // beside it.
    EXPECT_EQ(*again, model.sessionWaveforms().levels());
}

TEST(LiveWaveformHistoryStore, StripRules)
{
    // The length limit is inclusive: 160 values pass, and one more of the same value makes 161 and
    // is refused. An empty strip is valid.
    QList<double> full(160, 0.5);
    EXPECT_TRUE(LiveWaveformHistoryStore::isValidStrip(full));
    EXPECT_TRUE(LiveWaveformHistoryStore::isValidStrip({}));
    full.append(0.5);
    EXPECT_FALSE(LiveWaveformHistoryStore::isValidStrip(full));
    // Values just outside 0 to 1 are refused; the restore test above shows that 0 and 1 themselves
    // are accepted.
    EXPECT_FALSE(LiveWaveformHistoryStore::isValidStrip({-0.1}));
    EXPECT_FALSE(LiveWaveformHistoryStore::isValidStrip({1.01}));
    // NaN compares false with both bounds, so a check that merely looks for values below 0 or
    // above 1 would let it through.
    EXPECT_FALSE(LiveWaveformHistoryStore::isValidStrip({std::nan("")}));
}

} // namespace
} // namespace voxlane::test
