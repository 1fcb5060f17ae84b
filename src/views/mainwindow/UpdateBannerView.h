#pragma once

#include <QUrl>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace voxlane {

class AppUpdateService;
struct AppUpdateRelease;

// The bar that announces a newer release: "新しいアップデートがあります", the release's title and
// message, "ダウンロード" (opens the download link, the bar stays) and "あとで" (hides the bar for
// the rest of the launch).
class UpdateBannerView : public QWidget
{
    Q_OBJECT

public:
    explicit UpdateBannerView(AppUpdateService &updates, QWidget *parent = nullptr);

    void setRelease(const AppUpdateRelease &release);
    QLabel *detailLabel() const { return m_detail; }
    QPushButton *downloadButton() const { return m_download; }
    QPushButton *laterButton() const { return m_later; }
    // Opens a link in the default browser (QDesktopServices by default; tests replace it).
    std::function<void(const QUrl &)> openURL;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    AppUpdateService &m_updates;
    QLabel *m_detail;
    QPushButton *m_download;
    QPushButton *m_later;
    QUrl m_downloadURL;
};

// "新しいバージョン" for a release without a display version, else "バージョン " and major.minor.
QString updateBannerTitle(const AppUpdateRelease &release);

} // namespace voxlane
