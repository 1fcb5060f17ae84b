#pragma once

#include "recognition/FileRecognitionValues.h"

#include "model/Clock.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <variant>

namespace voxlane {

// A key of the speech service's asynchronous interface.
struct ACPAsyncAPIKey {
    QString value;
    std::optional<QDateTime> expiresAt; // absent: the key never counts as stale

    friend bool operator==(const ACPAsyncAPIKey &, const ACPAsyncAPIKey &) = default;
};

// Hands out the service key for every upload and status request of one file recognition: keeps the
// last key and reuses it while it has more than 30 seconds left; otherwise obtains a new one
// through the provider. Callers that find the key stale while a refresh runs join that refresh
// (one provider call for all of them); a forced refresh joins one in flight as well. A failed
// refresh leaves the previous key in place and reaches every caller that waited for it.
//
// Main thread (the thread it lives on): call it there; answers arrive there. The provider answers
// once, from the event loop or at once.
class ACPAsyncAPIKeyLease : public QObject
{
    Q_OBJECT

public:
    using KeyResult = FileRecognitionResult<ACPAsyncAPIKey>;
    using Provider = std::function<void(std::function<void(KeyResult)>)>;
    using Answer = FileRecognitionResult<QString>;

    ACPAsyncAPIKeyLease(Provider provider, const Clock &clock = Clock::system(), QObject *parent = nullptr);

    // The key text, at once when the current key is fresh and no refresh is forced.
    void key(bool forceRefresh, std::function<void(Answer)> done);

    const std::optional<ACPAsyncAPIKey> &current() const { return m_current; }
    bool isRefreshing() const { return m_isRefreshing; }

private:
    void finishRefresh(const KeyResult &result);

    Provider m_provider;
    const Clock &m_clock;
    std::optional<ACPAsyncAPIKey> m_current;
    bool m_isRefreshing = false;
    QList<std::function<void(Answer)>> m_waiters; // callers of the refresh in flight
};

} // namespace voxlane
