#include "ACPAsyncAPIKeyLease.h"

#include <QPointer>

namespace voxlane {

namespace {

constexpr qint64 kFreshnessMilliseconds = 30'000;

} // namespace

ACPAsyncAPIKeyLease::ACPAsyncAPIKeyLease(Provider provider, const Clock &clock, QObject *parent)
    : QObject(parent), m_provider(std::move(provider)), m_clock(clock)
{
}

void ACPAsyncAPIKeyLease::key(bool forceRefresh, std::function<void(Answer)> done)
{
    if (!forceRefresh && m_current
        && (!m_current->expiresAt || m_clock.now().msecsTo(*m_current->expiresAt) > kFreshnessMilliseconds)) {
        done(m_current->value);
        return;
    }
    m_waiters.append(std::move(done));
    if (m_isRefreshing)
        return;
    m_isRefreshing = true;
    // The refresh belongs to no caller: a caller that gives up meanwhile does not stop it, and
    // the key it brings is kept for the others.
    QPointer<ACPAsyncAPIKeyLease> self(this);
    m_provider([self](KeyResult result) {
        if (self)
            self->finishRefresh(result);
    });
}

void ACPAsyncAPIKeyLease::finishRefresh(const KeyResult &result)
{
    if (!m_isRefreshing)
        return;
    m_isRefreshing = false;
    if (const auto *key = (result.ok() ? &result.value() : nullptr))
        m_current = *key;
    const auto waiters = std::exchange(m_waiters, {});
    for (const auto &waiter : waiters) {
        if (const auto *key = (result.ok() ? &result.value() : nullptr))
            waiter(key->value);
        else
            waiter(result.error());
    }
}

} // namespace voxlane
