/*
 * Draws one session notice as a tinted rounded card with an icon, text and a dismiss button. The
 * constructor builds the layout and forwards the button's click as dismissRequested; the banner
 * does not hide itself, so its owner has to act on the signal. setBanner fills the child widgets
 * and stores the kind, which paintEvent reads later to choose the card's tint.
 */
#include "SessionNoticeBanner.h"

#include "views/toolkit/PhosphorIconLabel.h"
#include "views/toolkit/PhosphorIconStore.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>

namespace voxlane {

namespace {
const QColor kErrorColor(0xd7, 0x26, 0x26);
}

SessionNoticeBanner::SessionNoticeBanner(QWidget *parent)
    : QWidget(parent), m_icon(new QLabel),
      m_title(new QLabel(QStringLiteral("処理できませんでした"))), m_message(new QLabel), m_dismiss(new QToolButton)
{
    setObjectName(QStringLiteral("sessionNoticeBanner"));
    auto *outer = new QVBoxLayout(this);
    // Each sum is the gap outside the painted card plus the padding inside it. The gaps (12 left
    // and right, 6 below) repeat the insets in paintEvent, so the two places have to change
    // together.
    outer->setContentsMargins(12 + 12, 12, 12 + 12, 12 + 6);
    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    row->addWidget(m_icon, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(3);
    QFont titleFont = m_title->font();
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    m_title->setObjectName(QStringLiteral("sessionNoticeTitle"));
    m_message->setObjectName(QStringLiteral("sessionNoticeMessage"));
    // Characters such as < in a message are shown as they are instead of being taken for rich
    // text.
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    texts->addWidget(m_title);
    texts->addWidget(m_message);
    row->addLayout(texts, 1);
    row->addSpacing(8);
    m_dismiss->setObjectName(QStringLiteral("dismissSessionNotice"));
    m_dismiss->setAccessibleName(QStringLiteral("通知を閉じる"));
    m_dismiss->setAutoRaise(true);
    m_dismiss->setIcon(PhosphorIconStore::shared().icon(PhosphorIcon::x, PhosphorIconWeight::bold));
    m_dismiss->setIconSize(QSize(14, 14));
    row->addWidget(m_dismiss, 0, Qt::AlignTop);
    outer->addLayout(row);
    connect(m_dismiss, &QToolButton::clicked, this, &SessionNoticeBanner::dismissRequested);
}

void SessionNoticeBanner::setBanner(const SessionBanner &banner)
{
    m_kind = banner.kind;
    // The program's own symbols, like the rest of the window: red for an error, the accent
    // colour for a notice.
    const QIcon icon = banner.kind == SessionBanner::Kind::error
                           ? PhosphorIconStore::shared().icon(PhosphorIcon::warningCircle, PhosphorIconWeight::fill, kErrorColor)
                           : PhosphorIconStore::shared().icon(PhosphorIcon::info, PhosphorIconWeight::fill,
                                                              palette().color(QPalette::Highlight));
    // The cast holds because the constructor creates m_icon as a QLabel. Passing the device pixel
    // ratio keeps the icon sharp: at a ratio of 2, its 16 × 16 logical pixels are 32 × 32 device
    // pixels.
    static_cast<QLabel *>(m_icon)->setPixmap(icon.pixmap(QSize(16, 16), devicePixelRatioF()));
    m_title->setVisible(banner.kind == SessionBanner::Kind::error);
    m_message->setText(banner.message);
    setAccessibleName(banner.kind == SessionBanner::Kind::error ? QStringLiteral("処理できませんでした: ") + banner.message
                                                                 : banner.message);
    // The tint is painted by this widget, not by a child, so a new kind needs a repaint here.
    update();
}

void SessionNoticeBanner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = m_kind == SessionBanner::Kind::error ? kErrorColor : palette().color(QPalette::Highlight);
    fill.setAlphaF(0.09);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect().adjusted(12, 0, -12, -6)), 8, 8);
    painter.fillPath(path, fill);
}

} // namespace voxlane
