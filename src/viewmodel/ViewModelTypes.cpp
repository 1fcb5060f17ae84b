/*
 * Chooses the status text by the alternative the variant holds; std::visit needs an overload for
 * each one, so a new state without a text does not compile.
 */
#include "ViewModelTypes.h"

#include "DisplayDates.h"

namespace voxlane {

QString UserDictionarySyncStatus::label() const
{
    struct Label {
        QString operator()(const LocalOnly &) const { return QStringLiteral("この端末に保存"); }
        QString operator()(const Synced &synced) const
        {
            // Converted to local time before the date is dropped.
            return QStringLiteral("同期済み ")
                + displayTime(synced.at.toLocalTime().time());
        }
        QString operator()(const Failed &) const { return QStringLiteral("同期できませんでした"); }
        QString operator()(const Syncing &) const { return QStringLiteral("アカウントと同期中"); }
        QString operator()(const Pending &) const { return QStringLiteral("未同期の変更あり"); }
    };
    return std::visit(Label{}, value);
}

} // namespace voxlane
