#include "LinkButton.h"

#include "views/shell/PhosphorIconStore.h"

namespace voxlane {

LinkButton::LinkButton(const QString &title, std::optional<PhosphorIconDescriptor> icon, QWidget *parent)
    : QPushButton(title, parent)
{
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(title);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    QPalette colors = palette();
    colors.setColor(QPalette::ButtonText, colors.color(QPalette::Link));
    setPalette(colors);
    setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0px; }"));
    if (icon) {
        setIcon(PhosphorIconStore::shared().icon(icon->icon, icon->weight));
        setIconSize(QSize(16, 16));
    }
}

} // namespace voxlane
