#pragma once

#include <QMap>
#include <QString>
#include <QUuid>

#include <optional>

namespace voxlane {

// A short message about one session (an error, or a notice such as a finished import), shown with
// the session while it is selected. Banners live in memory only and are never stored.
struct SessionBanner {
    enum class Kind { error, information };

    QString message;
    Kind kind = Kind::error;

    bool operator==(const SessionBanner &) const = default;
};

// The banners of all sessions: at most one per key. The key none holds the banner that belongs to
// no session (one raised while no session is selected). A plain value, kept by the view model's
// SessionBanners (which signals each change) and used on the main thread only; a banner is looked
// up in `values` and cleared by removing its key there.
struct SessionBannerStore {
    QMap<std::optional<QUuid>, SessionBanner> values;

    // Sets the banner of `sessionID`, replacing any earlier one whatever its kind. The message is
    // stored exactly as given; one that is empty after trimming white space and line breaks
    // changes nothing (an existing banner stays).
    void setBanner(const QString &message, SessionBanner::Kind kind, const std::optional<QUuid> &sessionID);
};

} // namespace voxlane
