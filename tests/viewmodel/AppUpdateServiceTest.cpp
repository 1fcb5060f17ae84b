// The update check against the backend stand-in's version document: what a check publishes and
// caches for each document, the request it sends, the size limit, and the release restored at
// launch.

#include "ViewModelTestSupport.h"

#include "viewmodel/AppUpdateService.h"

#include <QJsonArray>

namespace voxlane::test {
namespace {

// The three texts separate the stages of a failure. This one is for an answer refused for its
// status or size, kNotRead for a document whose schema or version is not accepted, and kNotChecked
// for content that is no JSON or names no version.
const QString kNotObtained = QStringLiteral("更新情報を取得できませんでした。");
const QString kNotRead = QStringLiteral("更新情報を読み取れませんでした。");
const QString kNotChecked = QStringLiteral("更新情報を確認できませんでした。");

// Each test builds its own service, because the cached release is restored during construction.
// Settings therefore have to be prepared before makeService() is called.
class AppUpdateServiceTest : public ViewModelTest
{
protected:
    // Resolves to the /version path under which the tests look up requests in the backend's log.
    QUrl versionURL() const { return backend().baseUrl().resolved(QUrl(QStringLiteral("version"))); }

    std::unique_ptr<AppUpdateService> makeService(const QString &installed)
    {
        // An empty text stands for an unknown installed version, against which the documents table
        // expects even 0.0.1 to be announced.
        return std::make_unique<AppUpdateService>(InstalledAppVersion::fromText(installed), versionURL());
    }

    void serve(const QJsonObject &document) { backend().mergeState({{QStringLiteral("version"), document}}); }

    // Runs one check to its end.
    void check(AppUpdateService &service, bool userInitiated)
    {
        // Counted beforehand so that the check at the end proves exactly one new request, however
        // many checks ran earlier in the test.
        const int before = int(backend().requests(QStringLiteral("/version")).size());
        service.checkForUpdates(userInitiated);
        if (userInitiated) {
            // A check the user started must show as running as soon as the call returns. A failed
            // ASSERT further down leaves only this helper, and the calling test goes on.
            EXPECT_EQ(service.checkStatus().kind, AppUpdateCheckStatus::Kind::checking);
        }
        // The answer has been read and applied (an automatic check may change nothing else).
        ASSERT_TRUE(waitUntil([&] { return !service.isCheckRunning(); }));
        EXPECT_EQ(backend().requests(QStringLiteral("/version")).size(), before + 1);
    }
};

// Runs every document twice, as an automatic check and as one the user started, each with emptied
// settings and a new service. Both must agree on whether there is a release; only the second may
// report a status.
TEST_F(AppUpdateServiceTest, DocumentsTable)
{
    struct Case {
        const char *name;
        QString installed;
        QJsonObject document;
        std::optional<QString> published; // technical version of the release published, if any
        // Left at its default when a release is published: the announcement then takes the place
        // of a status message.
        AppUpdateCheckStatus userStatus;
    };
    const AppUpdateCheckStatus upToDate{AppUpdateCheckStatus::Kind::upToDate, {}};
    auto document = [](const QJsonValue &version, int schema = 1) {
        return QJsonObject{{QStringLiteral("schemaVersion"), schema}, {QStringLiteral("linuxVersion"), version}};
    };
    const Case cases[] = {
        {"newer", QStringLiteral("1.4.1"), document(QStringLiteral("1.4.2")), QStringLiteral("1.4.2"), {}},
        {"the same, with blanks around", QStringLiteral("1.4.2"), document(QStringLiteral(" 1.4.2\n")), std::nullopt, upToDate},
        {"1.4 equals 1.4.0", QStringLiteral("1.4"), document(QStringLiteral("1.4.0")), std::nullopt, upToDate},
        {"older", QStringLiteral("2.0.0"), document(QStringLiteral("1.9.9")), std::nullopt, upToDate},
        {"1.10 above 1.9", QStringLiteral("1.9.0"), document(QStringLiteral("1.10.0")), QStringLiteral("1.10.0"), {}},
        {"installed version unknown", QString(), document(QStringLiteral("0.0.1")), QStringLiteral("0.0.1"), {}},
        {"two numbers", QStringLiteral("1.4.1"), document(QStringLiteral("1.5")), std::nullopt, AppUpdateCheckStatus::failed(kNotRead)},
        {"a pre-release", QStringLiteral("1.4.1"), document(QStringLiteral("1.5.0-beta")), std::nullopt, AppUpdateCheckStatus::failed(kNotRead)},
        {"schema 2", QStringLiteral("1.4.1"), document(QStringLiteral("1.5.0"), 2), std::nullopt, AppUpdateCheckStatus::failed(kNotRead)},
        {"no version", QStringLiteral("1.4.1"), QJsonObject{{QStringLiteral("schemaVersion"), 1}}, std::nullopt, AppUpdateCheckStatus::failed(kNotChecked)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Without clearing, a cached release would be restored by the next service. The automatic
        // run of the first case leaves 1.4.2 behind, and the second service, installed as 1.4.1,
        // would have an update before its own check.
        QSettings().clear();
        serve(c.document);
        // An automatic check: only a newer release changes anything.
        auto automatic = makeService(c.installed);
        check(*automatic, false);
        // Holds for unreadable documents too: an automatic check fails silently.
        EXPECT_EQ(automatic->checkStatus(), AppUpdateCheckStatus());
        EXPECT_EQ(automatic->availableUpdate().has_value(), c.published.has_value());

        QSettings().clear();
        auto service = makeService(c.installed);
        check(*service, true);
        // check() waits for isCheckRunning() only, so the status is waited for separately before
        // it is compared.
        ASSERT_TRUE(waitUntil([&] { return service->checkStatus().kind != AppUpdateCheckStatus::Kind::checking; }));
        EXPECT_EQ(service->checkStatus(), c.userStatus) << service->checkStatus().message.toStdString();
        const QVariant cached = QSettings().value(QLatin1StringView(AppUpdateService::cachedReleaseKey));
        if (c.published) {
            ASSERT_TRUE(service->availableUpdate().has_value());
            const AppUpdateRelease &release = *service->availableUpdate();
            EXPECT_EQ(release.technicalVersion, *c.published);
            // The display version keeps the first two numbers: 1.4.2 is shown as 1.4 and 1.10.0 as
            // 1.10.
            EXPECT_EQ(release.displayVersion, majorMinorText(*c.published));
            // The documents in the table carry only a schema and a version, so the address and the
            // message are the service's defaults.
            EXPECT_EQ(release.downloadURL, AppUpdateService::defaultDownloadURL());
            EXPECT_EQ(release.message, QStringLiteral("機能改善と不具合修正を含むアップデートです。"));
            // The cached bytes must parse back to an equal release, since the next launch restores
            // from them.
            EXPECT_EQ(AppUpdateRelease::fromJson(cached.toByteArray()), release);
            EXPECT_TRUE(service->shouldShowUpdateBanner());
        } else {
            EXPECT_FALSE(service->availableUpdate().has_value());
        }
    }
    // The title uses the display version alone. When that is empty a general text is shown, even
    // though the technical version 1.4.2 is known.
    EXPECT_EQ(AppUpdateService::bannerTitle({QStringLiteral("1.4"), QStringLiteral("1.4.2"), QUrl(), QString()}),
              QStringLiteral("バージョン 1.4"));
    EXPECT_EQ(AppUpdateService::bannerTitle({QString(), QStringLiteral("1.4.2"), QUrl(), QString()}),
              QStringLiteral("新しいバージョン"));
}

TEST_F(AppUpdateServiceTest, RequestsAndRefusedAnswers)
{
    serve({{QStringLiteral("schemaVersion"), 1}, {QStringLiteral("linuxVersion"), QStringLiteral("1.4.2")},
           {QStringLiteral("linuxMessage"), QStringLiteral("  新機能  ")}});
    auto service = makeService(QStringLiteral("1.4.1"));
    // The order matters below: the automatic request is the first in the log and the user's is the
    // second.
    check(*service, false);
    check(*service, true);
    const QList<QJsonObject> requests = backend().requests(QStringLiteral("/version"));
    ASSERT_EQ(requests.size(), 2);
    const QJsonObject automatic = requests[0];
    EXPECT_TRUE(automatic[QStringLiteral("query")].toObject().isEmpty());
    EXPECT_FALSE(automatic[QStringLiteral("headers")].toObject().contains(QStringLiteral("cache-control")));
    EXPECT_EQ(automatic[QStringLiteral("headers")][QStringLiteral("accept")].toString(), QStringLiteral("application/json"));
    const QJsonObject user = requests[1];
    // A QUuid made from unreadable text is null, so this demands a well-formed id. With the
    // no-cache header it keeps a user's check from being answered out of a cache; the automatic
    // request has neither.
    EXPECT_EQ(QUuid(user[QStringLiteral("query")][QStringLiteral("refresh")][0].toString()).isNull(), false);
    EXPECT_EQ(user[QStringLiteral("headers")][QStringLiteral("cache-control")].toString(), QStringLiteral("no-cache, no-store"));
    ASSERT_TRUE(service->availableUpdate().has_value());
    // The blanks around the document's message are trimmed.
    EXPECT_EQ(service->availableUpdate()->message, QStringLiteral("新機能"));

    struct Case {
        const char *name;
        QJsonObject script;
        QString text;
    };
    // Each scripted answer is meant for a single request, so none is left over for the next case.
    auto answer = [](int status, const QString &text) {
        return QJsonObject{{QStringLiteral("method"), QStringLiteral("GET")}, {QStringLiteral("path"), QStringLiteral("/version")},
                           {QStringLiteral("status"), status}, {QStringLiteral("text"), text}, {QStringLiteral("times"), 1}};
    };
    // Names a version far above the published 1.4.2. If an answer refused for its status or size
    // were read after all, 9.0.0 would appear in its place.
    const QString valid = QStringLiteral(R"({"schemaVersion":1,"linuxVersion":"9.0.0"})");
    // The limit is 1,048,576 bytes. Trailing blanks keep the padded JSON valid, so one byte more
    // is refused for its size alone, while the same limit filled with x passes the size check and
    // fails as a document.
    const Case refused[] = {
        {"status 500", answer(500, valid), kNotObtained},
        {"status 304", answer(304, QString()), kNotObtained},
        {"1,048,577 bytes", answer(200, valid + QString(1048577 - valid.size(), u' ')), kNotObtained},
        {"1,048,576 bytes, not a document", answer(200, QString(1048576, u'x')), kNotChecked},
        {"not JSON", answer(200, QStringLiteral("<html>")), kNotChecked},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.name);
        backend().script(c.script);
        check(*service, true);
        ASSERT_TRUE(waitUntil([&] { return service->checkStatus().kind != AppUpdateCheckStatus::Kind::checking; }));
        EXPECT_EQ(service->checkStatus(), AppUpdateCheckStatus::failed(c.text));
        EXPECT_EQ(service->availableUpdate()->technicalVersion, QStringLiteral("1.4.2")) << "a failure changes nothing else";
    }
    // Exactly 1 MiB that is a document is read whole.
    backend().script(answer(200, valid + QString(1048576 - valid.size(), u' ')));
    check(*service, true);
    ASSERT_TRUE(waitUntil([&] { return service->checkStatus().kind != AppUpdateCheckStatus::Kind::checking; }));
    // Now 9.0.0 does replace 1.4.2; this answer differs from the refused oversized one by a single
    // blank.
    EXPECT_EQ(service->availableUpdate()->technicalVersion, QStringLiteral("9.0.0"));
}

// The first check's answer is held back while a second check runs to its end. Only the later one
// may count, whatever the earlier answer says and whenever it arrives.
TEST_F(AppUpdateServiceTest, ALaterCheckReplacesARunningOne)
{
    serve({{QStringLiteral("schemaVersion"), 1}, {QStringLiteral("linuxVersion"), QStringLiteral("1.4.1")}});
    // Taken by the first request only; the second gets the served document, whose 1.4.1 equals the
    // installed version.
    backend().script({{QStringLiteral("method"), QStringLiteral("GET")}, {QStringLiteral("path"), QStringLiteral("/version")},
                      {QStringLiteral("status"), 200}, {QStringLiteral("json"), QJsonObject{{QStringLiteral("schemaVersion"), 1}, {QStringLiteral("linuxVersion"), QStringLiteral("3.0.0")}}},
                      {QStringLiteral("hold"), QStringLiteral("replaced")}, {QStringLiteral("times"), 1}});
    auto service = makeService(QStringLiteral("1.4.1"));
    service->checkForUpdates(false);
    ASSERT_TRUE(waitUntil([&] { return backend().requests(QStringLiteral("/version")).size() == 1; }));
    service->checkForUpdates(true);
    // Must become false while the first answer is still held, so the flag follows the later check
    // and not the replaced one.
    ASSERT_TRUE(waitUntil([&] { return !service->isCheckRunning(); }));
    EXPECT_EQ(service->checkStatus().kind, AppUpdateCheckStatus::Kind::upToDate);
    // The stand-in sends the replaced check's answer, held back until now; then nothing may happen
    // while that answer could still reach the service.
    backend().release(QStringLiteral("replaced"));
    ASSERT_TRUE(waitUntil([&] {
        // Index 0 is the replaced request. value() yields an empty object instead of failing when
        // the entry does not exist.
        return backend().requests(QStringLiteral("/version")).value(0)[QStringLiteral("finished")].toBool();
    }));
    // Something that must not happen cannot be waited for, so events run for a fixed time before
    // the checks.
    runEventsFor(std::chrono::milliseconds(200));
    EXPECT_FALSE(service->availableUpdate().has_value()) << "the replaced check's newer release is dropped";
    EXPECT_EQ(service->checkStatus().kind, AppUpdateCheckStatus::Kind::upToDate);
}

TEST_F(AppUpdateServiceTest, CachedReleaseIsAnnouncedAtLaunch)
{
    struct Case {
        const char *name;
        QString installed;
        QString url;
        bool restored;
    };
    const Case cases[] = {
        {"newer, https", QStringLiteral("1.4.1"), QStringLiteral("https://example.com/old.tar.gz"), true},
        {"plain http", QStringLiteral("1.4.1"), QStringLiteral("http://example.com/old.tar.gz"), false},
        {"no host", QStringLiteral("1.4.1"), QStringLiteral("https:///x"), false},
        {"caught up", QStringLiteral("1.4.2"), QStringLiteral("https://example.com/old.tar.gz"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const AppUpdateRelease stored{QStringLiteral("1.4"), QStringLiteral("1.4.2"), QUrl(c.url), QStringLiteral("前回")};
        // Stored before the service is made. The result is checked right after construction, with
        // no check run and no events processed.
        QSettings().setValue(QLatin1StringView(AppUpdateService::cachedReleaseKey), stored.toJson());
        auto service = makeService(c.installed);
        EXPECT_EQ(service->availableUpdate().has_value(), c.restored);
        if (c.restored) {
            // The stored address only decides whether the release is accepted; the one offered is
            // always the default, not old.tar.gz.
            EXPECT_EQ(service->availableUpdate()->downloadURL, AppUpdateService::defaultDownloadURL());
            EXPECT_EQ(service->availableUpdate()->message, QStringLiteral("前回"));
        }
        EXPECT_TRUE(QSettings().contains(QLatin1StringView(AppUpdateService::cachedReleaseKey))) << "left in place";
    }
    QSettings().setValue(QLatin1StringView(AppUpdateService::cachedReleaseKey), QByteArray("{broken"));
    // The installed version is deliberately low, so that the broken JSON and not the version
    // comparison is what prevents a release.
    EXPECT_FALSE(makeService(QStringLiteral("0.1"))->availableUpdate().has_value());
}

// Plain functions without a backend or settings, so no fixture is needed.
TEST(AppUpdateVersions, ParsingAndOrder)
{
    EXPECT_EQ(parseVersionComponents(QStringLiteral("1.4.2")), (QList<qint64>{1, 4, 2}));
    // The second argument asks for that many numbers, and 1.4 has only two.
    EXPECT_EQ(parseVersionComponents(QStringLiteral("1.4"), 3), std::nullopt);
    // The list includes a full-width digit, which does not count as a number here, and twenty
    // nines, which exceed the largest qint64 (19 digits) and must be refused, not wrapped.
    for (const char *bad : {"", "1..2", "1.x", "1.4.", "１.2", "-1.2", "99999999999999999999"})
        EXPECT_EQ(parseVersionComponents(QString::fromUtf8(bad)), std::nullopt) << bad;
    // A missing second number becomes 0. Text that cannot be parsed gives 0.0 as a whole, without
    // keeping its readable first number.
    EXPECT_EQ(majorMinorText(QStringLiteral("2")), QStringLiteral("2.0"));
    EXPECT_EQ(majorMinorText(QStringLiteral("1.x")), QStringLiteral("0.0"));
    // Missing numbers count as zero, so 1.2 and 1.2.0 are equal and neither is less.
    EXPECT_FALSE(versionComponentsLessThan({1, 2}, {1, 2, 0}));
    // Compared as numbers: as text, 10 would sort before 9.
    EXPECT_TRUE(versionComponentsLessThan({1, 9}, {1, 10}));
    // A version that cannot be parsed gives false, not an update.
    EXPECT_FALSE(isNewerVersion(QStringLiteral("1.5"), QStringLiteral("1.x")));
}

} // namespace
} // namespace voxlane::test
