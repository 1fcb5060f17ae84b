/*
 * Fetches the version document over HTTP, decides whether it names a release newer than the
 * running program, and keeps that release in the settings for the next launch. The constructor
 * restores the kept release; a check then runs from request through body collection and decoding
 * to the published state. One reply, one body buffer and one generation counter are shared by
 * successive checks, so starting a check raises the counter and drops the previous reply before
 * the buffer is cleared. The version helpers at the top decide what counts as a version and as
 * newer, for fetched and kept releases alike.
 */
#include "AppUpdateService.h"

#include "backend/BackendBaseURL.h"
#include "model/Result.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QStringList>
#include <QUrlQuery>
#include <QUuid>

#include <cmath>
#include <utility>

namespace voxlane {

std::optional<QList<qint64>> parseVersionComponents(const QString &text, std::optional<int> requiredCount)
{
    const QStringList pieces = text.split(QLatin1Char('.'));
    // An empty text splits into one empty piece, so it is refused in the loop below, not here.
    if (pieces.isEmpty() || (requiredCount && pieces.size() != *requiredCount))
        return std::nullopt;
    QList<qint64> numbers;
    for (const QString &piece : pieces) {
        if (piece.isEmpty())
            return std::nullopt;
        // toLongLong alone would take a sign or surrounding blanks, so "+4" and " 4" must be
        // refused before it.
        for (QChar c : piece) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
        }
        bool ok = false;
        const qint64 value = piece.toLongLong(&ok);
        // Digits alone can still overflow: 9223372036854775808 is one above the largest qint64 and
        // makes the whole text invalid.
        if (!ok)
            return std::nullopt;
        numbers.append(value);
    }
    return numbers;
}

bool versionComponentsLessThan(const QList<qint64> &first, const QList<qint64> &second)
{
    // The first differing position decides. For 1.9 and 1.10 the second compares 9 with 10 and
    // gives true; for 1.2 and 1.2.0 the third compares 0 with 0, so neither is less.
    for (qsizetype i = 0; i < std::max(first.size(), second.size()); ++i) {
        const qint64 a = first.value(i, 0);
        const qint64 b = second.value(i, 0);
        if (a != b)
            return a < b;
    }
    return false;
}

// A text that does not parse on either side gives false, so a program with a version such as "dev"
// is never offered an update.
bool isNewerVersion(const QString &newer, const QString &older)
{
    const auto newerComponents = parseVersionComponents(newer);
    const auto olderComponents = parseVersionComponents(older);
    return newerComponents && olderComponents && versionComponentsLessThan(*olderComponents, *newerComponents);
}

QString majorMinorText(const QString &version)
{
    const auto numbers = parseVersionComponents(version);
    if (!numbers)
        return QStringLiteral("0.0");
    // The major number needs no default, because a parsed list has at least one entry; a missing
    // minor number becomes 0.
    return QStringLiteral("%1.%2").arg(numbers->value(0)).arg(numbers->value(1, 0));
}

InstalledAppVersion InstalledAppVersion::fromText(const QString &technicalVersion)
{
    if (technicalVersion.isEmpty())
        return {QStringLiteral("0.0"), QStringLiteral("0")};
    // The technical text is kept as given, even when it does not parse: "dev" gives "0.0" for
    // display and "dev" for the comparison.
    return {majorMinorText(technicalVersion), technicalVersion};
}

InstalledAppVersion InstalledAppVersion::current()
{
    return fromText(QCoreApplication::applicationVersion());
}

QByteArray AppUpdateRelease::toJson() const
{
    const QJsonObject object{
        {QStringLiteral("displayVersion"), displayVersion},
        {QStringLiteral("technicalVersion"), technicalVersion},
        {QStringLiteral("downloadURL"), downloadURL.toString(QUrl::FullyEncoded)},
        {QStringLiteral("message"), message},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<AppUpdateRelease> AppUpdateRelease::fromJson(const QByteArray &json)
{
    // Bytes that are not a JSON object give an empty object here; its missing values are not
    // strings, so the test below refuses them too.
    const QJsonObject object = QJsonDocument::fromJson(json).object();
    const QJsonValue display = object.value(QLatin1StringView("displayVersion"));
    const QJsonValue technical = object.value(QLatin1StringView("technicalVersion"));
    const QJsonValue url = object.value(QLatin1StringView("downloadURL"));
    const QJsonValue message = object.value(QLatin1StringView("message"));
    if (!display.isString() || !technical.isString() || !url.isString() || !message.isString())
        return std::nullopt;
    // toJson writes the address fully encoded, which is the form strict parsing accepts. An empty
    // address is not valid and refuses the release.
    const QUrl downloadURL(url.toString(), QUrl::StrictMode);
    if (!downloadURL.isValid())
        return std::nullopt;
    return AppUpdateRelease{display.toString(), technical.toString(), downloadURL, message.toString()};
}

QString AppUpdateServiceError::errorDescription() const
{
    return kind == Kind::invalidResponse ? QStringLiteral("更新情報を取得できませんでした。")
                                         : QStringLiteral("更新情報を読み取れませんでした。");
}

namespace {

const QString kCheckFailed = QStringLiteral("更新情報を確認できませんでした。");
const QString kDefaultMessage = QStringLiteral("機能改善と不具合修正を含むアップデートです。");

// A whole number that fits a signed 64-bit integer, as a JSON decoder of integers reads it.
std::optional<qint64> integerValue(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // 1.0 passes and 1.5 does not. The bounds lie just inside the signed 64-bit range (about
    // 9.223e18), since converting a double outside it would be undefined.
    if (number != std::floor(number) || number < -9.2e18 || number > 9.2e18)
        return std::nullopt;
    return qint64(number);
}

// The release a version document names, or the failure text of the check: the check's general
// text for a document that does not decode, else why the document names no release.
Result<AppUpdateRelease, QString> releaseFromDocument(const QByteArray &body)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return kCheckFailed;
    const QJsonObject object = document.object();
    const auto schema = integerValue(object.value(QLatin1StringView("schemaVersion")));
    const QJsonValue version = object.value(QLatin1StringView("linuxVersion"));
    const QJsonValue note = object.value(QLatin1StringView("linuxMessage"));
    // The note may be missing or null, but a note of another type, such as a number, refuses the
    // whole document.
    if (!schema || !version.isString() || !(note.isUndefined() || note.isNull() || note.isString()))
        return kCheckFailed;
    if (*schema != 1)
        return AppUpdateServiceError{AppUpdateServiceError::Kind::unsupportedSchema}.errorDescription();
    const QString technical = version.toString().trimmed();
    // Stricter than the comparison, which takes a version of any length: "1.4.2" passes, "1.4" and
    // "v1.4.2" do not.
    if (!parseVersionComponents(technical, 3))
        return AppUpdateServiceError{AppUpdateServiceError::Kind::invalidRelease}.errorDescription();
    // A missing or null note reads as an empty string, so it gets the default message just as a
    // blank one does.
    const QString message = note.toString().trimmed();
    return AppUpdateRelease{majorMinorText(technical), technical, AppUpdateService::defaultDownloadURL(),
                            message.isEmpty() ? kDefaultMessage : message};
}

} // namespace

AppUpdateService::AppUpdateService(InstalledAppVersion installedVersion, QObject *parent)
    : AppUpdateService(std::move(installedVersion), defaultVersionURL(), parent)
{
}

AppUpdateService::AppUpdateService(InstalledAppVersion installedVersion, QUrl versionURL, QObject *parent)
    : QObject(parent)
    , m_installedVersion(std::move(installedVersion))
    , m_versionURL(std::move(versionURL))
    , m_network(std::make_unique<QNetworkAccessManager>())
{
    restoreCachedRelease();
}

AppUpdateService::~AppUpdateService()
{
    // Raised before the abort, because abort() emits finished() at once: the handler then finds an
    // old generation and returns without touching the state.
    ++m_checkGeneration;
    if (m_reply)
        m_reply->abort();
}

QUrl AppUpdateService::defaultVersionURL()
{
    static const QUrl url = backendEndpointURL(apiBaseURL(), QStringLiteral("version"));
    return url;
}

QUrl AppUpdateService::defaultDownloadURL()
{
    return QUrl(QStringLiteral(VOXLANE_DOWNLOAD_URL));
}

QString AppUpdateService::bannerTitle(const AppUpdateRelease &release)
{
    if (release.displayVersion.isEmpty())
        return QStringLiteral("新しいバージョン");
    return QStringLiteral("バージョン ") + majorMinorText(release.technicalVersion);
}

void AppUpdateService::restoreCachedRelease()
{
    const QVariant stored = QSettings().value(QLatin1StringView(cachedReleaseKey));
    if (!stored.isValid())
        return;
    const auto release = AppUpdateRelease::fromJson(stored.toByteArray());
    // A kept release must still name an https address with a host, although that address is
    // replaced below by the build's own.
    if (!release || release->downloadURL.scheme().toLower() != QLatin1StringView("https")
        || release->downloadURL.host().isEmpty())
        return;
    // After the program itself was updated, the kept release is no longer newer and is not
    // announced.
    if (!isNewerVersion(release->technicalVersion, m_installedVersion.technicalVersion))
        return;
    AppUpdateRelease published = *release;
    published.downloadURL = defaultDownloadURL();
    // Set directly, without changed(): this runs inside the constructor, before anyone can have
    // connected.
    m_availableUpdate = published;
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
    // The check before this one is cancelled: whatever it still receives is dropped.
    const quint64 generation = ++m_checkGeneration;
    if (m_reply) {
        // Disconnected first, since abort() would otherwise run the finished handler at once. That
        // handler is also what schedules the deletion of a reply, so it has to be done here.
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
    if (userInitiated)
        setCheckStatus({AppUpdateCheckStatus::Kind::checking, {}});

    // Works on a copy: the random item makes each user's check a different address, which a cache
    // on the way cannot answer from an earlier one, and `m_versionURL` stays as it was.
    QUrl url = m_versionURL;
    if (userInitiated) {
        QUrlQuery query(url);
        query.addQueryItem(QStringLiteral("refresh"), QUuid::createUuid().toString(QUuid::WithoutBraces));
        url.setQuery(query);
    }
    QNetworkRequest request(url);
    // In milliseconds; the transfer is aborted when no data moves for that long, and ends in the
    // finished handler like any other failure.
    request.setTransferTimeout(10000);
    // The service's network access has no cache, so nothing local is ever used (asking Qt for
    // AlwaysNetwork would add a Cache-Control header to every check).
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setRawHeader("Accept", "application/json");
    if (userInitiated)
        request.setRawHeader("Cache-Control", "no-cache, no-store");
    // Both belong to the previous check and must be reset before the new reply delivers data.
    m_body.clear();
    m_bodyTooLarge = false;
    m_reply = m_network->get(request);
    QNetworkReply *reply = m_reply;
    connect(reply, &QNetworkReply::readyRead, this, [this, reply, generation] {
        if (generation != m_checkGeneration || m_bodyTooLarge)
            return;
        m_body += reply->readAll();
        // Exactly 1048576 bytes are still accepted; one more stops the transfer.
        if (m_body.size() > maximumDocumentBytes) {
            // More than a version document can be: stop the transfer now.
            m_bodyTooLarge = true;
            m_body.clear();
            // The flag has to be set before this call: abort() runs the finished handler, and with
            // it finishCheck, before it returns, and both read the flag.
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, generation, userInitiated] {
        reply->deleteLater();
        if (generation != m_checkGeneration)
            return;
        // Takes what arrived after the last readyRead. This can pass the limit without the test
        // above, which is why finishCheck compares the size again.
        if (!m_bodyTooLarge)
            m_body += reply->readAll();
        finishCheck(generation, userInitiated);
    });
}

// Reached from the finished handler for the current generation alone. Every failure goes through
// `fail`, which does nothing for an automatic check.
void AppUpdateService::finishCheck(quint64 generation, bool userInitiated)
{
    QNetworkReply *reply = m_reply;
    // Cleared before any changed() goes out, so listeners see isCheckRunning() as false and may
    // start another check. The reply itself stays usable here, as deleteLater() waits for the
    // event loop.
    m_reply = nullptr;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Means that no HTTP answer came, as with a refused connection or a timeout before the
    // headers. A 404 also sets an error on the reply, but it has a status and is handled by the
    // code test below.
    const bool transportFailed = !m_bodyTooLarge && reply->error() != QNetworkReply::NoError && !status.isValid();
    const QByteArray body = std::exchange(m_body, {});
    Q_UNUSED(generation);

    auto fail = [&](const QString &text) {
        if (userInitiated)
            setCheckStatus(AppUpdateCheckStatus::failed(text));
    };
    if (transportFailed)
        return fail(kCheckFailed);
    const int code = status.toInt();
    if (m_bodyTooLarge || !status.isValid() || code < 200 || code > 299 || body.size() > maximumDocumentBytes)
        return fail(AppUpdateServiceError{AppUpdateServiceError::Kind::invalidResponse}.errorDescription());
    const auto release = releaseFromDocument(body);
    if (!release)
        return fail(release.error());
    applyRelease(release.value(), userInitiated);
}

// The release is published before the status changes, so a listener called by the first changed()
// can still read `checking`.
void AppUpdateService::applyRelease(const AppUpdateRelease &release, bool userInitiated)
{
    QSettings settings;
    if (isNewerVersion(release.technicalVersion, m_installedVersion.technicalVersion)) {
        setAvailableUpdate(release);
        settings.setValue(QLatin1StringView(cachedReleaseKey), release.toJson());
        // Back to idle for an automatic check too: the available release is the outcome, and it
        // replaces an earlier `failed` or `upToDate`.
        setCheckStatus({});
        return;
    }
    // The document names nothing newer, so a release announced from the settings is withdrawn and
    // forgotten as well.
    setAvailableUpdate(std::nullopt);
    settings.remove(QLatin1StringView(cachedReleaseKey));
    if (userInitiated)
        setCheckStatus({AppUpdateCheckStatus::Kind::upToDate, {}});
}

void AppUpdateService::setAvailableUpdate(const std::optional<AppUpdateRelease> &release)
{
    // An unchanged release emits nothing, so a check that confirms the restored one causes no
    // changed() here.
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
