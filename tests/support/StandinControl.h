#pragma once

#include "EventLoopWait.h"
#include "StandinProcess.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace voxlane::test {

// One application object for the whole test program (the tests run on its main thread).
inline QCoreApplication &application()
{
    // Static because QCoreApplication keeps references to argc and argv for its whole life.
    static int argc = 1;
    static char name[] = "dictionary_tests";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = [] {
        auto *a = new QCoreApplication(argc, argv);
        // QSettings and QStandardPaths derive their default locations from these two names.
        QCoreApplication::setOrganizationName(QStringLiteral("Voxlane"));
        QCoreApplication::setApplicationName(QStringLiteral("VoxlaneDictionaryTests"));
        return a;
    }();
    return *app;
}

// Runs the event loop until `done` holds or the limit passes; returns whether it holds.
inline bool runUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    application();
    return waitUntil(done, limit);
}

// Calls an operation that reports once through a callback and waits for its report.
template <typename T>
std::optional<T> await(const std::function<void(std::function<void(const T &)>)> &start,
                       std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    // Stays empty if no report comes within the limit. With a lambda as `start`, the caller has to
    // name T, which cannot be deduced through std::function.
    std::optional<T> result;
    start([&result](const T &value) { result = value; });
    runUntil([&] { return result.has_value(); }, limit);
    return result;
}

// The control endpoints of a stand-in ("/__standin/...").
class StandinControl
{
public:
    // The comma creates the application before m_base is set, and so before m_network, declared
    // after it, is constructed.
    explicit StandinControl(const StandinProcess &process) : m_base((application(), process.baseUrl())) {}

    QJsonArray log() { return QJsonDocument::fromJson(request("GET", "__standin/log")).array(); }
    // The requests logged after the first `skip`.
    QJsonArray logAfter(qsizetype skip)
    {
        // `skip` is a log size noted earlier: with 5 entries and a skip of 3, entries 3 and 4
        // remain; a skip of 5 or more gives an empty array.
        QJsonArray all = log(), tail;
        for (qsizetype i = skip; i < all.size(); ++i)
            tail.append(all[i]);
        return tail;
    }
    // The logged requests whose path is `path`.
    QJsonArray requests(const QString &path)
    {
        QJsonArray matching;
        for (const QJsonValue &entry : log()) {
            if (entry.toObject().value(QStringLiteral("path")).toString() == path)
                matching.append(entry);
        }
        return matching;
    }
    void script(const QJsonObject &script) { request("POST", "__standin/script", script); }
    void setState(const QJsonObject &state) { request("POST", "__standin/state", state); }
    QJsonObject state() { return QJsonDocument::fromJson(request("GET", "__standin/state")).object(); }
    void reset() { request("POST", "__standin/reset", QJsonObject()); }

private:
    // Any method but GET is sent as a POST, and a GET ignores the body. A failed request marks the
    // test as failed but still returns the bytes received.
    QByteArray request(const QByteArray &method, const QString &path, const QJsonObject &body = {})
    {
        QNetworkRequest request(m_base.resolved(QUrl(path)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        QNetworkReply *reply = method == "GET" ? m_network.get(request)
                                               : m_network.post(request, QJsonDocument(body).toJson());
        runUntil([reply] { return reply->isFinished(); });
        const QByteArray bytes = reply->readAll();
        EXPECT_EQ(reply->error(), QNetworkReply::NoError) << reply->errorString().toStdString();
        // The caller of get() or post() owns the reply; it is deleted once control is back in the
        // event loop.
        reply->deleteLater();
        return bytes;
    }

    QUrl m_base;
    QNetworkAccessManager m_network;
};

// The log holds the body as text, hence the second parse; a missing or non-object body gives an
// empty object.
inline QJsonObject jsonBody(const QJsonValue &logEntry)
{
    return QJsonDocument::fromJson(logEntry.toObject().value(QStringLiteral("body")).toString().toUtf8()).object();
}

// The name must match the logged key in case as well. A missing header and an empty one both give
// an empty string.
inline QString header(const QJsonValue &logEntry, const QString &name)
{
    return logEntry.toObject().value(QStringLiteral("headers")).toObject().value(name).toString();
}

} // namespace voxlane::test
