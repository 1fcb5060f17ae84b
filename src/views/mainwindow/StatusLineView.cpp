/*
 * Shows the application's current status as an icon and one line of text. The view keeps no copy
 * of the status: StatusLine::changed runs refresh, which reads kind and text anew. It holds the
 * StatusLine by reference, so that object has to outlive the view's use of it.
 */
#include "StatusLineView.h"

#include "viewmodel/StatusLine.h"
#include "views/toolkit/PhosphorIconLabel.h"
#include "views/toolkit/AppearanceColors.h"

#include <QHBoxLayout>
#include <QLabel>

namespace voxlane {

StatusLineView::StatusLineView(StatusLine &statusLine, QWidget *parent)
    : QWidget(parent), m_statusLine(statusLine),
      m_icon(new PhosphorIconView(PhosphorIcon::hourglass, PhosphorIconWeight::regular, 13)), m_text(new QLabel)
{
    setObjectName(QStringLiteral("statusLine"));
    setAutoFillBackground(true);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(32, 7, 32, 7);
    row->setSpacing(6);
    row->addWidget(m_icon);
    m_text->setObjectName(QStringLiteral("statusText"));
    m_text->setTextFormat(Qt::PlainText);
    appearance::setSecondaryText(m_text);
    row->addWidget(m_text, 1);
    connect(&statusLine, &StatusLine::changed, this, &StatusLineView::refresh);
    // The signal reports later changes only, so the state at construction is taken over here.
    refresh();
}

void StatusLineView::refresh()
{
    // Each case sets both descriptor and colour, because the icon view is reused and would
    // otherwise keep the colour of the kind before.
    switch (m_statusLine.kind()) {
    case ApplicationStatusKind::processing:
        m_icon->setDescriptor({PhosphorIcon::hourglass, PhosphorIconWeight::regular});
        m_icon->setColor(QColor(0xf0, 0x8c, 0x00));
        break;
    case ApplicationStatusKind::result:
        m_icon->setDescriptor({PhosphorIcon::checkCircle, PhosphorIconWeight::fill});
        m_icon->setColor(QColor(0x2e, 0xa0, 0x43));
        break;
    case ApplicationStatusKind::action:
        m_icon->setDescriptor({PhosphorIcon::arrowCircleRight, PhosphorIconWeight::fill});
        m_icon->setColor(palette().color(QPalette::Highlight));
        break;
    }
    const QString text = m_statusLine.text();
    m_text->setText(text);
    setToolTip(text);
    setAccessibleName(QStringLiteral("状態: ") + text);
}

} // namespace voxlane
