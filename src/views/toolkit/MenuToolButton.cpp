#include "MenuToolButton.h"

#include <QStyle>
#include <QStyleOptionToolButton>

#include <algorithm>

namespace voxlane {

MenuToolButton::MenuToolButton(QWidget *parent) : QToolButton(parent)
{
    setPopupMode(QToolButton::InstantPopup);
}

QSize MenuToolButton::sizeHint() const
{
    QSize size = QToolButton::sizeHint();
    if (!menu() || popupMode() == QToolButton::MenuButtonPopup) // that mode has room for its arrow already
        return size;
    QStyleOptionToolButton option;
    initStyleOption(&option);
    const int arrow = style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &option, this);
    const bool textAlone = option.toolButtonStyle == Qt::ToolButtonTextOnly
                           || (option.icon.isNull() && !option.text.isEmpty());
    if (textAlone) {
        // The text is centred: as much room on its left as the arrow takes on its right.
        const int text = fontMetrics().horizontalAdvance(option.text);
        size.setWidth(std::max(size.width(), text + 2 * arrow));
    } else {
        size.rwidth() += arrow; // the icon and text start at the left
    }
    return size;
}

QSize MenuToolButton::minimumSizeHint() const
{
    return sizeHint();
}

} // namespace voxlane
