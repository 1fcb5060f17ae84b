/*
 * Flattens a tree of accessibility interfaces into a list, depth first, and checks that list for
 * what a screen reader would lack. The gap search makes two passes: it first compares the widget's
 * descendants with the objects the walk met, then questions each met element about its name, value
 * and text. Both passes concern shown elements only. The lists hold plain pointers and own
 * nothing, so they are to be used while the widgets still exist.
 */
#include "AccessibilityTreeChecker.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QMetaEnum>
#include <QPlainTextEdit>
#include <QSet>
#include <QTextEdit>
#include <QWidget>

namespace voxlane::test {

namespace {

// A role without an enum key is given as its number, so a custom role of 65536 reads "65536".
QString roleName(QAccessible::Role role)
{
    const QMetaEnum roles = QMetaEnum::fromType<QAccessible::Role>();
    const char *key = roles.valueToKey(role);
    return key ? QString::fromLatin1(key) : QString::number(role);
}

QString describeElement(QAccessibleInterface *element)
{
    const QString name = element->text(QAccessible::Name);
    return name.isEmpty() ? roleName(element->role()) : roleName(element->role()) + QStringLiteral(" \"") + name + u'"';
}

// The state alone decides for an element without a widget, such as a cell. For a widget isVisible
// also counts, which is false as soon as an ancestor is hidden.
bool isShown(QAccessibleInterface *element)
{
    const QAccessible::State state = element->state();
    if (state.invisible)
        return false;
    if (auto *widget = qobject_cast<QWidget *>(element->object()))
        return widget->isVisible();
    return true;
}

void walk(QAccessibleInterface *element, const QString &path, QList<AccessibleElement> &out, int depth)
{
    // Returning here drops the whole subtree, not just this element. The root has depth 0, so
    // elements down to depth 64 are listed; the limit ends the recursion if a tree keeps leading
    // back into itself.
    if (!element || !element->isValid() || !isShown(element) || depth > 64)
        return;
    // Paths grow from the root, for example: Dialog "Export" › Slider "Volume". A nameless element
    // adds its role alone.
    const QString here = path.isEmpty() ? describeElement(element) : path + QStringLiteral(" › ") + describeElement(element);
    out.append({element, here});
    const int count = element->childCount();
    for (int i = 0; i < count; ++i)
        walk(element->child(i), here, out, depth + 1);
}

bool actsOnPress(QAccessibleInterface *element)
{
    QAccessibleActionInterface *actions = element->actionInterface();
    if (!actions)
        return false;
    const QStringList names = actions->actionNames();
    // An element that offers only the set-focus action does not count as acting; the caller judges
    // focus separately from the element's state.
    for (const QString &action : {QAccessibleActionInterface::pressAction(), QAccessibleActionInterface::toggleAction(),
                                  QAccessibleActionInterface::showMenuAction(), QAccessibleActionInterface::increaseAction(),
                                  QAccessibleActionInterface::decreaseAction()}) {
        if (names.contains(action))
            return true;
    }
    return false;
}

// Goes by role rather than class, so a custom widget that reports one of these roles must have a
// value interface too.
bool takesValue(QAccessibleInterface *element)
{
    switch (element->role()) {
    case QAccessible::Slider:
    case QAccessible::SpinBox:
    case QAccessible::Dial:
    case QAccessible::ScrollBar:
        return true;
    default:
        return false;
    }
}

// Goes by class: an element without an object of its own fails all three casts and is no text
// field.
bool isTextField(QAccessibleInterface *element)
{
    QObject *object = element->object();
    return qobject_cast<QLineEdit *>(object) || qobject_cast<QPlainTextEdit *>(object) || qobject_cast<QTextEdit *>(object);
}

// These classes share no base that declares isReadOnly, so each is asked in turn. Anything else
// counts as editable.
bool isReadOnlyField(QObject *object)
{
    if (auto *line = qobject_cast<QLineEdit *>(object))
        return line->isReadOnly();
    if (auto *plain = qobject_cast<QPlainTextEdit *>(object))
        return plain->isReadOnly();
    if (auto *rich = qobject_cast<QTextEdit *>(object))
        return rich->isReadOnly();
    return false;
}

// Gives the class and, if set, the object name, as in QLineEdit#email.
QString objectOf(QAccessibleInterface *element)
{
    QObject *object = element->object();
    if (!object)
        return QStringLiteral("(an element of its parent)");
    QString text = QString::fromLatin1(object->metaObject()->className());
    if (!object->objectName().isEmpty())
        text += u'#' + object->objectName();
    return text;
}

} // namespace

QList<AccessibleElement> accessibleElements(QAccessibleInterface *root)
{
    QList<AccessibleElement> out;
    walk(root, QString(), out, 0);
    return out;
}

QList<AccessibleElement> accessibleElements(QWidget &widget)
{
    return accessibleElements(QAccessible::queryAccessibleInterface(&widget));
}

// Walks the whole application again on each call. A hidden object is not found, since the walk
// skips it. The object must not be null, because elements without an object would match it.
bool isInApplicationTree(QObject *object)
{
    for (const AccessibleElement &found : accessibleElements(QAccessible::queryAccessibleInterface(qApp))) {
        if (found.element->object() == object)
            return true;
    }
    return false;
}

// A control a person can reach with the keyboard or the pointer, which a screen reader must find:
// buttons and focusable widgets, except the inner parts of a control that stands for them (the
// field of a spin box or a combo box, Qt's own helpers).
bool mustBeInTree(QWidget *widget, QWidget &root)
{
    if (widget->objectName().startsWith(QLatin1String("qt_")))
        return false;
    // Starts at the parent, so a spin box or combo box is itself still required. Stops before the
    // root, so when the root is a combo box its inner parts are checked.
    for (QWidget *above = widget->parentWidget(); above && above != &root; above = above->parentWidget()) {
        if (qobject_cast<QAbstractSpinBox *>(above) || qobject_cast<QComboBox *>(above))
            return false;
    }
    // A button counts even when it takes no focus, as the pointer can still press it.
    return qobject_cast<QAbstractButton *>(widget) || widget->focusPolicy() != Qt::NoFocus;
}

QList<AccessibilityGap> findAccessibilityGaps(QWidget &widget)
{
    QList<AccessibilityGap> gaps;
    const QList<AccessibleElement> elements = accessibleElements(widget);
    // Shown controls the walk never met: a screen reader cannot reach them at all.
    QSet<QObject *> met;
    for (const AccessibleElement &found : elements)
        met.insert(found.element->object());
    for (QWidget *inner : widget.findChildren<QWidget *>()) {
        // findChildren also returns dialogs parented to the widget; as windows of their own they
        // are passed over here.
        if (inner->isWindow() || !inner->isVisible() || met.contains(inner) || !mustBeInTree(inner, widget))
            continue;
        const QString name = inner->accessibleName().isEmpty() ? inner->toolTip() : inner->accessibleName();
        gaps.append({QStringLiteral("(not in the tree) ") + name, QString::fromLatin1(inner->metaObject()->className())
                         + (inner->objectName().isEmpty() ? QString() : u'#' + inner->objectName()),
                     QStringLiteral("is shown and can be used but a screen reader cannot reach it")});
    }
    for (const AccessibleElement &found : elements) {
        QAccessibleInterface *element = found.element;
        const QAccessible::State state = element->state();
        // A disabled element needs no name, but the value and text checks below still apply to it.
        const bool focusable = state.focusable && !state.disabled;
        // A row or cell is acted on by choosing it: only a selectable one needs a name.
        const QAccessible::Role role = element->role();
        const bool isItem = role == QAccessible::Cell || role == QAccessible::ListItem || role == QAccessible::TreeItem
                            || role == QAccessible::Row;
        const bool actionable = (isItem ? state.selectable : actsOnPress(element)) && !state.disabled;
        // A name of spaces alone counts as missing. The checks are independent, so one element can
        // add several gaps: a nameless, focusable slider without a value interface adds two.
        if ((focusable || actionable) && element->text(QAccessible::Name).trimmed().isEmpty())
            gaps.append({found.path, objectOf(element), QStringLiteral("can be focused or acted on but has no name")});
        if (takesValue(element) && !element->valueInterface())
            gaps.append({found.path, objectOf(element), QStringLiteral("is a ") + roleName(element->role()) + QStringLiteral(" without a value")});
        if (isTextField(element)) {
            // A field without the text interface is reported once; the editable-text interface is
            // asked for only when the first is there.
            if (!element->textInterface())
                gaps.append({found.path, objectOf(element), QStringLiteral("is a text field without the text interface")});
            else if (!isReadOnlyField(element->object()) && !element->editableTextInterface())
                gaps.append({found.path, objectOf(element), QStringLiteral("is an editable text field without the editable-text interface")});
        }
    }
    return gaps;
}

QString describe(const QList<AccessibilityGap> &gaps)
{
    // No gaps give an empty string, and the last line has no line break after it.
    QStringList lines;
    for (const AccessibilityGap &gap : gaps)
        lines.append(gap.path + QStringLiteral(" [") + gap.object + QStringLiteral("]: ") + gap.problem);
    return lines.join(u'\n');
}

} // namespace voxlane::test
