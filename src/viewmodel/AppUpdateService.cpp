#include "AppUpdateService.h"

#include <QStringList>

namespace voxlane {

QString majorMinorText(const QString &version)
{
    const QStringList pieces = version.split(QLatin1Char('.'));
    QList<qint64> numbers;
    for (const QString &piece : pieces) {
        if (piece.isEmpty())
            return QStringLiteral("0.0");
        for (QChar c : piece) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return QStringLiteral("0.0");
        }
        bool ok = false;
        const qint64 value = piece.toLongLong(&ok);
        if (!ok)
            return QStringLiteral("0.0");
        numbers.append(value);
    }
    return QStringLiteral("%1.%2").arg(numbers.value(0)).arg(numbers.value(1, 0));
}

InstalledAppVersion InstalledAppVersion::fromText(const QString &technicalVersion)
{
    if (technicalVersion.isEmpty())
        return {QStringLiteral("0.0"), QStringLiteral("0")};
    return {majorMinorText(technicalVersion), technicalVersion};
}

AppUpdateService::AppUpdateService(InstalledAppVersion installedVersion, QObject *parent)
    : QObject(parent), m_installedVersion(std::move(installedVersion))
{
}

void AppUpdateService::setBannerDismissedForCurrentLaunch(bool dismissed)
{
    if (dismissed == m_isBannerDismissedForCurrentLaunch)
        return;
    m_isBannerDismissedForCurrentLaunch = dismissed;
    emit changed();
}

void AppUpdateService::checkForUpdates(bool userInitiated)
{
    if (userInitiated)
        setCheckStatus(AppUpdateCheckStatus::failed(QStringLiteral("更新情報を確認できませんでした。")));
}

void AppUpdateService::setAvailableUpdate(const std::optional<AppUpdateRelease> &release)
{
    if (release == m_availableUpdate)
        return;
    m_availableUpdate = release;
    emit changed();
}

void AppUpdateService::setCheckStatus(const AppUpdateCheckStatus &status)
{
    if (status == m_checkStatus)
        return;
    m_checkStatus = status;
    emit changed();
}

} // namespace voxlane
