/*
 * Chooses between a built-in address and one from the environment, keeping the built-in one
 * whenever the value is empty, malformed, without a host or on a scheme not allowed for that host.
 */
#include "ServiceEndpoint.h"

#include <QHostAddress>

namespace voxlane {

QUrl serviceEndpointFromEnvironment(const char *variable, const QUrl &builtIn, QLatin1StringView secureScheme,
                                    QLatin1StringView plainScheme, const QLoggingCategory &category)
{
    const QString configured = qEnvironmentVariable(variable);
    if (configured.isEmpty())
        return builtIn;
    const QUrl url(configured, QUrl::StrictMode);
    if (!url.isValid())
        return builtIn;
    const QString scheme = url.scheme().toLower();
    // Stays null when the host is a name instead of a literal address; names are not resolved
    // here, so localhost needs its own comparison.
    const QHostAddress host(url.host());
    const bool loopback = url.host().compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0
                          || (!host.isNull() && host.isLoopback());
    if (url.host().isEmpty() || !(scheme == secureScheme || (scheme == plainScheme && loopback))) {
        // User info is stripped so that credentials in the address stay out of the log.
        qCWarning(category).noquote()
            << QStringLiteral("%1 ignored: only %2, or %3 to this machine, may replace the speech service's address "
                              "(got \"%4\")")
                   .arg(QLatin1StringView(variable), secureScheme, plainScheme,
                        url.toDisplayString(QUrl::RemoveUserInfo));
        return builtIn;
    }
    return url;
}

} // namespace voxlane
