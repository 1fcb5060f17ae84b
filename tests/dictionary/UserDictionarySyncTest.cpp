#include "backend/BackendRequest.h"
#include "dictionary/UserDictionarySyncRun.h"
#include "dictionary/UserDictionarySyncService.h"
#include "model/AtomicFile.h"
#include "model/StoredJson.h"

#include "ReservedPort.h"
#include "StandinControl.h"
#include "ManualClock.h"

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace voxlane;
using namespace voxlane::test;
using Outcome = UserDictionarySyncRun::Outcome;

namespace {

const QString kBackend = QStringLiteral("tools/backend-standin/backend_standin.py");

// Calls done before returning, so the token step adds no event-loop turn of its own. The plain
// string converts to a successful AccessTokenResult.
AccessTokenProvider fixedToken(const QString &token)
{
    return [token](const std::function<void(const AccessTokenResult &)> &done) { done(token); };
}

// Member order matters here: C++ builds members from top to bottom and destroys them in reverse.
// The service is declared after the network manager and clock it works with, so it goes away
// before them.
class SyncTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        application();
        // The service and control need a running backend for their address. A fatal failure in
        // SetUp() makes GoogleTest skip the test body, so no test touches the null pointers left
        // behind.
        ASSERT_TRUE(backend.start(kBackend)) << backend.errorText().toStdString();
        control = std::make_unique<StandinControl>(backend);
        service = std::make_unique<UserDictionarySyncService>(backend.baseUrl(), fixedToken(QStringLiteral("token-1")),
                                                              &network, clock);
    }

    // Blocks until the reply is in. A null client means the fixture's service and a null device
    // means deviceA, so tests name them only when they play a second device or a differently
    // configured client.
    UserDictionarySyncResult<UserDictionaryPushReply> push(const QList<UserDictionaryMutation> &mutations,
                                                           UserDictionarySyncService *client = nullptr,
                                                           const QUuid &device = QUuid())
    {
        QObject context;
        UserDictionarySyncService *target = client ? client : service.get();
        return *await<UserDictionarySyncResult<UserDictionaryPushReply>>([&](auto done) {
            target->push(device.isNull() ? deviceA : device, mutations, &context, done);
        });
    }
    UserDictionarySyncResult<UserDictionaryChangesReply> fetch(qint64 after)
    {
        QObject context;
        return *await<UserDictionarySyncResult<UserDictionaryChangesReply>>(
            [&](auto done) { service->fetchChanges(after, &context, done); });
    }
    // Plays one complete sync run and returns its outcome. whileRunning is called after start()
    // and before the wait, which lets a test change the store while a request is in flight. Each
    // emitted snapshot is appended to changed, so its size counts the signals.
    Outcome runSync(UserDictionaryStore &store, QList<UserDictionarySnapshot> *changed = nullptr,
                    const std::function<void()> &whileRunning = {})
    {
        UserDictionarySyncRun run(store, *service, deviceA, clock);
        std::optional<Outcome> outcome;
        // Connected before start(), so that no signal can be missed.
        QObject::connect(&run, &UserDictionarySyncRun::finished, [&](const Outcome &o) { outcome = o; });
        if (changed)
            QObject::connect(&run, &UserDictionarySyncRun::dictionaryChanged,
                             [changed](const UserDictionarySnapshot &s) { changed->append(s); });
        run.start();
        // A run has to report through the event loop: even a quick one may not emit finished
        // before start() returns.
        EXPECT_FALSE(outcome) << "finished inside start()";
        if (whileRunning)
            whileRunning();
        EXPECT_TRUE(runUntil([&] { return outcome.has_value(); }));
        // If the wait gave up, the EXPECT above has already recorded the failure; the default
        // outcome only keeps this return valid.
        return outcome.value_or(Outcome{});
    }

    // Field initialisers run before SetUp(), so calling application() there alone would come too
    // late for the network manager. As the first member, this struct's constructor runs ahead of
    // the rest.
    struct ApplicationFirst {
        ApplicationFirst() { application(); }
    } applicationFirst; // before any Qt object of the fixture
    StandinProcess backend;
    std::unique_ptr<StandinControl> control;
    // Stands still until a test calls advance(), which is why syncedAt can be compared with now()
    // for exact equality.
    ManualClock clock;
    QNetworkAccessManager network;
    std::unique_ptr<UserDictionarySyncService> service;
    QTemporaryDir folder;
    // Written in lower case with letters among the digits, so a test can tell whether the
    // upper-case form was sent.
    const QUuid deviceA = QUuid(QStringLiteral("6f1c2b7e-0a4d-4c1e-9b2a-3d4e5f607182"));
    const QUuid deviceB = QUuid::createUuid();
};

// Builds an enabled word. Deletions are written out by hand in the tests with the last three
// fields left empty.
UserDictionaryMutation upsert(qint64 sequence, const QUuid &id, const QString &written, const QString &spoken)
{
    return {sequence, id, UserDictionaryMutation::Operation::Upsert, written, spoken, true};
}

} // namespace

TEST_F(SyncTest, RequestsCarryTheProtocolsHeadersAndBodies)
{
    const QUuid word = QUuid::createUuid();
    const auto pushed = push({upsert(1, word, QStringLiteral("東京"), QStringLiteral("トウキョウ")),
                              {2, word, UserDictionaryMutation::Operation::Delete, {}, {}, {}}});
    ASSERT_TRUE(pushed.ok()) << pushed.error().errorDescription().toStdString();
    // The fields are revision, then acceptedThroughSequence. Two mutations on a fresh backend
    // raise the revision to 2, and the highest sequence sent was 2.
    EXPECT_EQ(pushed.value(), (UserDictionaryPushReply{2, 2}));
    // An empty list still makes a request. Its body must carry an empty mutations array instead of
    // dropping the key, as checked below.
    ASSERT_TRUE(push({}).ok());

    const QJsonArray posts = control->requests(QStringLiteral("/dictionary/sync"));
    ASSERT_EQ(posts.size(), 2);
    const QJsonObject body = jsonBody(posts[0]);
    // QJsonObject returns its keys sorted, so these lists are alphabetical and say nothing about
    // the order on the wire.
    EXPECT_EQ(body.keys(), (QStringList{QStringLiteral("deviceID"), QStringLiteral("mutations")}));
    EXPECT_EQ(body.value(QStringLiteral("deviceID")).toString(), QStringLiteral("6F1C2B7E-0A4D-4C1E-9B2A-3D4E5F607182"));
    const QJsonArray mutations = body.value(QStringLiteral("mutations")).toArray();
    // An upsert sends all six fields, while a delete leaves out the unset ones entirely and does
    // not send them as null.
    EXPECT_EQ(mutations[0].toObject().keys().size(), 6);
    EXPECT_EQ(mutations[1].toObject().keys(), (QStringList{QStringLiteral("operation"), QStringLiteral("sequence"),
                                                           QStringLiteral("wordID")}));
    EXPECT_EQ(mutations[1].toObject().value(QStringLiteral("wordID")).toString(), formatStoredUuid(word));
    EXPECT_EQ(jsonBody(posts[1]).value(QStringLiteral("mutations")), QJsonValue(QJsonArray()));
    EXPECT_EQ(header(posts[0], QStringLiteral("authorization")), QStringLiteral("Bearer token-1"));
    EXPECT_EQ(header(posts[0], QStringLiteral("accept")), QStringLiteral("application/json"));
    EXPECT_EQ(header(posts[0], QStringLiteral("content-type")), QStringLiteral("application/json"));

    // A negative revision is raised to 0 before it is sent, so -5, 0 and 42 arrive as 0, 0 and 42.
    for (const qint64 after : {qint64(-5), qint64(0), qint64(42)})
        ASSERT_TRUE(fetch(after).ok());
    const QJsonArray gets = control->requests(QStringLiteral("/dictionary/changes"));
    ASSERT_EQ(gets.size(), 3);
    const QStringList expected = {QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("42")};
    for (int i = 0; i < 3; ++i) {
        const QJsonObject query = gets[i].toObject().value(QStringLiteral("query")).toObject();
        EXPECT_EQ(query.keys(), QStringList{QStringLiteral("afterRevision")});
        // The log keeps each query parameter as an array of strings, hence first().
        EXPECT_EQ(query.value(QStringLiteral("afterRevision")).toArray().first().toString(), expected[i]);
    }
    EXPECT_EQ(header(gets[0], QStringLiteral("authorization")), QStringLiteral("Bearer token-1"));
    EXPECT_EQ(header(gets[0], QStringLiteral("accept")), QStringLiteral("application/json"));
    // A GET has no body, so it must not announce a content type.
    EXPECT_FALSE(gets[0].toObject().value(QStringLiteral("headers")).toObject().contains(QStringLiteral("content-type")));

    // The change list carries the tombstone and both date forms.
    const auto changes = fetch(0);
    ASSERT_TRUE(changes.ok());
    EXPECT_EQ(changes->revision, 2);
    // The word was changed twice but is listed once, in its final state and with the revision of
    // its last change, 2.
    ASSERT_EQ(changes->changes.size(), 1);
    EXPECT_TRUE(changes->changes[0].isDeleted);
    EXPECT_EQ(changes->changes[0].serverRevision, 2);
}

// Walks through the ways a reply can fail and checks the kind of error and the text the user would
// see, then the parsing rules for replies that succeed.
TEST_F(SyncTest, FailuresMapToTheirErrors)
{
    struct Case {
        const char *name;
        QJsonObject script;
        UserDictionarySyncError::Kind kind;
        QString description;
    };
    // Fallback text for a 2xx reply whose body cannot be used.
    const QString invalid = QStringLiteral("単語辞書サーバーから正しい応答を受信できませんでした。");
    // Fallback text for an error status without a usable message. The wording speaks of a failed
    // connection, yet the kind remains Server because an answer did arrive.
    const QString unreachable = QStringLiteral("単語辞書サーバーへ接続できませんでした。");
    const QJsonObject envelope{{"error", QJsonObject{{"code", "UNAUTHORIZED"}, {"message", "ログインが必要です。"}}}};
    const QJsonObject noMessage{{"error", QJsonObject{{"code", "X"}}}};
    const std::vector<Case> cases = {
        {"401 with an error envelope", QJsonObject{{"status", 401}, {"json", envelope}},
         UserDictionarySyncError::Kind::Server, QStringLiteral("ログインが必要です。")},
        {"500 with an HTML page", QJsonObject{{"status", 500}, {"text", "<html>oops</html>"}, {"contentType", "text/html"}},
         UserDictionarySyncError::Kind::Server, unreachable},
        {"envelope without a message", QJsonObject{{"status", 400}, {"json", noMessage}},
         UserDictionarySyncError::Kind::Server, unreachable},
        {"204 with no body", QJsonObject{{"status", 204}}, UserDictionarySyncError::Kind::InvalidResponse, invalid},
        {"2xx without acceptedThroughSequence", QJsonObject{{"status", 200}, {"json", QJsonObject{{"revision", 7}}}},
         UserDictionarySyncError::Kind::InvalidResponse, invalid},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The table entry is const, so the path is added to a copy. Each script answers one
        // request, which keeps the cases from leaking into each other.
        QJsonObject script = c.script;
        script.insert(QStringLiteral("path"), QStringLiteral("/dictionary/sync"));
        control->script(script);
        const auto result = push({});
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().kind(), c.kind);
        EXPECT_EQ(result.error().errorDescription(), c.description);
    }
    // Parses a body directly, without the network, to show that the error code is kept apart from
    // the message.
    const auto withCode = UserDictionarySyncService::errorFromFailedReply(
        R"({"error":{"code":"UNAUTHORIZED","message":"m"}})");
    EXPECT_EQ(withCode.code(), QStringLiteral("UNAUTHORIZED"));

    // Extra keys are fine; one bad record spoils the whole change list.
    control->script({{"path", "/dictionary/sync"}, {"json", QJsonObject{{"revision", 7}, {"acceptedThroughSequence", 12}, {"extra", true}}}});
    EXPECT_EQ(push({}).value(), (UserDictionaryPushReply{7, 12}));
    QJsonObject good{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces)}, {"written", "a"}, {"spoken", "え"},
                     {"isEnabled", true}, {"deleted", false}, {"createdAt", "2025-03-14T09:26:53Z"},
                     {"updatedAt", "2025-03-14T09:26:53.123+09:00"}, {"serverRevision", 1}};
    // Differs from the good record only in its id. It is placed last, after two valid records, so
    // a reader that stopped early or returned the valid part would be caught.
    QJsonObject badID = good;
    badID.insert(QStringLiteral("id"), QStringLiteral("not-a-uuid"));
    control->script({{"path", "/dictionary/changes"}, {"json", QJsonObject{{"revision", 3}, {"changes", QJsonArray{good, good, badID}}}}});
    EXPECT_EQ(fetch(0).error().kind(), UserDictionarySyncError::Kind::InvalidResponse);
    // The same good record on its own is accepted, which pins the rejection above on the bad id.
    control->script({{"path", "/dictionary/changes"}, {"json", QJsonObject{{"revision", 3}, {"changes", QJsonArray{good}}}}});
    const auto parsed = fetch(0);
    ASSERT_TRUE(parsed.ok());
    // 09:26:53.123 at +09:00 is nine hours earlier in UTC, 00:26:53.123. This form has an offset
    // and milliseconds, while createdAt uses Z and whole seconds; both must parse.
    EXPECT_EQ(parsed->changes[0].updatedAt, QDateTime(QDate(2025, 3, 14), QTime(0, 26, 53, 123), Qt::UTC));

    // A missing token stops before anything is sent.
    const qsizetype logged = control->log().size();
    // This provider answers with an error, which has to reach the caller with its kind and text
    // unchanged. The unchanged log size shows that no request went out.
    UserDictionarySyncService noToken(backend.baseUrl(), [](const auto &done) {
        done(UserDictionarySyncError::accessToken(QStringLiteral("ログイン情報を更新できませんでした。もう一度ログインしてください。")));
    }, &network, clock);
    const auto refused = push({}, &noToken);
    EXPECT_EQ(refused.error().kind(), UserDictionarySyncError::Kind::AccessToken);
    EXPECT_EQ(refused.error().errorDescription(), QStringLiteral("ログイン情報を更新できませんでした。もう一度ログインしてください。"));
    EXPECT_EQ(control->log().size(), logged);
}

TEST_F(SyncTest, TransportFailuresAndTimeOut)
{
    // The 60 s time-out on the test's clock; the stand-in answers after 30 s of real time, long after
    // the test has moved its clock past the time-out (a slow sanitized run can take seconds to get there).
    control->script({{"path", "/dictionary/sync"}, {"delaySeconds", 30}, {"json", QJsonObject{{"revision", 1}, {"acceptedThroughSequence", 1}}}});
    QObject context;
    std::optional<UserDictionarySyncResult<UserDictionaryPushReply>> answer;
    const qsizetype logged = control->log().size();
    // Called directly because the push() helper would block, and the test has to move the clock
    // while the request is open.
    service->push(deviceA, {}, &context, [&](const auto &result) { answer = result; });
    // The time-out restarts whenever data moves: the clock moves once the request is all sent and
    // what its sending told this thread has been taken in.
    ASSERT_TRUE(runUntil([&] { return control->log().size() > logged; }));
    processPendingEvents();
    // The time-out must be armed before the clock moves, or the advance would not count towards
    // it.
    ASSERT_TRUE(runUntil([&] { return clock.activeTimers() == 1; }));
    // Stops one millisecond short, at 59,999 ms, where the request must still be open. The further
    // millisecond below reaches 60,000 and ends it.
    clock.advance(kBackendRequestTimeout - std::chrono::milliseconds(1));
    // Gives a time-out that fired too early the chance to be delivered, so that the check below
    // would see it.
    processPendingEvents();
    EXPECT_FALSE(answer.has_value());
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(runUntil([&] { return answer.has_value(); }));
    const auto late = *answer;
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error().kind(), UserDictionarySyncError::Kind::Transport);
    EXPECT_EQ(late.error().errorDescription(), QStringLiteral("単語辞書サーバーへの要求がタイムアウトしました。"));

    const ReservedPort closed; // a port held for this test, where nothing listens
    ASSERT_NE(closed.port(), 0);
    // Points at the reserved port, so the connection is refused. This is a Transport error like
    // the time-out, but only a non-empty text is required of it.
    UserDictionarySyncService nowhere(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(closed.port())),
                                      fixedToken(QStringLiteral("t")), &network, clock);
    const auto refused = push({}, &nowhere);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind(), UserDictionarySyncError::Kind::Transport);
    EXPECT_FALSE(refused.error().errorDescription().isEmpty());
}

// The ID is created on first use, stored in lower case without braces, and returned unchanged from
// then on.
TEST(SyncDeviceID, PersistsPerInstallation)
{
    QTemporaryDir folder;
    // An INI file in the temporary folder keeps the test away from the real user settings.
    QSettings settings(folder.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    const QUuid first = UserDictionarySyncService::deviceID(settings);
    EXPECT_EQ(settings.value(QStringLiteral("dictionary.sync.deviceID")).toString(),
              first.toString(QUuid::WithoutBraces).toLower());
    EXPECT_EQ(UserDictionarySyncService::deviceID(settings), first);

    // A value that is no UUID is replaced by a new ID, and the replacement is stored too, so the
    // next call returns the same one.
    settings.setValue(QStringLiteral("dictionary.sync.deviceID"), QStringLiteral("garbage"));
    const QUuid replaced = UserDictionarySyncService::deviceID(settings);
    EXPECT_NE(replaced, first);
    EXPECT_EQ(UserDictionarySyncService::deviceID(settings), replaced);

    // An upper-case ID is valid: it parses to the same UUID, and the stored text is left as it
    // was.
    settings.setValue(QStringLiteral("dictionary.sync.deviceID"), QStringLiteral("6F1C2B7E-0A4D-4C1E-9B2A-3D4E5F607182"));
    EXPECT_EQ(UserDictionarySyncService::deviceID(settings), QUuid(QStringLiteral("6f1c2b7e-0a4d-4c1e-9b2a-3d4e5f607182")));
    EXPECT_EQ(settings.value(QStringLiteral("dictionary.sync.deviceID")).toString(),
              QStringLiteral("6F1C2B7E-0A4D-4C1E-9B2A-3D4E5F607182"));
}

// Follows a whole exchange between two devices of one account: pushing in batches, fetching,
// merging, and a later deletion from the other side.
TEST_F(SyncTest, BatchesOfAHundredThenChangesWithTombstonesAreMerged)
{
    // Another device of the same account registered two words and deleted one of them.
    UserDictionarySyncService otherDevice(backend.baseUrl(), fixedToken(QStringLiteral("token-1")), &network, clock);
    const QUuid kept = QUuid::createUuid(), removed = QUuid::createUuid();
    // These three mutations take server revisions 1 to 3. Their sequences also start at 1,
    // independently of the sequences deviceA uses below.
    ASSERT_TRUE(push({upsert(1, kept, QStringLiteral("札幌"), QStringLiteral("サッポロ")),
                      upsert(2, removed, QStringLiteral("函館"), QStringLiteral("ハコダテ")),
                      {3, removed, UserDictionaryMutation::Operation::Delete, {}, {}, {}}},
                     &otherDevice, deviceB)
                    .ok());
    // Remembers the log position so that only requests made by the run are counted.
    qsizetype logged = control->log().size();

    UserDictionaryStore store(clock, folder.filePath(QStringLiteral("user-words.json")));
    ASSERT_TRUE(store.switchAccount(QStringLiteral("user-1")).ok());
    for (int i = 0; i < 250; ++i)
        ASSERT_TRUE(store.addWord(QStringLiteral("単語%1").arg(i), QStringLiteral("たんご")).ok());
    ASSERT_EQ(store.pendingMutations().size(), 250);

    QList<UserDictionarySnapshot> changed;
    const Outcome outcome = runSync(store, &changed);
    ASSERT_EQ(outcome.kind, Outcome::Kind::Synced) << outcome.message.toStdString();
    EXPECT_EQ(outcome.syncedAt, clock.now());

    const QJsonArray log = control->logAfter(logged);
    // 250 mutations make batches of 100, 100 and 50, followed by one fetch.
    ASSERT_EQ(log.size(), 4);
    const std::vector<std::pair<qint64, qint64>> batches = {{1, 100}, {101, 200}, {201, 250}};
    for (int i = 0; i < 3; ++i) {
        const QJsonArray mutations = jsonBody(log[i]).value(QStringLiteral("mutations")).toArray();
        EXPECT_EQ(mutations.first().toObject().value(QStringLiteral("sequence")).toInteger(), batches[i].first);
        EXPECT_EQ(mutations.last().toObject().value(QStringLiteral("sequence")).toInteger(), batches[i].second);
    }
    EXPECT_EQ(log[3].toObject().value(QStringLiteral("path")).toString(), QStringLiteral("/dictionary/changes"));
    // The pushes raise the server's revision, but the fetch still starts at 0. Were the store to
    // adopt the revision from a push reply, the other device's changes 1 to 3 would be skipped.
    EXPECT_EQ(log[3].toObject().value(QStringLiteral("query")).toObject().value(QStringLiteral("afterRevision")),
              QJsonValue(QJsonArray{QStringLiteral("0")}));

    EXPECT_TRUE(store.pendingMutations().isEmpty());
    // Three revisions from the other device plus our 250.
    EXPECT_EQ(store.serverRevision(), 253);
    // One signal covers the whole run; the acknowledged pushes add none.
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0], store.snapshot());
    EXPECT_EQ(store.snapshot().words.size(), 251); // the other device's live word joined ours
    // The deleted word is absent from the snapshot, but the document keeps it as a tombstone.
    const auto tombstone = std::find_if(store.document().words.cbegin(), store.document().words.cend(),
                                        [&](const auto &w) { return w.id == removed; });
    ASSERT_NE(tombstone, store.document().words.cend());
    EXPECT_TRUE(tombstone->isDeleted);

    // The other device deletes one of our words: the next run fetches after 253 and hides it.
    const QUuid ours = store.snapshot().words.last().id;
    ASSERT_TRUE(push({{4, ours, UserDictionaryMutation::Operation::Delete, {}, {}, {}}}, &otherDevice, deviceB).ok());
    logged = control->log().size();
    changed.clear();
    ASSERT_EQ(runSync(store, &changed).kind, Outcome::Kind::Synced);
    // With nothing pending, the run skips the push and goes straight to the fetch.
    ASSERT_EQ(control->logAfter(logged).size(), 1);
    EXPECT_EQ(control->logAfter(logged)[0].toObject().value(QStringLiteral("query")).toObject().value(QStringLiteral("afterRevision")),
              QJsonValue(QJsonArray{QStringLiteral("253")}));
    ASSERT_EQ(changed.size(), 1);
    // 251 live words less the one just deleted.
    EXPECT_EQ(changed[0].words.size(), 250);

    // Nothing new: one fetch, no re-application.
    changed.clear();
    ASSERT_EQ(runSync(store, &changed).kind, Outcome::Kind::Synced);
    EXPECT_TRUE(changed.isEmpty());
}

// The reply acknowledges sequence 0 while 1 and 2 are waiting, so the queue does not shrink. A
// loop that only checked for pending mutations would send the same batch again without end.
TEST_F(SyncTest, PushLoopStopsWhenAnAcknowledgementRemovesNothing)
{
    UserDictionaryStore store(clock, folder.filePath(QStringLiteral("user-words.json")));
    ASSERT_TRUE(store.switchAccount(QStringLiteral("user-1")).ok());
    ASSERT_TRUE(store.addWord(QStringLiteral("一"), QStringLiteral("いち")).ok());
    ASSERT_TRUE(store.addWord(QStringLiteral("二"), QStringLiteral("に")).ok());
    // Repeated 100 times so that a looping client would keep getting this reply; the single logged
    // request below shows that the run gave up after the first.
    control->script({{"path", "/dictionary/sync"}, {"times", 100},
                     {"json", QJsonObject{{"revision", 1}, {"acceptedThroughSequence", 0}}}});

    const Outcome outcome = runSync(store);
    EXPECT_EQ(outcome.kind, Outcome::Kind::Failed);
    EXPECT_EQ(outcome.message,
              QStringLiteral("単語辞書サーバーが変更を受け付けませんでした。しばらくしてからもう一度お試しください。"));
    EXPECT_EQ(control->requests(QStringLiteral("/dictionary/sync")).size(), 1);
    EXPECT_EQ(store.pendingMutations().size(), 2);
}

// Acknowledged batches are dropped from the queue as they succeed, so a later failure leaves only
// the rest to send.
TEST_F(SyncTest, FailureOnTheSecondBatchKeepsTheFirstAcknowledged)
{
    UserDictionaryStore::Document queued;
    queued.updatedAt = clock.now();
    for (qint64 sequence = 1; sequence <= 250; ++sequence)
        queued.pendingMutations.append(upsert(sequence, QUuid::createUuid(), QStringLiteral("語"), QStringLiteral("ご")));
    // Must lie beyond the highest queued sequence, or a new edit would reuse a number.
    queued.nextMutationSequence = 251;
    UserDictionaryStore store(clock, folder.filePath(QStringLiteral("user-words.json")));
    // Written before switchAccount(), which loads the account's file. This puts 250 mutations in
    // the queue without adding any words.
    ASSERT_TRUE(writeFileAtomically(store.accountFilePath(QStringLiteral("user-1")),
                                    UserDictionaryStore::encodeDocument(queued)));
    ASSERT_TRUE(store.switchAccount(QStringLiteral("user-1")).ok());
    ASSERT_EQ(store.pendingMutations().size(), 250);
    // Scripts for one path are served in the order queued: the first batch is acknowledged through
    // 100, the second gets the 503.
    control->script({{"path", "/dictionary/sync"}, {"json", QJsonObject{{"revision", 100}, {"acceptedThroughSequence", 100}}}});
    control->script({{"path", "/dictionary/sync"}, {"status", 503},
                     {"json", QJsonObject{{"error", QJsonObject{{"code", "UNAVAILABLE"}, {"message", "メンテナンス中です。"}}}}}});

    const Outcome outcome = runSync(store);
    EXPECT_EQ(outcome.kind, Outcome::Kind::Failed);
    EXPECT_EQ(outcome.message, QStringLiteral("メンテナンス中です。"));
    EXPECT_EQ(control->log().size(), 2);
    // 250 less the acknowledged 100 leaves 150, starting at sequence 101.
    ASSERT_EQ(store.pendingMutations().size(), 150);
    EXPECT_EQ(store.pendingMutations().first().sequence, 101);
    // The push reply said revision 100, but the fetch position moves only with fetched changes,
    // and the run failed before its fetch.
    EXPECT_EQ(store.serverRevision(), 0);
}

// An acknowledgement that arrives after the account changed or the run was cancelled must not
// remove anything from the queue, even though the server accepted the mutation.
TEST_F(SyncTest, AccountSwitchOrCancelDuringAPushTouchesNothing)
{
    UserDictionaryStore store(clock, folder.filePath(QStringLiteral("user-words.json")));
    ASSERT_TRUE(store.switchAccount(QStringLiteral("user-1")).ok());
    ASSERT_TRUE(store.addWord(QStringLiteral("一"), QStringLiteral("いち")).ok());

    control->script({{"path", "/dictionary/sync"}, {"delaySeconds", 0.3}, {"json", QJsonObject{{"revision", 1}, {"acceptedThroughSequence", 1}}}});
    const Outcome switched = runSync(store, nullptr, [&] {
        // Waits until the request has reached the backend, so the switch falls inside the 0.3 s
        // before the reply. A failed ASSERT here leaves only the lambda, not the test.
        ASSERT_TRUE(runUntil([&] { return control->requests(QStringLiteral("/dictionary/sync")).size() == 1; }));
        ASSERT_TRUE(store.switchAccount(QStringLiteral("user-2")).ok());
    });
    EXPECT_EQ(switched.kind, Outcome::Kind::AccountChanged);
    store.reload();
    ASSERT_TRUE(store.switchAccount(QStringLiteral("user-1")).ok());
    // Back on user-1, the word is still queued: the late acknowledgement through 1 was applied to
    // neither account.
    EXPECT_EQ(store.pendingMutations().size(), 1);

    control->script({{"path", "/dictionary/sync"}, {"delaySeconds", 0.3}, {"json", QJsonObject{{"revision", 1}, {"acceptedThroughSequence", 1}}}});
    // Built by hand because cancel() needs the run object, which runSync() keeps to itself.
    UserDictionarySyncRun run(store, *service, deviceA, clock);
    std::optional<Outcome> outcome;
    QObject::connect(&run, &UserDictionarySyncRun::finished, [&](const Outcome &o) { outcome = o; });
    run.start();
    // The log still holds the request from the first half, so this run's push is the second.
    ASSERT_TRUE(runUntil([&] { return control->requests(QStringLiteral("/dictionary/sync")).size() == 2; }));
    run.cancel();
    ASSERT_TRUE(runUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(outcome->kind, Outcome::Kind::Cancelled);
    EXPECT_EQ(store.pendingMutations().size(), 1);
}

// A run looks at the queue again after its fetch, so an edit made meanwhile does not wait for the
// next run.
TEST_F(SyncTest, WordsEditedDuringTheFetchArePushedBeforeTheRunEnds)
{
    UserDictionaryStore store(clock, folder.filePath(QStringLiteral("user-words.json")));
    ASSERT_TRUE(store.switchAccount(QStringLiteral("user-1")).ok());
    control->script({{"path", "/dictionary/changes"}, {"delaySeconds", 0.3}, {"json", QJsonObject{{"revision", 0}, {"changes", QJsonArray()}}}});
    const Outcome outcome = runSync(store, nullptr, [&] {
        ASSERT_TRUE(runUntil([&] { return control->requests(QStringLiteral("/dictionary/changes")).size() == 1; }));
        ASSERT_TRUE(store.addWord(QStringLiteral("途中"), QStringLiteral("とちゅう")).ok());
    });
    EXPECT_EQ(outcome.kind, Outcome::Kind::Synced);
    QStringList paths;
    for (const QJsonValue &entry : control->log())
        paths << entry.toObject().value(QStringLiteral("path")).toString();
    // The queue is empty at first, so the run begins with a fetch. The new word then causes a
    // push, and a second fetch follows to pick up what that push changed on the server.
    EXPECT_EQ(paths, (QStringList{QStringLiteral("/dictionary/changes"), QStringLiteral("/dictionary/sync"),
                                  QStringLiteral("/dictionary/changes")}));
    EXPECT_TRUE(store.pendingMutations().isEmpty());
}
