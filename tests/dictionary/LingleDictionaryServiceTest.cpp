#include "dictionary/LingleDictionaryService.h"

#include "StandinControl.h"
#include "ManualClock.h"

#include <gtest/gtest.h>

using namespace voxlane;
using namespace voxlane::test;
using RemoteAccount = LingleDictionaryService::RemoteAccount;

namespace {

const QString kServiceLingle = QStringLiteral("tools/lingle-standin/lingle_standin.py");

// A refused list comes back as one account called FAILED, so a parse error shows up as a readable
// mismatch in the comparison instead of a read from an empty result.
QList<RemoteAccount> accountsOf(const char *json)
{
    return LingleDictionaryService::parseAccountList(QByteArray(json)).value_or(QList<RemoteAccount>{{"FAILED", ""}});
}

} // namespace

TEST(LingleDictionaryProtocol, AccountListIsReadLeniently)
{
    using L = QList<RemoteAccount>;
    EXPECT_EQ(accountsOf(R"({"dictionaries": null})"), L{});
    EXPECT_EQ(accountsOf(R"({"dictionaries": [{"account": 42}]})"), (L{{"42", "42"}}));
    // A numeric name is turned into text. The object without an identifier and the two entries
    // that are no objects are skipped without spoiling the rest.
    EXPECT_EQ(accountsOf(R"({"dictionaries": [{"account": "a", "display_name": 7}, {"display_name": "x"}, "s", 3]})"),
              (L{{"a", "7"}}));
    EXPECT_EQ(accountsOf(R"({"dictionaries": [{"account": true, "display_name": "t"}]})"), (L{{"1", "t"}}));
    // The list may also be an object, whose keys then stand in for missing identifiers: k1 is used
    // that way. k3 carries an identifier of its own, and even an empty one wins over the key.
    // Blank identifiers pass here; the cache drops them later.
    EXPECT_EQ(accountsOf(R"({"dictionaries": {"k1": {"display_name": "名前"}, "k2": "plain", "k3": {"account": ""}}})"),
              (L{{"k1", "名前"}, {"", ""}}));
    // A missing "dictionaries" key is an error, whereas a null value, as in the first case above,
    // is an empty list.
    for (const char *failing : {"{}", R"({"dictionaries": "text"})", R"({"dictionaries": 1})", "[]", "not json", ""})
        EXPECT_FALSE(LingleDictionaryService::parseAccountList(failing)) << failing;
}

TEST(LingleDictionaryProtocol, WordsOfEveryRequestedAccount)
{
    const auto table = LingleDictionaryService::parseWords(
        R"({"a": [{"written": "東京", "spoken": "とうきょう"}, {"written": "x"}, {"written": 7, "spoken": "なな"}, 5,
                  {"written": " 余白 ", "spoken": "よはく"}],
            "b": null, "other": [{"written": "無視", "spoken": "むし"}]})",
        {QStringLiteral("a"), QStringLiteral("b")});
    ASSERT_TRUE(table);
    // The answer also holds "other", which was not requested and so does not enter the table.
    EXPECT_EQ(table->keys().size(), 2);
    // The padding around 余白 is kept: parsing converts types and skips incomplete entries, while
    // trimming is left to the cache.
    EXPECT_EQ(table->value(QStringLiteral("a")),
              (QList<LingleDictionaryWord>{{"東京", "とうきょう"}, {"7", "なな"}, {" 余白 ", "よはく"}}));
    EXPECT_TRUE(table->value(QStringLiteral("b")).isEmpty());
    // One requested account without a key in the answer refuses the whole answer, so a gap is
    // never mistaken for an account without words, which is null or an empty list.
    EXPECT_FALSE(LingleDictionaryService::parseWords(R"({"b": []})", {QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_FALSE(LingleDictionaryService::parseWords("{}", {QStringLiteral("a")}));
    EXPECT_FALSE(LingleDictionaryService::parseWords(R"({"a": {"written": "x"}})", {QStringLiteral("a")}));
    EXPECT_FALSE(LingleDictionaryService::parseWords("", {QStringLiteral("a")}));
}

TEST(LingleDictionaryProtocol, BaseAddressOverrideMustBeSafe)
{
    // The variable belongs to the whole process, so its value is put back at the end. A null byte
    // array means it was unset and an empty one that it was set to nothing, which is why the end
    // of the test asks isNull.
    const QByteArray saved = qgetenv("VOXLANE_LINGLE_API_BASE_URL");
    // The comma operator clears the variable first, so the address read after it is the built-in
    // one whatever the environment held.
    const QUrl builtIn = (qunsetenv("VOXLANE_LINGLE_API_BASE_URL"), LingleDictionaryService::defaultApiBaseUrl());
    EXPECT_EQ(builtIn.scheme(), QStringLiteral("https"));
    EXPECT_TRUE(builtIn.path().endsWith(QStringLiteral("/api/")));
    // Plain http is accepted for the two loopback hosts and refused for a remote one, https is
    // accepted for a remote host, and ftp is refused even on loopback. A refused value falls back
    // to the built-in address without an error.
    const std::vector<std::pair<const char *, bool>> cases = {{"http://127.0.0.1:8123/api/", true},
                                                              {"http://localhost:8123/api/", true},
                                                              {"https://dictionary.example/api/", true},
                                                              {"http://dictionary.example/api/", false},
                                                              {"ftp://127.0.0.1/api/", false}};
    for (const auto &[value, accepted] : cases) {
        qputenv("VOXLANE_LINGLE_API_BASE_URL", value);
        EXPECT_EQ(LingleDictionaryService::defaultApiBaseUrl(), accepted ? QUrl(QString::fromLatin1(value)) : builtIn)
            << value;
    }
    if (saved.isNull())
        qunsetenv("VOXLANE_LINGLE_API_BASE_URL");
    else
        qputenv("VOXLANE_LINGLE_API_BASE_URL", saved);
}

TEST(LingleDictionaryProtocol, RequestsAndHttpOutcomes)
{
    application();
    StandinProcess lingle;
    ASSERT_TRUE(lingle.start(kServiceLingle)) << lingle.errorText().toStdString();
    StandinControl control(lingle);
    control.setState({{"tokens", QJsonObject{{"tk", QJsonObject{{"dictionaries", QJsonArray{QJsonObject{{"account", "a"}}}},
                                                                 {"words", QJsonObject{{"a", QJsonArray()}}}}}}}});
    ManualClock clock;
    QNetworkAccessManager network;
    LingleDictionaryService service(lingle.baseUrl().resolved(QUrl(QStringLiteral("api/"))), &network, clock);
    QObject context;
    auto accounts = [&](const QString &token) {
        return *await<LingleDictionaryResult<QList<RemoteAccount>>>(
            [&](auto done) { service.fetchAccounts(token, &context, done); });
    };
    auto words = [&](const QStringList &ids) {
        return *await<LingleDictionaryResult<LingleDictionaryService::WordTable>>(
            [&](auto done) { service.fetchWords(QStringLiteral("tk"), ids, &context, done); });
    };

    const auto listed = accounts(QStringLiteral("tk"));
    ASSERT_TRUE(listed.ok()) << listed.error().errorDescription().toStdString();
    EXPECT_EQ(listed.value(), (QList<RemoteAccount>{{"a", "a"}}));
    const auto aWords = words({QStringLiteral("a")});
    ASSERT_TRUE(aWords.ok()) << aWords.error().errorDescription().toStdString();
    const QJsonArray log = control.log();
    ASSERT_EQ(log.size(), 2);
    EXPECT_EQ(log[0].toObject().value(QStringLiteral("path")).toString(), QStringLiteral("/api/get_public_dictionaries"));
    // The body is compared as text, so its form is part of the contract: indented by two spaces, a
    // space on both sides of the colon, and keys in sorted order, which puts "accounts" before
    // "token" in the next check.
    EXPECT_EQ(log[0].toObject().value(QStringLiteral("body")).toString(), QStringLiteral("{\n  \"token\" : \"tk\"\n}"));
    EXPECT_EQ(log[1].toObject().value(QStringLiteral("body")).toString(),
              QStringLiteral("{\n  \"accounts\" : [\n    \"a\"\n  ],\n  \"token\" : \"tk\"\n}"));
    for (const QJsonValue &entry : log) {
        EXPECT_EQ(entry.toObject().value(QStringLiteral("method")).toString(), QStringLiteral("POST"));
        EXPECT_EQ(header(entry, QStringLiteral("accept")), QStringLiteral("application/json"));
        EXPECT_EQ(header(entry, QStringLiteral("content-type")), QStringLiteral("application/json"));
        EXPECT_EQ(header(entry, QStringLiteral("authorization")), QString()); // the token is only in the body
    }

    // A refused token, a server error, an empty 204 and a word answer without the account.
    EXPECT_EQ(accounts(QStringLiteral("wrong")).error(), LingleDictionaryCacheError::requestFailed(401));
    // The scripted body would parse as a valid empty list, so the error has to come from the
    // status code.
    control.script({{"path", "/api/get_public_dictionaries"}, {"status", 500}, {"json", QJsonObject{{"dictionaries", QJsonArray()}}}});
    const auto failed = accounts(QStringLiteral("tk"));
    EXPECT_EQ(failed.error().errorDescription(), QStringLiteral("リングル辞書の取得に失敗しました（HTTP 500）。"));
    // A 204 counts as success by its status but brings no JSON, so it is reported as an invalid
    // response and not as an empty list.
    control.script({{"path", "/api/get_public_dictionaries"}, {"status", 204}});
    EXPECT_EQ(accounts(QStringLiteral("tk")).error().kind(), LingleDictionaryCacheError::Kind::InvalidResponse);
    EXPECT_EQ(words({QStringLiteral("a"), QStringLiteral("unknown")}).error().errorDescription(),
              QStringLiteral("リングル辞書から正しいデータを取得できませんでした。"));

    // The 30 s time-out, on the test's clock, against an answer that takes 30 s of real time.
    control.script({{"path", "/api/get_public_dictionaries"}, {"delaySeconds", 30}, {"json", QJsonObject{{"dictionaries", QJsonValue()}}}});
    std::optional<LingleDictionaryResult<QList<RemoteAccount>>> answer;
    // Counting from here lets the wait below recognise the new request among those already logged.
    const qsizetype logged = control.log().size();
    service.fetchAccounts(QStringLiteral("tk"), &context, [&](const auto &result) { answer = result; });
    // The time-out restarts whenever data moves: the clock moves once the request is all sent and
    // what its sending told this thread has been taken in (the upload's progress, arriving after the
    // clock had moved, started the 30 s again on a loaded machine).
    ASSERT_TRUE(runUntil([&] { return control.log().size() > logged; }));
    processPendingEvents();
    // The one active timer is the request's time-out. Moving the clock before it is armed would
    // not count towards its 30 seconds.
    ASSERT_TRUE(runUntil([&] { return clock.activeTimers() == 1; }));
    // 29 seconds must leave the request open, and the one second added below reaches exactly 30,
    // so both sides of the limit are covered.
    clock.advance(std::chrono::seconds(29));
    processPendingEvents();
    EXPECT_FALSE(answer.has_value());
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(runUntil([&] { return answer.has_value(); }));
    const auto late = *answer;
    // A time-out shares its kind with other transport errors; the message is what sets it apart.
    EXPECT_EQ(late.error().kind(), LingleDictionaryCacheError::Kind::Transport);
    EXPECT_EQ(late.error().errorDescription(), QStringLiteral("リングル辞書への要求がタイムアウトしました。"));
}
