/*
 * Chooses the backend address and builds endpoint URLs from it. apiBaseURL reads the environment,
 * apiBaseURLForOverride decides between that value and the built-in address, and
 * isAllowedBackendBaseURL rules out plain http to other machines. backendEndpointURL then appends
 * a path to the chosen base.
 */
#include "BackendBaseURL.h"

#include "BackendLog.h"

#include <QHostAddress>
#include <QtGlobal>

namespace voxlane {

namespace {

constexpr char kOverrideVariable[] = "VOXLANE_API_BASE_URL";
constexpr char kDefaultBaseURL[] = "https://api.voxlane.fernhill-studios.jp/api/voxlane";

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

QUrl defaultApiBaseURL()
{
    static const QUrl url = [] {
        const QUrl parsed(QString::fromLatin1(kDefaultBaseURL), QUrl::StrictMode);
        if (!parsed.isValid() || parsed.scheme() != QStringLiteral("https"))
            qFatal("The built-in backend address does not parse");
        return parsed;
    }();
    return url;
}

bool isAllowedBackendBaseURL(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QStringLiteral("https"))
        return true;
    return scheme == QStringLiteral("http") && isLoopbackHost(url.host());
}

QUrl apiBaseURLForOverride(const std::optional<QByteArray> &environmentValue, QString *refusal)
{
    if (!environmentValue || environmentValue->isEmpty())
        return defaultApiBaseURL();
    const QUrl url(QString::fromUtf8(*environmentValue), QUrl::StrictMode);
    // Text that does not parse falls back without a refusal; only a valid address that is not
    // allowed gets one.
    if (!url.isValid())
        return defaultApiBaseURL();
    if (!isAllowedBackendBaseURL(url)) {
        if (refusal) {
            *refusal = QStringLiteral("%1 ignored: only https, or http to this machine, may replace the "
                                      "backend address (got \"%2\")")
                           .arg(QString::fromLatin1(kOverrideVariable),
                                url.toDisplayString(QUrl::RemoveUserInfo));
        }
        return defaultApiBaseURL();
    }
    return url;
}

QUrl apiBaseURL()
{
    std::optional<QByteArray> value;
    if (qEnvironmentVariableIsSet(kOverrideVariable))
        value = qgetenv(kOverrideVariable);
    QString refusal;
    const QUrl url = apiBaseURLForOverride(value, &refusal);
    if (!refusal.isEmpty())
        qCWarning(lcBackend).noquote() << refusal;
    return url;
}

QUrl backendEndpointURL(const QUrl &baseURL, const QString &path)
{
    QString encodedPath = baseURL.path(QUrl::FullyEncoded);
    if (!encodedPath.endsWith(QLatin1Char('/')))
        encodedPath += QLatin1Char('/');
    QString relative = path;
    // Leading slashes go because the base already ends in one: ".../api/voxlane" with
    // "/auth/login" gives ".../api/voxlane/auth/login".
    while (relative.startsWith(QLatin1Char('/')))
        relative.remove(0, 1);
    // Slashes stay separators, while a "?" becomes %3F and so remains part of the path.
    // TolerantMode below keeps such sequences; DecodedMode would escape their percent sign again.
    encodedPath += QString::fromLatin1(QUrl::toPercentEncoding(relative, "/"));
    QUrl url = baseURL;
    url.setPath(encodedPath, QUrl::TolerantMode);
    return url;
}

QString backendServerText(const QUrl &baseURL)
{
    return baseURL.toString(QUrl::RemoveUserInfo | QUrl::FullyEncoded);
}

} // namespace voxlane
