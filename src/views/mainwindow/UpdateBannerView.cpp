/*
 * Announces an available release in a tinted bar with two buttons. setRelease stores the download
 * link and writes the detail line; the download button later hands the stored link to openURL,
 * while the other button records the dismissal in the AppUpdateService. Neither button hides the
 * bar here, so whoever shows it has to follow the service's state.
 */
#include "UpdateBannerView.h"

#include "viewmodel/AppUpdateService.h"
#include "views/toolkit/PhosphorIconLabel.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace voxlane {

// The display version only decides whether a version is named; the number shown is taken from the
// technical version.
QString updateBannerTitle(const AppUpdateRelease &release)
{
    if (release.displayVersion.isEmpty())
        return QStringLiteral("新しいバージョン");
    return QStringLiteral("バージョン ") + majorMinorText(release.technicalVersion);
}

UpdateBannerView::UpdateBannerView(AppUpdateService &updates, QWidget *parent)
    : QWidget(parent), m_updates(updates), m_detail(new QLabel), m_download(new QPushButton(QStringLiteral("ダウンロード"))),
      m_later(new QPushButton(QStringLiteral("あとで")))
{
    setObjectName(QStringLiteral("updateBanner"));
    // The click handler looks this member up when it runs, so a function assigned after
    // construction is the one used.
    openURL = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(12);
    auto *icon = new PhosphorIconView(PhosphorIcon::arrowLineDown, PhosphorIconWeight::regular, 20);
    icon->setColor(palette().color(QPalette::Highlight));
    row->addWidget(icon);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *heading = new QLabel(QStringLiteral("新しいアップデートがあります"));
    QFont headingFont = heading->font();
    headingFont.setWeight(QFont::DemiBold);
    heading->setFont(headingFont);
    texts->addWidget(heading);
    m_detail->setObjectName(QStringLiteral("updateBannerDetail"));
    m_detail->setTextFormat(Qt::PlainText);
    m_detail->setWordWrap(true);
    QFont caption = m_detail->font();
    caption.setPointSizeF(caption.pointSizeF() - 1.5);
    m_detail->setFont(caption);
    // At most two lines.
    m_detail->setMaximumHeight(QFontMetrics(caption).lineSpacing() * 2 + 2);
    texts->addWidget(m_detail);
    row->addLayout(texts, 1);
    row->addSpacing(8);
    m_download->setDefault(true);
    m_later->setFlat(true);
    row->addWidget(m_download);
    row->addWidget(m_later);
    connect(m_download, &QPushButton::clicked, this, [this] {
        // Until setRelease provides a link, the default QUrl is invalid and a click does nothing;
        // an emptied openURL is skipped as well.
        if (openURL && m_downloadURL.isValid())
            openURL(m_downloadURL);
    });
    connect(m_later, &QPushButton::clicked, this, [this] { m_updates.setBannerDismissedForCurrentLaunch(true); });
}

void UpdateBannerView::setRelease(const AppUpdateRelease &release)
{
    m_downloadURL = release.downloadURL;
    m_detail->setText(updateBannerTitle(release) + QStringLiteral(" — ") + release.message);
}

void UpdateBannerView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QColor fill = palette().color(QPalette::Highlight);
    fill.setAlphaF(0.08);
    painter.fillRect(rect(), fill);
}

} // namespace voxlane
