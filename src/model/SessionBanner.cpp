#include "SessionBanner.h"

namespace voxlane {

void SessionBannerStore::setBanner(const QString &message, SessionBanner::Kind kind,
                                   const std::optional<QUuid> &sessionID)
{
    // QString::trimmed() drops Unicode space separators, tabs and the line breaks (LF, VT, FF, CR,
    // NEL, LS, PS) at both ends.
    if (message.trimmed().isEmpty())
        return;
    values.insert(sessionID, SessionBanner{message, kind});
}

} // namespace voxlane
