#include "BackendTestSupport.h"
#include "ManualClock.h"
#include "backend/BackendBaseURL.h"
#include "backend/CreditService.h"
#include "model/StoredJson.h"

#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace voxlane;
using namespace voxlane::test;

namespace {

using voxlane::test::readFileBytes;
using voxlane::test::writeFileBytes;

class JournalTest : public ::testing::Test
{
protected:
    void SetUp() override { coreApplication(); }

    QString entriesText() { return QString::fromUtf8(readFileBytes(path)); }

    ManualClock clock;
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Voxlane/pending-credit-completions.json"));
    CreditCompletionJournal journal{path, clock};
};

} // namespace

TEST(CreditTokenOwner, ReadsTheSubjectOfTheTokenPayload)
{
    const auto b64 = [](const QByteArray &json) {
        return QString::fromLatin1(json.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    };
    struct Case {
        const char *name;
        QString token;
        std::optional<QString> owner;       // the owner, or
        bool jsonError;                     // the JSON reader's error, else invalidResponse
    };
    const QList<Case> cases = {
        {"base64url without padding", QStringLiteral("h.") + b64(R"({"sub":"ab?>~"})") + QStringLiteral(".s"), QStringLiteral("ab?>~"), false},
        {"with padding", QStringLiteral("h.") + QString::fromLatin1(QByteArray(R"({"sub":"u1"})").toBase64()) + QStringLiteral(".s"), QStringLiteral("u1"), false},
        {"empty signature", QStringLiteral("h.") + b64(R"({"sub":"u1"})") + QStringLiteral("."), QStringLiteral("u1"), false},
        {"four segments", QStringLiteral("h.") + b64(R"({"sub":"u1"})") + QStringLiteral(".s.x"), std::nullopt, false},
        {"two segments", QStringLiteral("h.") + b64(R"({"sub":"u1"})"), std::nullopt, false},
        {"empty middle segment", QStringLiteral("h..s"), std::nullopt, true},
        {"not base64", QStringLiteral("h.*!*.s"), std::nullopt, false},
        {"not JSON", QStringLiteral("h.") + b64("hello") + QStringLiteral(".s"), std::nullopt, true},
        {"an array", QStringLiteral("h.") + b64(R"(["u1"])") + QStringLiteral(".s"), std::nullopt, false},
        {"no sub", QStringLiteral("h.") + b64(R"({"user":"u1"})") + QStringLiteral(".s"), std::nullopt, false},
        {"empty sub", QStringLiteral("h.") + b64(R"({"sub":""})") + QStringLiteral(".s"), std::nullopt, false},
        {"sub not a string", QStringLiteral("h.") + b64(R"({"sub":7})") + QStringLiteral(".s"), std::nullopt, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const CreditResult<QString> owner = CreditService::tokenOwnerID(c.token);
        if (c.owner) {
            ASSERT_TRUE(owner.ok()) << owner.errorDescription().toStdString();
            EXPECT_EQ(owner.value(), *c.owner);
        } else if (c.jsonError) {
            ASSERT_NE(owner.error().systemError(), nullptr);
            EXPECT_EQ(owner.error().systemError()->origin, SystemError::Origin::Json);
        } else {
            ASSERT_TRUE(!owner.ok() && owner.error().clientError());
            EXPECT_EQ(*owner.error().clientError(), CreditServiceError::invalidResponse());
        }
    }
}

TEST_F(JournalTest, RecordsFindsAndRemovesEntries)
{
    // No file: an empty journal, and nothing is created by reading.
    EXPECT_TRUE(journal.pendingCompletions(QStringLiteral("s"), QStringLiteral("o")).value().isEmpty());
    EXPECT_FALSE(QFile::exists(path));

    // A negative amount writes nothing.
    const auto negative = journal.recordCompletion(QStringLiteral("s"), QStringLiteral("o"), QStringLiteral("r1"), -1, false);
    ASSERT_TRUE(!negative.ok() && negative.error().clientError());
    EXPECT_EQ(*negative.error().clientError(), CreditServiceError::invalidResponse());
    EXPECT_FALSE(QFile::exists(path));

    // The first record creates the folder and the file.
    const auto first = journal.recordCompletion(QStringLiteral("s"), QStringLiteral("o"), QStringLiteral("r1"), 120000, false);
    ASSERT_TRUE(first.ok()) << first.errorDescription().toStdString();
    const QJsonArray stored = QJsonDocument::fromJson(readFileBytes(path)).array();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].toObject(), (QJsonObject{{"id", first.value().id.toString(QUuid::WithoutBraces).toUpper()},
                                                 {"server", "s"},
                                                 {"ownerID", "o"},
                                                 {"reservationID", "r1"},
                                                 {"consumedMilliseconds", 120000},
                                                 {"cancelled", false}}));
    EXPECT_FALSE(readFileBytes(path).contains(' ')) << "compact JSON";

    // The same settlement again is the same entry.
    const auto again = journal.recordCompletion(QStringLiteral("s"), QStringLiteral("o"), QStringLiteral("r1"), 120000, false);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value(), first.value());

    // Another amount or another choice conflicts, and the stored entry stays as it was.
    const QByteArray before = readFileBytes(path);
    for (const auto &[amount, cancelled] : {std::pair<qint64, bool>{90000, false}, std::pair<qint64, bool>{120000, true}}) {
        const auto conflict = journal.recordCompletion(QStringLiteral("s"), QStringLiteral("o"), QStringLiteral("r1"), amount, cancelled);
        ASSERT_TRUE(!conflict.ok() && conflict.error().clientError());
        EXPECT_EQ(conflict.error().clientError()->code, std::optional<QString>(QStringLiteral("COMPLETION_CONFLICT")));
        EXPECT_EQ(conflict.errorDescription(), QStringLiteral("保存済みの利用時間と確定内容が一致しません。"));
    }
    EXPECT_EQ(readFileBytes(path), before);

    // Other backends and accounts are kept apart.
    const auto otherServer = journal.recordCompletion(QStringLiteral("s2"), QStringLiteral("o"), QStringLiteral("r1"), 5, true);
    const auto otherOwner = journal.recordCompletion(QStringLiteral("s"), QStringLiteral("o2"), QStringLiteral("r1"), 6, false);
    ASSERT_TRUE(otherServer.ok() && otherOwner.ok());
    EXPECT_EQ(journal.pendingCompletions(QStringLiteral("s"), QStringLiteral("o")).value(), QList{first.value()});
    EXPECT_EQ(journal.pendingCompletions(QStringLiteral("S"), QStringLiteral("o")).value().size(), 0);

    EXPECT_TRUE(journal.removeAll(QStringLiteral("s"), QStringLiteral("o3")).ok());
    EXPECT_EQ(QJsonDocument::fromJson(readFileBytes(path)).array().size(), 3);
    EXPECT_TRUE(journal.removeAll(QStringLiteral("s"), QStringLiteral("o2")).ok());
    EXPECT_TRUE(journal.remove(otherServer.value().id).ok());
    EXPECT_TRUE(journal.remove(QUuid::createUuid()).ok());
    EXPECT_TRUE(journal.remove(first.value().id).ok());
    EXPECT_EQ(readFileBytes(path), QByteArray("[]"));
}

TEST_F(JournalTest, AnUnreadableJournalIsSetAsideAndReplaced)
{
    const QList<QByteArray> broken = {
        "{ this is not JSON",
        R"({"id":"not a list"})",
        R"([{"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","server":"s","ownerID":"o","reservationID":"r","consumedMilliseconds":1}])",
        R"([{"id":"nope","server":"s","ownerID":"o","reservationID":"r","consumedMilliseconds":1,"cancelled":false}])",
    };
    for (const QByteArray &content : broken) {
        SCOPED_TRACE(content.toStdString());
        QDir(folder.filePath(QStringLiteral("Voxlane"))).removeRecursively();
        writeFileBytes(path, content);
        QStringList setAside;
        QMetaObject::Connection connection = QObject::connect(
            &journal, &CreditCompletionJournal::unreadableJournalSetAside,
            [&](const QString &movedTo, const QString &) { setAside.append(movedTo); });

        // A new settlement is not blocked.
        const auto recorded = journal.recordCompletion(QStringLiteral("s"), QStringLiteral("o"), QStringLiteral("r9"), 10, false);
        ASSERT_TRUE(recorded.ok()) << recorded.errorDescription().toStdString();
        EXPECT_EQ(journal.pendingCompletions(QStringLiteral("s"), QStringLiteral("o")).value(), QList{recorded.value()});

        // The old file is kept under a dated name, and the fact is reported once.
        const QString aside = folder.filePath(QStringLiteral("Voxlane/pending-credit-completions.unreadable-20250314-092653.json"));
        EXPECT_EQ(readFileBytes(aside), content);
        ASSERT_EQ(setAside.size(), 1);
        EXPECT_EQ(setAside[0], aside);
        EXPECT_TRUE(CreditCompletionJournal::setAsideMessage(aside).endsWith(aside));
        QObject::disconnect(connection);
    }

    // A second unreadable file in the same second does not overwrite the first one set aside.
    writeFileBytes(path, "garbage again");
    EXPECT_TRUE(journal.pendingCompletions(QStringLiteral("s"), QStringLiteral("o")).ok());
    EXPECT_EQ(readFileBytes(folder.filePath(QStringLiteral("Voxlane/pending-credit-completions.unreadable-20250314-092653-2.json"))),
              QByteArray("garbage again"));
    EXPECT_EQ(readFileBytes(path), QByteArray("[]"));
}

namespace {

// Settlements against the stand-in through the real base URL.
class SettlementTest : public JournalTest
{
protected:
    void SetUp() override
    {
        JournalTest::SetUp();
        ASSERT_TRUE(standin.start());
        standin.mergeState({{QStringLiteral("accessTokens"),
                             QJsonObject{{token, QStringLiteral("user-a")}, {otherToken, QStringLiteral("user-b")}}}});
        // Real time-outs: only the journal takes the test clock (for the dates in set-aside names).
        credit = std::make_unique<CreditService>(apiBaseURL(), network, journal);
        server = backendServerText(apiBaseURL());
    }

    QString reserve(const QString &accessToken)
    {
        const auto reservation = awaitResult<CreditResult<CreditReservation>>([&](auto done) {
            credit->send<CreditReservation>(credit->makeReservationRequest({UsageMode::Realtime, QUuid::createUuid(),
                                                                            QUuid::createUuid(), 0, 1}, accessToken), done);
        });
        EXPECT_TRUE(reservation.ok()) << reservation.errorDescription().toStdString();
        return reservation.ok() ? reservation.value().id : QString();
    }

    CreditResult<std::monostate> settle(const QString &reservationID, qint64 consumed, bool cancelled,
                                        CreditService::AccessTokenProvider provider = {})
    {
        return awaitResult<CreditResult<std::monostate>>([&](auto done) {
            credit->completeReservation(token, reservationID, consumed, cancelled, provider, done);
        });
    }

    CreditResult<std::monostate> resend(const QString &accessToken)
    {
        return awaitResult<CreditResult<std::monostate>>([&](auto done) { credit->resendPendingCompletions(accessToken, done); });
    }

    QList<QJsonObject> settlementRequests()
    {
        QList<QJsonObject> found;
        for (const QJsonValue &entry : standin.log()) {
            const QString path = entry[QStringLiteral("path")].toString();
            if (path.endsWith(QStringLiteral("/complete")) || path.endsWith(QStringLiteral("/cancel")))
                found.append(entry.toObject());
        }
        return found;
    }

    const QString token = makeAccessToken(QStringLiteral("user-a"));
    const QString otherToken = makeAccessToken(QStringLiteral("user-b"));
    BackendStandin standin;
    QNetworkAccessManager network;
    std::unique_ptr<CreditService> credit;
    QString server;
};

} // namespace

TEST_F(SettlementTest, AFailedSettlementWaitsInTheJournalUntilTheServerIsBack)
{
    const QString reservation = reserve(token);
    standin.script({{"pathRegex", "/complete$"}, {"status", 503}, {"text", "<html>maintenance</html>"}, {"times", 2}});

    const auto failed = settle(reservation, 90000, false);
    ASSERT_TRUE(!failed.ok() && failed.error().clientError());
    EXPECT_EQ(failed.errorDescription(), QStringLiteral("クレジットサーバーへ接続できませんでした。"));
    // Settling again while it is journaled sends the stored entry and adds no second one.
    EXPECT_FALSE(settle(reservation, 90000, false).ok());

    const QJsonArray stored = QJsonDocument::fromJson(readFileBytes(path)).array();
    ASSERT_EQ(stored.size(), 1);
    const QJsonObject entry = stored[0].toObject();
    EXPECT_EQ(entry.keys(), (QStringList{"cancelled", "consumedMilliseconds", "id", "ownerID", "reservationID", "server"}));
    EXPECT_TRUE(parseStoredUuid(entry[QStringLiteral("id")].toString()).has_value());
    EXPECT_EQ(entry[QStringLiteral("id")].toString(), entry[QStringLiteral("id")].toString().toUpper());
    EXPECT_EQ(entry[QStringLiteral("server")].toString(), apiBaseURL().toString());
    EXPECT_EQ(entry[QStringLiteral("ownerID")].toString(), QStringLiteral("user-a"));
    EXPECT_EQ(entry[QStringLiteral("reservationID")].toString(), reservation);
    EXPECT_EQ(entry[QStringLiteral("consumedMilliseconds")].toInteger(), 90000);
    EXPECT_EQ(entry[QStringLiteral("cancelled")].toBool(), false);

    // Entries of another backend and of another account wait for their own.
    ASSERT_TRUE(journal.recordCompletion(QStringLiteral("https://other.example.org/api/voxlane"), QStringLiteral("user-a"),
                                         QStringLiteral("res-elsewhere"), 1, false).ok());
    ASSERT_TRUE(journal.recordCompletion(server, QStringLiteral("user-b"), QStringLiteral("res-of-b"), 2, false).ok());

    // The server is back: the resend sends exactly the entry of this backend and account, once.
    const int sentBefore = settlementRequests().size();
    const auto resent = resend(token);
    ASSERT_TRUE(resent.ok()) << resent.errorDescription().toStdString();
    const QList<QJsonObject> sent = settlementRequests().mid(sentBefore);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0][QStringLiteral("path")].toString(), QStringLiteral("/usage/%1/complete").arg(reservation));
    EXPECT_EQ(loggedJsonBody(sent[0]), (QJsonObject{{"consumedMilliseconds", 90000}}));
    EXPECT_EQ(standin.state()[QStringLiteral("reservations")][reservation][QStringLiteral("state")].toString(),
              QStringLiteral("completed"));

    const QJsonArray left = QJsonDocument::fromJson(readFileBytes(path)).array();
    ASSERT_EQ(left.size(), 2);
    EXPECT_EQ(left[0][QStringLiteral("reservationID")].toString(), QStringLiteral("res-elsewhere"));
    EXPECT_EQ(left[1][QStringLiteral("reservationID")].toString(), QStringLiteral("res-of-b"));

    // Nothing more to send: no request at all.
    const int logged = standin.log().size();
    EXPECT_TRUE(resend(token).ok());
    EXPECT_EQ(standin.log().size(), logged);

    // The account deleted: its entries go; then the file holds [].
    ASSERT_TRUE(journal.removeAll(QStringLiteral("https://other.example.org/api/voxlane"), QStringLiteral("user-a")).ok());
    ASSERT_TRUE(journal.removeAll(server, QStringLiteral("user-b")).ok());
    EXPECT_EQ(readFileBytes(path), QByteArray("[]"));
}

TEST_F(SettlementTest, AnOfflineSettlementIsKeptAndSentLater)
{
    const QString reservation = reserve(token);
    standin.stop();
    // The reservation left a kept-alive connection behind; whether this process has read the
    // stand-in's close of it yet is a matter of scheduling, and a request written into it fails as
    // "closed by the remote host" instead. The case here is a backend already gone when the
    // settlement is sent, so the settlement connects anew.
    network.clearConnectionCache();
    const auto offline = settle(reservation, 1000, true);
    ASSERT_NE(offline.error().systemError(), nullptr);
    EXPECT_EQ(offline.error().systemError()->networkError, QNetworkReply::ConnectionRefusedError);
    EXPECT_EQ(journal.pendingCompletions(server, QStringLiteral("user-a")).value().size(), 1);
    // A resend before the next reservation fails the same way and keeps it.
    EXPECT_FALSE(resend(token).ok());
    EXPECT_EQ(journal.pendingCompletions(server, QStringLiteral("user-a")).value().size(), 1);
}

TEST_F(SettlementTest, ResendStopsAtATransientFailureAndDropsARefusalForGood)
{
    struct Case {
        int status;
        bool dropped; // refused for good: out of the journal, and the round goes on
    };
    const QList<Case> cases = {{409, true}, {404, true}, {400, true}, {401, false}, {403, false},
                               {408, false}, {429, false}, {500, false}, {503, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        const QStringList reservations = {reserve(token), reserve(token), reserve(token)};
        standin.script({{"pathRegex", "/complete$"}, {"status", 500}, {"times", 3}});
        for (const QString &reservation : reservations)
            EXPECT_FALSE(settle(reservation, 100, false).ok());
        ASSERT_EQ(journal.pendingCompletions(server, QStringLiteral("user-a")).value().size(), 3);

        standin.script({{"path", QStringLiteral("/usage/%1/complete").arg(reservations[1])},
                        {"status", c.status}, {"json", envelope("SOMETHING_ELSE", "二件目が失敗")}});
        const auto resent = resend(token);
        const auto left = journal.pendingCompletions(server, QStringLiteral("user-a")).value();
        if (c.dropped) {
            EXPECT_TRUE(resent.ok()) << resent.errorDescription().toStdString();
            EXPECT_TRUE(left.isEmpty());
            // The third was sent in the same round.
            EXPECT_EQ(standin.requests(QStringLiteral("/usage/%1/complete").arg(reservations[2])).size(), 2);
            continue;
        }
        ASSERT_TRUE(!resent.ok() && resent.error().clientError());
        EXPECT_EQ(resent.error().clientError()->code, std::optional<QString>(QStringLiteral("SOMETHING_ELSE")));
        EXPECT_EQ(resent.error().clientError()->httpStatus, std::optional<int>(c.status));
        ASSERT_EQ(left.size(), 2);
        EXPECT_EQ(left[0].reservationID, reservations[1]);
        EXPECT_EQ(left[1].reservationID, reservations[2]);
        // The third was not tried in that round.
        EXPECT_EQ(standin.requests(QStringLiteral("/usage/%1/complete").arg(reservations[2])).size(), 1);
        ASSERT_TRUE(journal.removeAll(server, QStringLiteral("user-a")).ok());
    }

    // A settlement refused for good when it is first sent leaves the journal too, and the caller
    // hears of the refusal.
    const QString reservation = reserve(token);
    standin.script({{"path", QStringLiteral("/usage/%1/complete").arg(reservation)}, {"status", 404},
                    {"json", envelope("RESERVATION_NOT_FOUND", "予約が見つかりません。")}});
    const auto refused = settle(reservation, 100, false);
    ASSERT_TRUE(!refused.ok() && refused.error().clientError());
    EXPECT_EQ(refused.error().clientError()->code, std::optional<QString>(QStringLiteral("RESERVATION_NOT_FOUND")));
    EXPECT_TRUE(journal.pendingCompletions(server, QStringLiteral("user-a")).value().isEmpty());
}

TEST_F(SettlementTest, TheTokenProviderMustStayWithTheSameAccount)
{
    const QString reservation = reserve(token);
    const auto changed = settle(reservation, 500, false, [this](CreditService::Callback<QString> done) { done(otherToken); });
    ASSERT_TRUE(!changed.ok() && changed.error().clientError());
    EXPECT_EQ(changed.error().clientError()->code, std::optional<QString>(QStringLiteral("ACCOUNT_CHANGED")));
    EXPECT_EQ(changed.errorDescription(), QStringLiteral("元のアカウントで利用時間を再送してください。"));
    EXPECT_TRUE(settlementRequests().isEmpty());

    const auto providerFailed = settle(reservation, 500, false, [](CreditService::Callback<QString> done) {
        done(CreditServiceError::invalidResponse());
    });
    ASSERT_TRUE(!providerFailed.ok() && providerFailed.error().clientError());
    EXPECT_EQ(*providerFailed.error().clientError(), CreditServiceError::invalidResponse());
    EXPECT_EQ(journal.pendingCompletions(server, QStringLiteral("user-a")).value().size(), 1);

    // The other account cannot send it; a fresh token of the same account (asked for later) can.
    EXPECT_TRUE(resend(otherToken).ok());
    EXPECT_TRUE(settlementRequests().isEmpty());
    const QString fresh = makeAccessToken(QStringLiteral("user-a"));
    standin.mergeState({{QStringLiteral("accessTokens"), QJsonObject{{token, "user-a"}, {fresh, "user-a"}}}});
    const auto settled = settle(reservation, 500, false, [fresh](CreditService::Callback<QString> done) {
        QTimer::singleShot(0, [done, fresh] { done(fresh); });
    });
    EXPECT_TRUE(settled.ok()) << settled.errorDescription().toStdString();
    ASSERT_EQ(settlementRequests().size(), 1);
    EXPECT_EQ(settlementRequests()[0][QStringLiteral("headers")][QStringLiteral("authorization")].toString(),
              QStringLiteral("Bearer ") + fresh);
    EXPECT_EQ(readFileBytes(path), QByteArray("[]"));
}

TEST_F(SettlementTest, AnUnreadableTokenFailsBeforeAnythingIsJournaled)
{
    const auto result = awaitResult<CreditResult<std::monostate>>([&](auto done) {
        credit->completeReservation(QStringLiteral("not-a-token"), QStringLiteral("r"), 1, false, {}, done);
    });
    ASSERT_TRUE(!result.ok() && result.error().clientError());
    EXPECT_EQ(*result.error().clientError(), CreditServiceError::invalidResponse());
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(standin.log().isEmpty());
}

// A write killed between its temporary file and the rename leaves "<file>.XXXXXX" beside the
// journal. Opening the journal removes such leftovers of its own file, and nothing else.
TEST(CreditCompletionJournalLeftovers, LeftoversOfInterruptedWritesAreRemovedOnOpening)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("pending-credit-completions.json"));
    const QStringList leftovers{QStringLiteral("pending-credit-completions.json.AbCdEf"),
                                QStringLiteral("pending-credit-completions.json.ZZZZZZ")};
    const QStringList others{QStringLiteral("pending-credit-completions.json"),
                             QStringLiteral("pending-credit-completions.json.AbCdE"),
                             QStringLiteral("pending-credit-completions.json.AbCdEfG"),
                             QStringLiteral("pending-credit-completions.json.AbC_Ef"),
                             QStringLiteral("pending-credit-completions.unreadable-20250314-092653.json"),
                             QStringLiteral("user-words.json.AbCdEf")};
    for (const QString &name : leftovers + others)
        writeFileBytes(folder.filePath(name), "x");

    CreditCompletionJournal journal(path);

    QStringList remaining = QDir(folder.path()).entryList(QDir::Files | QDir::Hidden);
    QStringList expected = others;
    remaining.sort();
    expected.sort();
    EXPECT_EQ(remaining, expected);
}
