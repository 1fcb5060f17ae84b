#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace voxlane {

// The running program's version: the full text ("1.4.2") and its major and minor numbers ("1.4").
struct InstalledAppVersion {
    QString displayVersion;
    QString technicalVersion;

    // From a version text; an empty text gives "0" and "0.0".
    static InstalledAppVersion fromText(const QString &technicalVersion);
    // The running program's: QCoreApplication::applicationVersion().
    static InstalledAppVersion current();
    bool operator==(const InstalledAppVersion &) const = default;
};

// "1.4" for "1.4.2", "2.0" for "2", "0.0" for anything that is not a dot-separated list of numbers.
QString majorMinorText(const QString &version);

// The numbers of a version text split at every "." (ASCII digits only, each fitting a signed
// 64-bit integer, no empty piece), or none; with a required count, exactly that many.
std::optional<QList<qint64>> parseVersionComponents(const QString &text, std::optional<int> requiredCount = std::nullopt);
// Position by position, a missing position counting as 0: 1.2 equals 1.2.0, 1.10 is above 1.9.
bool versionComponentsLessThan(const QList<qint64> &first, const QList<qint64> &second);
// Both parse and `older` is below `newer`.
bool isNewerVersion(const QString &newer, const QString &older);

// A release newer than the running program.
struct AppUpdateRelease {
    QString displayVersion;
    QString technicalVersion;
    QUrl downloadURL;
    QString message;

    // {"displayVersion","technicalVersion","downloadURL","message"}, all required.
    QByteArray toJson() const;
    static std::optional<AppUpdateRelease> fromJson(const QByteArray &json);
    bool operator==(const AppUpdateRelease &) const = default;
};

// Why a fetched version document was refused.
struct AppUpdateServiceError {
    enum class Kind { invalidResponse, unsupportedSchema, invalidRelease };
    Kind kind;
    QString errorDescription() const;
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
// windows read its state and start a check the user asks for; the main window runs the automatic
// check once per launch.
//
// A check fetches the version document (GET <backend>/version, JSON: "schemaVersion" 1,
// "linuxVersion" the newest version for Linux, optional "linuxMessage") and publishes the release
// when it is newer than the running version; the newest known release is kept in the settings
// ("appUpdate.cachedRelease") and announced again at the next launch. A user's check asks past
// every cache and reports its outcome; an automatic one that fails changes nothing. At most 1 MiB
// of the document is read: the transfer stops as soon as more has arrived.
//
// Main thread only.
class AppUpdateService : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *cachedReleaseKey = "appUpdate.cachedRelease";
    static constexpr qint64 maximumDocumentBytes = 1048576;

    // Against the backend's version document (defaultVersionURL()).
    explicit AppUpdateService(InstalledAppVersion installedVersion, QObject *parent = nullptr);
    AppUpdateService(InstalledAppVersion installedVersion, QUrl versionURL, QObject *parent = nullptr);
    ~AppUpdateService() override;

    // apiBaseURL() with "version" appended.
    static QUrl defaultVersionURL();
    // Where every published release is downloaded (a build setting).
    static QUrl defaultDownloadURL();
    // "バージョン 1.4", or "新しいバージョン" for a release without a display version.
    static QString bannerTitle(const AppUpdateRelease &release);

    const InstalledAppVersion &installedVersion() const { return m_installedVersion; }
    QUrl versionURL() const { return m_versionURL; }
    const std::optional<AppUpdateRelease> &availableUpdate() const { return m_availableUpdate; }
    const AppUpdateCheckStatus &checkStatus() const { return m_checkStatus; }
    bool isBannerDismissedForCurrentLaunch() const { return m_isBannerDismissedForCurrentLaunch; }
    void setBannerDismissedForCurrentLaunch(bool dismissed);
    bool hasAttemptedAutomaticCheckThisLaunch() const { return m_hasAttemptedAutomaticCheckThisLaunch; }
    void setHasAttemptedAutomaticCheckThisLaunch(bool attempted) { m_hasAttemptedAutomaticCheckThisLaunch = attempted; }
    bool shouldShowUpdateBanner() const { return m_availableUpdate && !m_isBannerDismissedForCurrentLaunch; }

    // Replaces a running check (which then changes nothing); returns at once.
    void checkForUpdates(bool userInitiated);
    // A check is waiting for its answer; false once the answer has been applied (or the check failed).
    bool isCheckRunning() const { return !m_reply.isNull(); }

signals:
    // Any change of the available release, the check's state or the banner's dismissal.
    void changed();

protected:
    void setAvailableUpdate(const std::optional<AppUpdateRelease> &release);
    void setCheckStatus(const AppUpdateCheckStatus &status);

private:
    void restoreCachedRelease();
    void finishCheck(quint64 generation, bool userInitiated);
    void applyRelease(const AppUpdateRelease &release, bool userInitiated);

    InstalledAppVersion m_installedVersion;
    QUrl m_versionURL;
    std::unique_ptr<QNetworkAccessManager> m_network;
    QPointer<QNetworkReply> m_reply;
    QByteArray m_body;
    bool m_bodyTooLarge = false;
    quint64 m_checkGeneration = 0;
    std::optional<AppUpdateRelease> m_availableUpdate;
    AppUpdateCheckStatus m_checkStatus;
    bool m_isBannerDismissedForCurrentLaunch = false;
    bool m_hasAttemptedAutomaticCheckThisLaunch = false;
};

} // namespace voxlane
