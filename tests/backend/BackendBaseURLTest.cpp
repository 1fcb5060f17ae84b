#include "backend/BackendBaseURL.h"

#include <gtest/gtest.h>

using namespace voxlane;

namespace {

struct OverrideCase {
    const char *name;
    std::optional<QByteArray> value;
    QString expected; // empty: the built-in default
    bool refused;     // a warning is logged
};

} // namespace

TEST(BackendBaseURL, DefaultIsSecuredAndEndsInTheApiPath)
{
    const QUrl url = defaultApiBaseURL();
    EXPECT_EQ(url.scheme(), QStringLiteral("https"));
    EXPECT_EQ(url.path(), QStringLiteral("/api/voxlane"));
    // The update check appends "version".
    EXPECT_EQ(backendEndpointURL(url, QStringLiteral("version")).path(), QStringLiteral("/api/voxlane/version"));
}

TEST(BackendBaseURL, OverrideIsTakenOnlyWhenItParsesAndIsSafe)
{
    const OverrideCase cases[] = {
        {"unset", std::nullopt, {}, false},
        {"empty", QByteArray(""), {}, false},
        {"https anywhere", QByteArray("https://backend.example.org/api/voxlane"), "https://backend.example.org/api/voxlane", false},
        {"http to 127.0.0.1", QByteArray("http://127.0.0.1:8080/"), "http://127.0.0.1:8080/", false},
        {"http to 127.3.4.5", QByteArray("http://127.3.4.5:9/x"), "http://127.3.4.5:9/x", false},
        {"http to ::1", QByteArray("http://[::1]:8080"), "http://[::1]:8080", false},
        {"http to localhost", QByteArray("http://localhost:8080/api"), "http://localhost:8080/api", false},
        {"http to LOCALHOST", QByteArray("http://LOCALHOST:8080"), "http://localhost:8080", false},
        {"http elsewhere", QByteArray("http://backend.example.org/api"), {}, true},
        {"http to a private address", QByteArray("http://192.168.1.2/api"), {}, true},
        {"http to a name starting with localhost", QByteArray("http://localhost.example.org/"), {}, true},
        {"other scheme", QByteArray("ftp://127.0.0.1/"), {}, true},
        {"bare word", QByteArray("backend"), {}, true},
        {"leading blank (does not parse)", QByteArray(" https://backend.example.org/"), {}, false},
        {"trailing line break (does not parse)", QByteArray("https://backend.example.org/\n"), {}, false},
        {"unparseable", QByteArray("http://a b/"), {}, false},
    };
    for (const OverrideCase &c : cases) {
        SCOPED_TRACE(c.name);
        QString refusal;
        const QUrl url = apiBaseURLForOverride(c.value, &refusal);
        EXPECT_EQ(url, c.expected.isEmpty() ? defaultApiBaseURL() : QUrl(c.expected));
        EXPECT_EQ(!refusal.isEmpty(), c.refused) << refusal.toStdString();
    }
}

TEST(BackendBaseURL, RefusalTextLeavesOutUserInformation)
{
    QString refusal;
    apiBaseURLForOverride(QByteArray("http://user:hunter2@backend.example.org/"), &refusal);
    EXPECT_FALSE(refusal.isEmpty());
    EXPECT_FALSE(refusal.contains(QStringLiteral("hunter2"))) << refusal.toStdString();
}

TEST(BackendBaseURL, ReadsTheEnvironmentOnEveryCall)
{
    qputenv("VOXLANE_API_BASE_URL", "http://127.0.0.1:4567/");
    EXPECT_EQ(apiBaseURL(), QUrl(QStringLiteral("http://127.0.0.1:4567/")));
    EXPECT_EQ(backendEndpointURL(apiBaseURL(), QStringLiteral("version")), QUrl(QStringLiteral("http://127.0.0.1:4567/version")));
    qputenv("VOXLANE_API_BASE_URL", "http://198.51.100.7/");
    EXPECT_EQ(apiBaseURL(), defaultApiBaseURL());
    qunsetenv("VOXLANE_API_BASE_URL");
    EXPECT_EQ(apiBaseURL(), defaultApiBaseURL());
}

TEST(BackendBaseURL, EndpointPathsAreAppendedAsComponents)
{
    struct Case {
        const char *base;
        const char *path;
        const char *expected;
    };
    const Case cases[] = {
        {"https://h/api/voxlane", "auth/login", "https://h/api/voxlane/auth/login"},
        {"https://h/api/voxlane/", "auth/verification/resend", "https://h/api/voxlane/auth/verification/resend"},
        {"http://127.0.0.1:80", "me", "http://127.0.0.1:80/me"},
        {"http://127.0.0.1:80/", "usage/r-1/heartbeat", "http://127.0.0.1:80/usage/r-1/heartbeat"},
        // A reservation identifier is taken as sent, but cannot add a query or a fragment.
        {"https://h/api", "usage/a?b#c/complete", "https://h/api/usage/a%3Fb%23c/complete"},
        {"https://h/api", "usage/50%/cancel", "https://h/api/usage/50%25/cancel"},
        {"https://h/a%20b", "configuration", "https://h/a%20b/configuration"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        const QUrl url = backendEndpointURL(QUrl(QString::fromUtf8(c.base)), QString::fromUtf8(c.path));
        EXPECT_EQ(url.toString(QUrl::FullyEncoded), QString::fromUtf8(c.expected));
    }
}

TEST(BackendBaseURL, ServerTextIsTheAbsoluteURLWithoutPasswords)
{
    EXPECT_EQ(backendServerText(QUrl(QStringLiteral("http://127.0.0.1:8080/"))), QStringLiteral("http://127.0.0.1:8080/"));
    EXPECT_EQ(backendServerText(QUrl(QStringLiteral("https://user:pw@h/api/voxlane"))), QStringLiteral("https://h/api/voxlane"));
}
