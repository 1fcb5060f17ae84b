/*
 * Builds the row that heads an export sheet: a painted badge with an icon, then a bold title above
 * a wrapping secondary line. The two labels hold the texts themselves, so setTexts replaces what
 * is shown and the getters read it back from them.
 */
#include "ExportSheetHeader.h"

#include "views/toolkit/PhosphorIconLabel.h"
#include "views/toolkit/AppearanceColors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace voxlane {

namespace {

// The accent-tinted square behind the icon.
class IconBadge : public QWidget
{
public:
    IconBadge(PhosphorIconDescriptor icon, QWidget *parent) : QWidget(parent)
    {
        setFixedSize(42, 42);
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        // A 28 pixel icon centred in the fixed 42 pixel square leaves 7 pixels on each side.
        auto *view = new PhosphorIconView(icon, 28, this);
        view->setColor(palette().color(QPalette::Highlight));
        layout->addWidget(view, 0, Qt::AlignCenter);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The tint is the palette's highlight colour at a tenth of full opacity, worked out afresh
        // on each paint.
        QColor fill = palette().color(QPalette::Highlight);
        fill.setAlphaF(0.1f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(rect(), 10, 10);
    }
};

} // namespace

ExportSheetHeader::ExportSheetHeader(PhosphorIconDescriptor icon, QWidget *parent)
    : QWidget(parent)
    , m_title(new QLabel(this))
    , m_line(new QLabel(this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(new IconBadge(icon, this), 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(3);
    QFont titleFont = m_title->font();
    // Scales from the label's own font, so a 10 point base gives a 13.5 point title.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.35);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    m_line->setWordWrap(true);
    appearance::setSecondaryText(m_line);
    texts->addWidget(m_title);
    texts->addWidget(m_line);
    // The stretch of 1 gives the texts all the width left beside the fixed badge.
    row->addLayout(texts, 1);
}

void ExportSheetHeader::setTexts(const QString &title, const QString &line)
{
    m_title->setText(title);
    m_line->setText(line);
}

QString ExportSheetHeader::title() const
{
    return m_title->text();
}

QString ExportSheetHeader::line() const
{
    return m_line->text();
}

} // namespace voxlane
