#pragma once

// Helpers of the translation client tests, beside the backend tests' own (BackendTestSupport.h).

#include "BackendTestSupport.h"
#include "TestClock.h"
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

// Runs the event loop for a while (real milliseconds), to let things that should not happen show.
inline void runEventsFor(int milliseconds)
{
    QDeadlineTimer deadline(milliseconds);
    waitUntil([&] { return deadline.hasExpired(); }, milliseconds + 1000);
}

// A clock whose date moves on by every wait the client sits out, so that a poll schedule can be
// followed in simulated time; the real waits are TestClock's, divided. The transfer time-out of
// each request is a deadline, not a wait that passes: it leaves the date alone and keeps its full
// length, so that a busy machine cannot turn a slow answer into a failure.
class SteppingClock final : public Clock
{
public:
    explicit SteppingClock(TestClock &clock) : m_clock(clock) {}

    QDateTime now() const override { return m_clock.now(); }
    std::chrono::milliseconds wait(std::chrono::milliseconds nominal) const override
    {
        if (nominal == kBackendRequestTimeout)
            return nominal;
        std::lock_guard lock(m_mutex);
        m_waits.push_back(nominal);
        m_clock.advance(nominal);
        return m_clock.wait(nominal);
    }

    // The waits sat out so far, in order.
    std::vector<std::chrono::milliseconds> waits() const
    {
        std::lock_guard lock(m_mutex);
        return m_waits;
    }

private:
    TestClock &m_clock;
    mutable std::mutex m_mutex; // guards m_waits
    mutable std::vector<std::chrono::milliseconds> m_waits;
};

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
