#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

namespace voxlane {

// The running program's version: the full text ("1.4.2") and its major and minor numbers ("1.4").
struct InstalledAppVersion {
    QString displayVersion;
    QString technicalVersion;

    // From a version text; an empty text gives "0" and "0.0".
    static InstalledAppVersion fromText(const QString &technicalVersion);
    bool operator==(const InstalledAppVersion &) const = default;
};

// "1.4" for "1.4.2", "2.0" for "2", "0.0" for anything that is not a dot-separated list of numbers.
QString majorMinorText(const QString &version);

// A release newer than the running program.
struct AppUpdateRelease {
    QString displayVersion;
    QString technicalVersion;
    QUrl downloadURL;
    QString message;
    bool operator==(const AppUpdateRelease &) const = default;
};

// The state of the last update check that reports its state.
struct AppUpdateCheckStatus {
    enum class Kind { idle, checking, upToDate, failed };
    Kind kind = Kind::idle;
    QString message; // failed only

    static AppUpdateCheckStatus failed(const QString &message) { return {Kind::failed, message}; }
    bool operator==(const AppUpdateCheckStatus &) const = default;
};

// The application's one update-check object, made at launch and handed to the windows. The
// windows read its state and start a check the user asks for.
//
// The fetch and comparison of the version document come with the system integration; until then
// a check ends at once: a check the user asked for reports that the update information could not
// be checked, an automatic one changes nothing.
//
// Main thread only.
class AppUpdateService : public QObject
{
    Q_OBJECT

public:
    explicit AppUpdateService(InstalledAppVersion installedVersion, QObject *parent = nullptr);

    const InstalledAppVersion &installedVersion() const { return m_installedVersion; }
    const std::optional<AppUpdateRelease> &availableUpdate() const { return m_availableUpdate; }
    const AppUpdateCheckStatus &checkStatus() const { return m_checkStatus; }
    bool isBannerDismissedForCurrentLaunch() const { return m_isBannerDismissedForCurrentLaunch; }
    void setBannerDismissedForCurrentLaunch(bool dismissed);
    bool hasAttemptedAutomaticCheckThisLaunch() const { return m_hasAttemptedAutomaticCheckThisLaunch; }
    void setHasAttemptedAutomaticCheckThisLaunch(bool attempted) { m_hasAttemptedAutomaticCheckThisLaunch = attempted; }
    bool shouldShowUpdateBanner() const { return m_availableUpdate && !m_isBannerDismissedForCurrentLaunch; }

    void checkForUpdates(bool userInitiated);

signals:
    // Any change of the available release, the check's state or the banner's dismissal.
    void changed();

protected:
    void setAvailableUpdate(const std::optional<AppUpdateRelease> &release);
    void setCheckStatus(const AppUpdateCheckStatus &status);

private:
    InstalledAppVersion m_installedVersion;
    std::optional<AppUpdateRelease> m_availableUpdate;
    AppUpdateCheckStatus m_checkStatus;
    bool m_isBannerDismissedForCurrentLaunch = false;
    bool m_hasAttemptedAutomaticCheckThisLaunch = false;
};

} // namespace voxlane
