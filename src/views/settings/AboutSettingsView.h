#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace voxlane {

class AppUpdateService;
class PhosphorIconLabel;

// The about tab: name and version, the update check with its state, the speech service the
// program uses, the licences of what it ships with, and the maker. It reads the update service's
// state and starts the check the user asks for; it keeps no state of its own.
class AboutSettingsView : public QWidget
{
    Q_OBJECT

public:
    explicit AboutSettingsView(AppUpdateService &appUpdateService, QWidget *parent = nullptr);

    QPushButton *updateButton() const { return m_updateButton; }
    // The text the update status shows now.
    QString updateStatusText() const;
    QWidget *releaseBlock() const { return m_releaseBlock; }
    QString copyrightLine() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();

    AppUpdateService &m_service;
    QPushButton *m_updateButton;
    QLabel *m_statusText;
    QProgressBar *m_checkingIndicator;
    PhosphorIconLabel *m_failure;
    QWidget *m_releaseBlock;
    QLabel *m_releaseMessage;
    QLabel *m_downloadLink;
    QLabel *m_copyright;
};

} // namespace voxlane
