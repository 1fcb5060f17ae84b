#pragma once

// Helpers of the translation client tests: an event loop to wait in, a clock that lets simulated
// time pass by the waits asked of it, and the stand-in backend's control endpoints.

#include "StandinProcess.h"
#include "TestClock.h"
#include "backend/TranslationService.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <mutex>
#include <optional>
#include <vector>

namespace voxlane {
inline void PrintTo(const TranslationLanguage &language, std::ostream *out)
{
    *out << language.code.toStdString() << "=" << language.name.toStdString();
}
} // namespace voxlane

namespace voxlane::test {

inline QCoreApplication &translationTestApplication()
{
    if (auto *existing = QCoreApplication::instance())
        return *existing;
    static int argc = 1;
    static char name[] = "backend_tests";
    static char *argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    return application;
}

// Runs the event loop until done() holds or the (real) limit passes; returns done().
inline bool runEventsUntil(const std::function<bool()> &done, int limitMilliseconds = 15000)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(limitMilliseconds, &loop, &QEventLoop::quit);
    poll.start(1);
    if (!done())
        loop.exec();
    return done();
}

// Starts a request through the service and waits for its handler.
template <typename T, typename Start>
std::optional<TranslationResult<T>> awaitTranslation(Start start)
{
    std::optional<TranslationResult<T>> result;
    start([&result](TranslationResult<T> outcome) { result.emplace(std::move(outcome)); });
    runEventsUntil([&] { return result.has_value(); });
    return result;
}

// A clock whose date moves on by every wait asked of it, so that a poll schedule can be followed
// in simulated time; the real waits are TestClock's, divided.
class SteppingClock final : public Clock
{
public:
    explicit SteppingClock(TestClock &clock) : m_clock(clock) {}

    QDateTime now() const override { return m_clock.now(); }
    std::chrono::milliseconds wait(std::chrono::milliseconds nominal) const override
    {
        {
            std::lock_guard lock(m_mutex);
            m_waits.push_back(nominal);
        }
        m_clock.advance(nominal);
        return m_clock.wait(nominal);
    }

    std::vector<std::chrono::milliseconds> waits() const
    {
        std::lock_guard lock(m_mutex);
        return m_waits;
    }
    void clearWaits()
    {
        std::lock_guard lock(m_mutex);
        m_waits.clear();
    }

private:
    TestClock &m_clock;
    mutable std::mutex m_mutex; // guards m_waits
    mutable std::vector<std::chrono::milliseconds> m_waits;
};

// The stand-in backend with its control endpoints.
class BackendStandin
{
public:
    bool start()
    {
        if (!m_process.start(QStringLiteral("tools/backend-standin/backend_standin.py"))) {
            ADD_FAILURE() << m_process.errorText().toStdString();
            return false;
        }
        return true;
    }
    QUrl baseUrl() const { return m_process.baseUrl(); }

    QJsonValue control(const QByteArray &verb, const QString &path, const QJsonObject &body = {})
    {
        QNetworkRequest request(baseUrl().resolved(QUrl(path)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        QNetworkReply *reply = verb == "GET" ? m_network.get(request)
                                             : m_network.post(request, QJsonDocument(body).toJson());
        runEventsUntil([reply] { return reply->isFinished(); });
        const QJsonDocument answer = QJsonDocument::fromJson(reply->readAll());
        reply->deleteLater();
        return answer.isArray() ? QJsonValue(answer.array()) : QJsonValue(answer.object());
    }

    QJsonArray log() { return control("GET", QStringLiteral("/__standin/log")).toArray(); }
    void script(const QJsonObject &script) { control("POST", QStringLiteral("/__standin/script"), script); }
    void setState(const QJsonObject &state) { control("POST", QStringLiteral("/__standin/state"), state); }

    // The logged requests other than those of the stand-in's control endpoints.
    QList<QJsonObject> requests(const QString &method = {}, const QString &pathPrefix = {})
    {
        QList<QJsonObject> result;
        for (const QJsonValue &entry : log()) {
            const QJsonObject object = entry.toObject();
            if (!method.isEmpty() && object.value(QStringLiteral("method")).toString() != method)
                continue;
            if (!object.value(QStringLiteral("path")).toString().startsWith(pathPrefix))
                continue;
            result.append(object);
        }
        return result;
    }

private:
    StandinProcess m_process;
    QNetworkAccessManager m_network;
};

} // namespace voxlane::test
