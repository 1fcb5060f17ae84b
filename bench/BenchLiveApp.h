#pragma once

// The whole program as the window benches run it: the real view model and application shell
// (main window offscreen) on a data folder of their own, prepared with a stored session of a given
// size that the launch shows; the keychain from memory, audio discovery left out and the backend
// a closed local port. Also the results a live run gets from the speech service.

#include "audio/AudioSourceService.h"
#include "backend/AccountKeychainStore.h"
#include "backend/AccountRecords.h"
#include "dictionary/LingleCredentialStore.h"
#include "model/LiveSessionSaveCoordinator.h"
#include "model/SessionStore.h"
#include "platform/SecretStore.h"
#include "recognition/ACPRecognition.h"
#include "viewmodel/AppUpdateService.h"
#include "viewmodel/LiveRecognitionContext.h"
#include "viewmodel/MainViewModel.h"
#include "views/shell/ApplicationShell.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSettings>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>

namespace voxlane::bench {

inline const QString kAccount = QStringLiteral("bench-account");

class MemoryKeychain final : public SecretStore
{
public:
    SecretResult read(const QString &service, const QString &item) override
    {
        const auto found = m_items.constFind(service + u'/' + item);
        if (found == m_items.constEnd())
            return {SecretStatus::NotFound, {}, {}, 0};
        return {SecretStatus::Ok, *found, {}, 0};
    }
    SecretResult write(const QString &service, const QString &item, const QByteArray &data) override
    {
        m_items.insert(service + u'/' + item, data);
        return {SecretStatus::Ok, {}, {}, 0};
    }
    SecretResult remove(const QString &service, const QString &item) override
    {
        m_items.remove(service + u'/' + item);
        return {SecretStatus::Ok, {}, {}, 0};
    }

private:
    QMap<QString, QByteArray> m_items;
};

inline QUuid uuidNumber(quint32 n, quint16 kind)
{
    return QUuid(n, kind, 0x4000, 0x80, 0, 0, 0, 0, 0, 0, 1);
}

// A live session of the account with `itemCount` utterances carrying the service's tokens.
inline VoxlaneSession makeLiveSession(quint32 number, int itemCount)
{
    const QDateTime started = QDateTime::fromString(QStringLiteral("2025-03-14T09:00:00Z"), Qt::ISODate);
    VoxlaneSession session;
    session.id = uuidNumber(number, 1);
    session.ownerAccountID = kAccount;
    session.title = QStringLiteral("定例会議 %1").arg(number);
    session.createdAt = started.addSecs(number);
    session.updatedAt = session.createdAt.addSecs(3600);
    session.durationMilliseconds = qint64(itemCount) * 4000;
    InputConfiguration input;
    input.id = uuidNumber(number, 2);
    input.label = QStringLiteral("マイク 1");
    input.colorHex = QStringLiteral("10B981");
    session.inputs = {input};
    const QStringList words = {QStringLiteral("本日"), QStringLiteral("は"), QStringLiteral("晴天"),
                               QStringLiteral("なり"), QStringLiteral("です"), QStringLiteral("。")};
    session.transcripts.reserve(itemCount);
    for (int i = 0; i < itemCount; ++i) {
        const qint64 start = qint64(i) * 4000;
        TranscriptItem item;
        item.id = uuidNumber(quint32(i), quint16(10 + number));
        item.inputID = input.id;
        item.recordingID = uuidNumber(number, 3);
        item.label = input.label;
        item.colorHex = input.colorHex;
        item.recognitionStartedAt = started;
        item.startMilliseconds = start;
        item.endMilliseconds = start + 3500;
        item.text = words.join(QString());
        item.confidence = 0.91;
        item.createdAt = started.addMSecs(start + 3600);
        ACPRecognitionMetadata acp;
        acp.eventType = QStringLiteral("A");
        acp.detectedStartMilliseconds = start;
        acp.detectedEndMilliseconds = start + 3500;
        acp.rawResponseJSON = QStringLiteral("{\"text\":\"%1\"}").arg(item.text);
        for (int t = 0; t < words.size(); ++t) {
            ACPRecognitionToken token;
            token.written = words[t];
            token.spoken = words[t];
            token.startMilliseconds = start + t * 500;
            token.endMilliseconds = start + t * 500 + 450;
            token.confidence = 0.8 + t * 0.03;
            acp.tokens.append(token);
        }
        item.acp = acp;
        session.transcripts.append(item);
    }
    return session;
}

// Writes the session's file as the store writes it; its size.
inline qint64 writeStoredSession(const QString &root, const VoxlaneSession &session)
{
    const QString folder = root + u'/' + formatStoredUuid(session.id);
    QDir().mkpath(folder);
    QFile file(folder + QStringLiteral("/session.json"));
    const qint64 written = file.open(QIODevice::WriteOnly) ? file.write(encodeSession(session).value()) : -1;
    if (written < 0)
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
    return written;
}

// The session the launch shows for the account.
inline void rememberStoredSession(const QString &root, const QUuid &sessionID)
{
    QFile current(root + QStringLiteral("/account-current-sessions.json"));
    if (current.open(QIODevice::WriteOnly))
        current.write(QJsonDocument(QJsonObject{{kAccount, formatStoredUuid(sessionID)}}).toJson(QJsonDocument::Compact));
}

// One result of the service: a sentence with its tokens and the raw response it came in.
inline ACPRecognition makeLiveResult(int n)
{
    const QStringList words = {QStringLiteral("それでは"), QStringLiteral("次の"), QStringLiteral("議題"),
                               QStringLiteral("に"), QStringLiteral("移り"), QStringLiteral("ます"),
                               QStringLiteral("。")};
    const qint64 start = qint64(n) * 4000;
    ACPRecognition result;
    result.text = words.join(QString());
    result.startMilliseconds = start;
    result.endMilliseconds = start + 3500;
    result.confidence = 0.93;
    result.acp.eventType = QStringLiteral("A");
    result.acp.detectedStartMilliseconds = start;
    result.acp.detectedEndMilliseconds = start + 3500;
    QString raw = QStringLiteral("{\"results\":[{\"tokens\":[");
    for (int t = 0; t < words.size(); ++t) {
        ACPRecognitionToken token;
        token.written = words[t];
        token.spoken = words[t];
        token.startMilliseconds = start + t * 450;
        token.endMilliseconds = start + t * 450 + 400;
        token.confidence = 0.9;
        result.acp.tokens.append(token);
        raw += QStringLiteral("{\"written\":\"%1\",\"confidence\":0.9,\"starttime\":%2,\"endtime\":%3},")
                   .arg(words[t])
                   .arg(start + t * 450)
                   .arg(start + t * 450 + 400);
    }
    raw += QStringLiteral("],\"text\":\"%1\"}]}").arg(result.text);
    raw.squeeze();
    result.acp.rawResponseJSON = raw;
    return result;
}

// Runs the event loop for that long, sleeping while no event comes (the bench's own waiting costs
// no processor time, so what the process spends is the program's).
inline void runEventsFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(std::max(0, milliseconds), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until `done` (looked at every millisecond) or the time is up; whether it came.
inline bool runEventsUntil(const std::function<bool()> &done, int milliseconds)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    poll.start();
    loop.exec();
    return done();
}

// Processor time of the whole process (every thread) and of the calling thread, in milliseconds.
inline double processCpuMilliseconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}
inline double threadCpuMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// The program on a data folder of its own. prepare() writes the store before start().
class LiveApp
{
public:
    explicit LiveApp(bool bridge)
    {
        qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome()));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_folder.path() + QStringLiteral("/config"));
        QSettings().clear();
        QSettings().setValue(QStringLiteral("mcp.enabled"), bridge);
        QDir().mkpath(storeRoot());
    }
    ~LiveApp()
    {
        shell.reset();
        model.reset();
    }

    QString dataHome() const { return m_folder.path() + QStringLiteral("/data"); }
    QString storeRoot() const { return dataHome() + QStringLiteral("/Voxlane/SessionsV4"); }
    QString sessionFile(const QUuid &id) const
    {
        return storeRoot() + u'/' + formatStoredUuid(id) + QStringLiteral("/session.json");
    }

    // Starts the view model and, with `window`, the shell with its main window.
    void start(bool window = true)
    {
        auto accountKeychain = std::make_unique<AccountKeychainStore>(m_keychain);
        AccountUser user;
        user.id = kAccount;
        user.email = QStringLiteral("bench@example.com");
        user.emailVerified = true;
        (void)accountKeychain->saveRefreshToken(QStringLiteral("bench-refresh-token"));
        (void)accountKeychain->saveKeychainData(user.toJsonBytes(), AccountKeychainStore::kAccountUserItem);
        // The program's own store: its maintenance runs after the window is up, as at a launch.
        MainViewModelServices services = makeApplicationServices();
        services.accountKeychain = std::move(accountKeychain);
        services.lingleCredentialStore = std::make_unique<LingleCredentialStore>(m_keychain);
        services.sourceService.reset();
        model = std::make_unique<MainViewModel>(std::move(services));
        if (window) {
            shell = std::make_unique<ApplicationShell>(*model, m_updates);
            shell->start();
        }
    }

    // Waits until the launch shows the session with all its utterances.
    bool waitForShown(const QUuid &sessionID, qsizetype count, int milliseconds = 120'000)
    {
        return runEventsUntil(
            [&] {
                return model->activeSession() && model->activeSession()->id == sessionID && !model->isOpeningSession()
                       && model->transcripts().size() == count;
            },
            milliseconds);
    }

    // A live run of the shown session, registered and written as the start of a run does (the
    // run is on disk before its first result).
    bool startRun()
    {
        const VoxlaneSession &session = *model->activeSession();
        m_run = std::make_shared<LiveRecognitionContext>();
        m_run->sessionID = session.id;
        m_run->runID = QUuid::createUuid();
        m_run->startedAt = QDateTime::currentDateTimeUtc();
        m_run->session = session;
        m_run->inputs = session.inputs;
        for (const InputConfiguration &input : session.inputs)
            m_run->recordingIDsByInput.insert(input.id, QUuid::createUuid());
        if (session.inputs.isEmpty() || !model->liveRecognition().registerRun(m_run))
            return false;
        const auto saved = std::make_shared<std::optional<bool>>();
        model->liveSessionSaveCoordinator().saveNow(m_run->session, model.get(),
                                                    [saved](const Result<void, QString> &result) { *saved = bool(result); });
        runEventsUntil([&] { return saved->has_value(); }, 120'000);
        return saved->value_or(false);
    }

    // The n-th result of the run's first input, as the recognition client hands it over.
    void feedResult(int n)
    {
        model->liveRecognition().handleFinalResult(makeLiveResult(n), m_run->inputs.first(),
                                                             RecognitionLanguage::japanese, m_run->sessionID);
    }

    std::unique_ptr<MainViewModel> model;
    std::unique_ptr<ApplicationShell> shell;

private:
    QTemporaryDir m_folder;
    MemoryKeychain m_keychain;
    AppUpdateService m_updates{InstalledAppVersion::fromText(QStringLiteral("1.0.0"))};
    std::shared_ptr<LiveRecognitionContext> m_run;
};

} // namespace voxlane::bench
