/*
 * Draws an icon as a fixed square widget and pairs such a square with a text in a row. The view
 * fetches its image from the shared store at each paint, so its setters just keep a value and
 * schedule a repaint.
 */
#include "PhosphorIconLabel.h"

#include "PhosphorIconStore.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace voxlane {

PhosphorIconView::PhosphorIconView(PhosphorIconDescriptor descriptor, int size, QWidget *parent)
    : QWidget(parent), m_descriptor(descriptor), m_size(size)
{
    setFixedSize(size, size);
}

void PhosphorIconView::setDescriptor(PhosphorIconDescriptor descriptor)
{
    if (descriptor == m_descriptor)
        return;
    m_descriptor = descriptor;
    update();
}

void PhosphorIconView::setColor(std::optional<QColor> color)
{
    // nullopt goes back to the palette's colour.
    m_color = color;
    update();
}

void PhosphorIconView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // A set colour wins even while the widget is disabled; only the palette fallback changes with
    // the enabled state.
    const QColor color = m_color.value_or(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                                          foregroundRole()));
    PhosphorIconStore::shared().image(m_descriptor).paint(painter, QRectF(rect()), color);
}

PhosphorIconLabel::PhosphorIconLabel(const QString &title, PhosphorIconDescriptor descriptor, int size, QWidget *parent)
    : QWidget(parent), m_icon(new PhosphorIconView(descriptor, size, this)), m_title(new QLabel(this))
{
    // Plain text keeps a title containing markup, such as "<b>", shown literally.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setText(title);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(m_icon, 0, Qt::AlignVCenter);
    layout->addWidget(m_title, 1, Qt::AlignVCenter);
    setAccessibleName(title);
}

QString PhosphorIconLabel::title() const
{
    return m_title->text();
}

void PhosphorIconLabel::setTitle(const QString &title)
{
    m_title->setText(title);
    // The accessible name is a separate copy of the title and must change with it.
    setAccessibleName(title);
}

void PhosphorIconLabel::setColor(const QColor &color)
{
    m_icon->setColor(color);
    QPalette palette = m_title->palette();
    // Without a colour group, this sets the active, inactive and disabled colours alike.
    palette.setColor(QPalette::WindowText, color);
    m_title->setPalette(palette);
}

} // namespace voxlane
