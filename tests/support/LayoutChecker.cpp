#include "LayoutChecker.h"

#include "TextContrastChecker.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QScreen>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionToolButton>
#include <QTextEdit>
#include <QToolButton>
#include <QWidget>

namespace voxlane::test {
namespace {

// Whether the widget or one of its ancestors in its window carries the property, set to true.
bool marked(const QWidget *widget, const char *property)
{
    for (const QWidget *current = widget; current; current = current->parentWidget()) {
        if (current->property(property).toBool())
            return true;
        if (current->isWindow())
            break;
    }
    return false;
}

// The scroll area whose viewport `widget` is, if it is one.
const QAbstractScrollArea *areaOfViewport(const QWidget *widget)
{
    const auto *area = widget ? qobject_cast<const QAbstractScrollArea *>(widget->parentWidget()) : nullptr;
    return area && area->viewport() == widget ? area : nullptr;
}

bool scrollBarShown(const QScrollBar *bar, const QWidget &root)
{
    return bar && bar->isVisibleTo(&root) && bar->maximum() > bar->minimum();
}

// The text the widget holds, as far as it has one of its own (elision is judged against it).
QString ownText(const QWidget *widget)
{
    if (const auto *label = qobject_cast<const QLabel *>(widget))
        return label->text();
    if (const auto *button = qobject_cast<const QAbstractButton *>(widget))
        return button->text();
    if (const auto *edit = qobject_cast<const QLineEdit *>(widget))
        return edit->text() + QLatin1Char('\n') + edit->placeholderText();
    if (const auto *combo = qobject_cast<const QComboBox *>(widget))
        return combo->currentText();
    if (const auto *group = qobject_cast<const QGroupBox *>(widget))
        return group->title();
    if (const auto *menu = qobject_cast<const QMenu *>(widget)) {
        QStringList texts;
        for (const QAction *action : menu->actions())
            texts.append(action->text());
        return texts.join(QLatin1Char('\n'));
    }
    return {};
}

// The text of the item an item view draws the text in (its display role), if it is drawn in one.
QString itemText(QWidget &root, const DrawnText &drawn)
{
    const auto *view = qobject_cast<const QAbstractItemView *>(areaOfViewport(drawn.widget));
    if (!view || !view->model())
        return {};
    const QModelIndex index = view->indexAt(drawn.widget->mapFrom(&root, drawn.rect.center()));
    return index.isValid() ? index.data(Qt::DisplayRole).toString() : QString();
}

QString rectText(const QRect &rect)
{
    return QStringLiteral("%1,%2 %3×%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height());
}

// The room a button's style gives its text beside the arrow it draws for the button's menu, in the
// button's coordinates; the whole button where it has no menu. The style draws the arrow over the
// text where the text is wider than that room.
QRect roomBesideMenuArrow(const QWidget *widget)
{
    QRect room = widget->rect();
    int arrowLeft = -1;
    if (const auto *button = qobject_cast<const QPushButton *>(widget); button && button->menu()) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.features = QStyleOptionButton::HasMenu;
        if (button->isFlat())
            option.features |= QStyleOptionButton::Flat;
        room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        arrowLeft = room.right() + 1 - button->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &option, button);
    } else if (const auto *tool = qobject_cast<const QToolButton *>(widget); tool && tool->menu()) {
        QStyleOptionToolButton option;
        option.initFrom(tool);
        option.features = QStyleOptionToolButton::HasMenu;
        option.toolButtonStyle = tool->toolButtonStyle();
        option.text = tool->text();
        if (tool->popupMode() == QToolButton::MenuButtonPopup) {
            // The arrow has its own part of the button, beside the part that holds the text.
            option.features |= QStyleOptionToolButton::MenuButtonPopup;
            option.subControls = QStyle::SC_ToolButton | QStyle::SC_ToolButtonMenu;
            arrowLeft = tool->style()->subControlRect(QStyle::CC_ToolButton, &option, QStyle::SC_ToolButtonMenu, tool).left();
        } else {
            // The small arrow in the lower right corner, where the common style puts it.
            arrowLeft = room.right() + 5 - tool->style()->pixelMetric(QStyle::PM_MenuButtonIndicator, &option, tool);
        }
    }
    if (arrowLeft < 0)
        return room;
    if (widget->layoutDirection() == Qt::RightToLeft)
        room.setLeft(widget->width() - arrowLeft);
    else
        room.setRight(arrowLeft - 1);
    return room;
}

void checkTexts(QWidget &root, QList<LayoutFault> &faults)
{
    const QChar ellipsis(0x2026);
    for (const DrawnText &drawn : drawnTexts(root)) {
        if (marked(drawn.widget, "truncatesText"))
            continue;
        // An item view or a text editor scrolls its lines up and down: a line at its top or bottom
        // edge is scrolled, not cut. Sideways it is cut like any other.
        const bool scrolls = areaOfViewport(drawn.widget) != nullptr;
        const QRect room = roomBesideMenuArrow(drawn.widget).translated(drawn.widget->mapTo(&root, QPoint()));
        const QRect area = (drawn.area & room).adjusted(-1, -1, 1, 1);
        const bool cutSideways = drawn.ink.left() < area.left() || drawn.ink.right() > area.right();
        const bool cutAbove = drawn.ink.top() < area.top() || drawn.ink.bottom() > area.bottom();
        if (cutSideways || (cutAbove && !scrolls)) {
            faults.append({describeWidget(drawn.widget),
                           QStringLiteral("\"%1\" is cut: its glyphs cover %2, the widget shows %3")
                               .arg(drawn.text, rectText(drawn.ink), rectText(drawn.area))});
            continue;
        }
        if (drawn.text.contains(ellipsis) && !ownText(drawn.widget).contains(drawn.text)
            && !itemText(root, drawn).contains(drawn.text))
            faults.append({describeWidget(drawn.widget), QStringLiteral("\"%1\" is elided").arg(drawn.text)});
    }
}

void checkGeometry(QWidget &root, QList<LayoutFault> &faults)
{
    QList<QWidget *> widgets = root.findChildren<QWidget *>();
    if (!root.isWindow())
        widgets.prepend(&root);
    for (QWidget *widget : widgets) {
        if (widget->isWindow() || !widget->isVisibleTo(root.window()) || widget->size().isEmpty())
            continue;
        QWidget *parent = widget->parentWidget();
        const QRect geometry = widget->geometry();
        if (const QAbstractScrollArea *area = areaOfViewport(parent)) {
            // What a scroll area holds moves up and down in it; sideways it must fit unless the
            // area scrolls sideways (which is judged with its scroll bar).
            const bool sideways = geometry.left() < 0 || geometry.right() >= parent->width();
            if (sideways && !scrollBarShown(area->horizontalScrollBar(), root))
                faults.append({describeWidget(widget), QStringLiteral("reaches past the side of %1 (%2 in %3 wide)")
                                                           .arg(describeWidget(area), rectText(geometry))
                                                           .arg(parent->width())});
            continue;
        }
        if (!parent->rect().contains(geometry))
            faults.append({describeWidget(widget), QStringLiteral("reaches outside %1 (%2 in %3×%4)")
                                                       .arg(describeWidget(parent), rectText(geometry))
                                                       .arg(parent->width())
                                                       .arg(parent->height())});
    }
}

void checkScrollBars(QWidget &root, QList<LayoutFault> &faults)
{
    QList<QAbstractScrollArea *> areas = root.findChildren<QAbstractScrollArea *>();
    if (auto *self = qobject_cast<QAbstractScrollArea *>(&root))
        areas.prepend(self);
    for (QAbstractScrollArea *area : areas) {
        if (area->window() != root.window() || !area->isVisibleTo(root.window()))
            continue;
        if (scrollBarShown(area->horizontalScrollBar(), root) && !marked(area, "scrollsSideways"))
            faults.append({describeWidget(area), QStringLiteral("shows a horizontal scroll bar")});
        const bool holdsContent = qobject_cast<QAbstractItemView *>(area) || qobject_cast<QTextEdit *>(area)
                                  || qobject_cast<QPlainTextEdit *>(area) || marked(area, "scrollsVertically");
        if (scrollBarShown(area->verticalScrollBar(), root) && !holdsContent)
            faults.append({describeWidget(area), QStringLiteral("shows a vertical scroll bar")});
    }
}

void settle()
{
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

} // namespace

QList<LayoutFault> findLayoutFaults(QWidget &root)
{
    QList<LayoutFault> faults;
    checkTexts(root, faults);
    checkGeometry(root, faults);
    checkScrollBars(root, faults);
    return faults;
}

QStringList layoutFaultsAtEverySize(QWidget &surface)
{
    QWidget &window = *surface.window();
    const QSize before = window.size();
    const QFont font = QApplication::font();
    const bool wasVisible = window.isVisible();
    // A popup or a dialog takes the size it asks for; other windows keep the size they were given
    // unless it is below their minimum.
    const bool sizesItself = qobject_cast<QMenu *>(&window) || qobject_cast<QDialog *>(&window);
    // Only a window of the program has a minimum a user can reach: a dialog, or a window that sets
    // its own. A part a test shows on its own lives at the size of the window it belongs in.
    const bool hasMinimum = qobject_cast<QDialog *>(&window) || !window.minimumSize().isEmpty();
    QStringList lines;
    // Where the desktop's own text is large already (a font DPI of 144, say), the window is checked
    // at that text size: the program's text size comes on top of the desktop's only in one of them.
    const bool desktopTextIsLarge = QGuiApplication::primaryScreen()
        && QGuiApplication::primaryScreen()->logicalDotsPerInchY() >= 120;
    const QList<double> scales = desktopTextIsLarge ? QList<double>{1.0} : QList<double>{1.0, 1.5};
    for (const double scale : scales) {
        if (scale != 1.0) {
            QFont larger = font;
            if (font.pointSizeF() > 0)
                larger.setPointSizeF(font.pointSizeF() * scale);
            else
                larger.setPixelSize(qRound(font.pixelSize() * scale));
            QApplication::setFont(larger);
            if (sizesItself)
                window.adjustSize();
            settle();
        }
        // The minimum the window manager lets the user give the window: the window's own minimum
        // where it sets one, else what its layout needs.
        const QSize minimum = (window.minimumSize().isEmpty() ? window.minimumSizeHint() : window.minimumSize())
                                  .boundedTo(window.maximumSize());
        const QSize normal = (scale == 1.0 ? before : sizesItself ? window.sizeHint() : before)
                                 .expandedTo(minimum)
                                 .boundedTo(window.maximumSize());
        QList<std::pair<QString, QSize>> sizes{{QStringLiteral("default"), normal}};
        if (hasMinimum && minimum.isValid() && !minimum.isEmpty() && minimum != normal)
            sizes.append({QStringLiteral("minimum"), minimum});
        for (const auto &[name, size] : sizes) {
            window.resize(size);
            settle();
            const QList<LayoutFault> faults = findLayoutFaults(surface);
            if (!faults.isEmpty())
                lines.append(QStringLiteral("%1 size %2×%3, text ×%4:\n%5")
                                 .arg(name)
                                 .arg(window.width())
                                 .arg(window.height())
                                 .arg(scale)
                                 .arg(describe(faults)));
        }
    }
    QApplication::setFont(font);
    settle();
    window.resize(before);
    settle();
    if (!wasVisible && window.isVisible())
        window.hide();
    return lines;
}

QString describe(const QList<LayoutFault> &faults)
{
    QStringList lines;
    for (const LayoutFault &fault : faults)
        lines.append(fault.widget + QStringLiteral(": ") + fault.problem);
    return lines.join(QLatin1Char('\n'));
}

} // namespace voxlane::test
