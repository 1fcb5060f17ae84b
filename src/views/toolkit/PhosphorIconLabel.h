#pragma once

#include "PhosphorIcon.h"

#include <QColor>
#include <QWidget>

#include <optional>

class QLabel;

namespace voxlane {

// A square icon of the given size, drawn in the widget's text colour (or a colour of its own).
// It carries no accessible text: the control or label around it does.
class PhosphorIconView : public QWidget
{
    Q_OBJECT

public:
    PhosphorIconView(PhosphorIconDescriptor descriptor, int size, QWidget *parent = nullptr);
    PhosphorIconView(PhosphorIcon icon, PhosphorIconWeight weight, int size, QWidget *parent = nullptr)
        : PhosphorIconView(PhosphorIconDescriptor{icon, weight}, size, parent)
    {
    }

    PhosphorIconDescriptor descriptor() const { return m_descriptor; }
    void setDescriptor(PhosphorIconDescriptor descriptor);
    void setColor(std::optional<QColor> color);
    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    PhosphorIconDescriptor m_descriptor;
    int m_size;
    std::optional<QColor> m_color;
};

// A title shown verbatim with an icon before it.
class PhosphorIconLabel : public QWidget
{
    Q_OBJECT

public:
    PhosphorIconLabel(const QString &title, PhosphorIconDescriptor descriptor, int size, QWidget *parent = nullptr);
    PhosphorIconLabel(const QString &title, PhosphorIcon icon, PhosphorIconWeight weight, int size,
                      QWidget *parent = nullptr)
        : PhosphorIconLabel(title, PhosphorIconDescriptor{icon, weight}, size, parent)
    {
    }

    QString title() const;
    void setTitle(const QString &title);
    PhosphorIconView *iconView() const { return m_icon; }
    QLabel *titleLabel() const { return m_title; }
    // Draws both the icon and the title in this colour.
    void setColor(const QColor &color);

private:
    PhosphorIconView *m_icon;
    QLabel *m_title;
};

} // namespace voxlane
