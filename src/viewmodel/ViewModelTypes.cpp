#include "ViewModelTypes.h"

#include <QLocale>

namespace voxlane {

QString UserDictionarySyncStatus::label() const
{
    struct Label {
        QString operator()(const LocalOnly &) const { return QStringLiteral("この端末に保存"); }
        QString operator()(const Synced &synced) const
        {
            return QStringLiteral("同期済み ")
                + QLocale().toString(synced.at.toLocalTime().time(), QLocale::ShortFormat);
        }
        QString operator()(const Failed &) const { return QStringLiteral("同期できませんでした"); }
        QString operator()(const Syncing &) const { return QStringLiteral("アカウントと同期中"); }
        QString operator()(const Pending &) const { return QStringLiteral("未同期の変更あり"); }
    };
    return std::visit(Label{}, value);
}

} // namespace voxlane
