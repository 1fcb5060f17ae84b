/*
 * Keeps the banners by optional session id and tells listeners when the kept set really changes.
 * Both setters go through set, and removeIf goes through remove, so each change is announced once.
 */
#include "SessionBanners.h"

namespace voxlane {

SessionBanners::SessionBanners(QObject *parent)
    : QObject(parent)
{
}

std::optional<SessionBanner> SessionBanners::banner(const std::optional<QUuid> &sessionID) const
{
    const auto found = m_store.values.constFind(sessionID);
    if (found == m_store.values.constEnd())
        return std::nullopt;
    return *found;
}

void SessionBanners::setError(const QString &message, const std::optional<QUuid> &sessionID)
{
    set(message, SessionBanner::Kind::error, sessionID);
}

void SessionBanners::setInformation(const QString &message, const std::optional<QUuid> &sessionID)
{
    set(message, SessionBanner::Kind::information, sessionID);
}

void SessionBanners::set(const QString &message, SessionBanner::Kind kind, const std::optional<QUuid> &sessionID)
{
    // A copy taken beforehand is compared with what is kept afterwards, so setting an identical
    // banner, or a message the store ignores, emits nothing.
    const std::optional<SessionBanner> before = banner(sessionID);
    m_store.setBanner(message, kind, sessionID);
    if (banner(sessionID) != before)
        emit changed();
}

void SessionBanners::remove(const std::optional<QUuid> &sessionID)
{
    // The map returns how many entries it removed, 0 for an unknown session.
    if (m_store.values.remove(sessionID) > 0)
        emit changed();
}

void SessionBanners::removeIf(const std::optional<QUuid> &sessionID, SessionBanner::Kind kind, const QString &prefix)
{
    const std::optional<SessionBanner> shown = banner(sessionID);
    if (shown && shown->kind == kind && shown->message.startsWith(prefix))
        remove(sessionID);
}

void SessionBanners::clear()
{
    if (m_store.values.isEmpty())
        return;
    m_store.values.clear();
    emit changed();
}

} // namespace voxlane
