/*
 * Dresses a push button as a link: flat, without border or padding, with a pointing hand, and
 * fixed to its size hint so that a layout does not stretch the clickable area beyond it.
 */
#include "LinkButton.h"

#include "views/toolkit/PhosphorIconStore.h"
#include "views/toolkit/AppearanceColors.h"

namespace voxlane {

LinkButton::LinkButton(const QString &title, std::optional<PhosphorIconDescriptor> icon, QWidget *parent)
    : QPushButton(title, parent)
{
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(title);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    appearance::setLinkText(this);
    setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0px; }"));
    if (icon) {
        setIcon(PhosphorIconStore::shared().icon(icon->icon, icon->weight));
        setIconSize(QSize(16, 16));
    }
}

} // namespace voxlane
