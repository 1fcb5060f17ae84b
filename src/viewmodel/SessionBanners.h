#pragma once

#include "model/SessionBanner.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace voxlane {

// The banners of all sessions as the window keeps them: at most one per session, and one that
// belongs to no session (the key none: raised while no session is selected). Banners live in
// memory only. Every change of what is kept emits `changed`; a request that changes nothing
// emits nothing. The view model owns it; the detail column shows the selected session's banner.
// Main thread only.
class SessionBanners : public QObject
{
    Q_OBJECT

public:
    explicit SessionBanners(QObject *parent = nullptr);

    // The banner of the session (none: the banner that belongs to no session), if there is one.
    std::optional<SessionBanner> banner(const std::optional<QUuid> &sessionID) const;
    const QMap<std::optional<QUuid>, SessionBanner> &all() const { return m_store.values; }

    // Sets the session's banner, replacing any earlier one whatever its kind. The message is kept
    // exactly as given; one that is blank (white space and line breaks only) changes nothing.
    void setError(const QString &message, const std::optional<QUuid> &sessionID);
    void setInformation(const QString &message, const std::optional<QUuid> &sessionID);
    // Removes the session's banner, whatever it says.
    void remove(const std::optional<QUuid> &sessionID);
    // Removes the session's banner only when it is of this kind and its message starts with the
    // prefix (an empty prefix: any message).
    void removeIf(const std::optional<QUuid> &sessionID, SessionBanner::Kind kind, const QString &prefix = {});
    // Every banner goes (another account's workspace).
    void clear();

signals:
    void changed();

private:
    void set(const QString &message, SessionBanner::Kind kind, const std::optional<QUuid> &sessionID);

    SessionBannerStore m_store;
};

} // namespace voxlane
