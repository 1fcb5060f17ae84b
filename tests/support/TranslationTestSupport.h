#pragma once

// Helpers of the translation client tests, beside the backend tests' own (BackendTestSupport.h).

#include "BackendTestSupport.h"
#include "ManualClock.h"
#include "backend/TranslationService.h"

#include <QJsonArray>
#include <QJsonObject>

#include <mutex>
#include <optional>
#include <ostream>
#include <vector>

namespace voxlane {
inline void PrintTo(const TranslationLanguage &language, std::ostream *out)
{
    *out << language.code.toStdString() << "=" << language.name.toStdString();
}
} // namespace voxlane

namespace voxlane::test {

// Starts a request through the translation service and waits for its handler.
template <typename T, typename Start>
TranslationResult<T> awaitTranslation(Start start)
{
    return awaitResult<TranslationResult<T>>(start);
}

// Starts a request through the translation service and waits for its handler, moving the clock
// over each wait between job polls as soon as the client sits in it (never over a transfer: a
// request's own time-out is the full kBackendRequestTimeout away). The waits moved over are
// appended to `waits`.
template <typename T, typename Start>
TranslationResult<T> awaitPolled(ManualClock &clock, Start start, std::vector<std::chrono::milliseconds> *waits = nullptr)
{
    std::optional<TranslationResult<T>> result;
    start([&result](TranslationResult<T> value) { result.emplace(std::move(value)); });
    const auto waitingBetweenPolls = [&] {
        const auto next = clock.nextDeadlineIn();
        return next && *next < kBackendRequestTimeout;
    };
    while (!result) {
        if (!waitUntil([&] { return result.has_value() || waitingBetweenPolls(); })) {
            ADD_FAILURE() << "the operation did not finish in time";
            std::abort();
        }
        if (result)
            break;
        const auto wait = *clock.nextDeadlineIn();
        if (waits)
            waits->push_back(wait);
        clock.advance(wait);
    }
    return std::move(*result);
}

// The logged requests with this method (any when empty) whose path starts with the prefix.
inline QList<QJsonObject> loggedRequests(BackendStandin &standin, const QString &method,
                                         const QString &pathPrefix = QString())
{
    QList<QJsonObject> found;
    for (const QJsonValue &entry : standin.log()) {
        const QJsonObject object = entry.toObject();
        if (!method.isEmpty() && object.value(QStringLiteral("method")).toString() != method)
            continue;
        if (!object.value(QStringLiteral("path")).toString().startsWith(pathPrefix))
            continue;
        found.append(object);
    }
    return found;
}

} // namespace voxlane::test
