#pragma once

#include <QWidget>

class QHBoxLayout;
class QLabel;
class QPushButton;

namespace voxlane {

class MainViewModel;
class MainWindowState;
class PhosphorIconView;
class RecognitionActivityIcon;
class WordDictionaryMenuButton;

// Fonts of the workspace panes, measured from the application's body font (13 px at scale 1):
// callout 12/13 of it, caption 10/13, both at least 9 px.
QFont calloutFont(const QFont &body);
QFont captionFont(const QFont &body);

// The strip across the top of the detail column for a source session (or none): the recognition
// button, the word-dictionary menu (not for a media session), the status area, the remaining
// time (while signed in) and the account button (signed out) or the charge button (less than five
// minutes left on an ordinary balance). It shows view-model state and calls the window state's
// and the view model's operations; it keeps nothing itself.
class SessionHeaderActionRow : public QWidget
{
    Q_OBJECT

public:
    explicit SessionHeaderActionRow(MainWindowState &state, QWidget *parent = nullptr);

    QPushButton *recognitionButton() const { return m_recognitionButton; }
    WordDictionaryMenuButton *dictionaryMenu() const { return m_dictionaryMenu; }
    QWidget *statusArea() const { return m_statusArea; }
    QLabel *statusLabel() const { return m_statusLabel; }
    QLabel *remainingTimeLabel() const { return m_remainingTime; }
    QPushButton *accountButton() const { return m_accountButton; }
    QPushButton *chargeButton() const { return m_chargeButton; }
    // Whether the status area shows the pulsing activity icon (busy) rather than the arrow.
    bool showsActivityIcon() const { return m_activityIcon != nullptr; }

    void refresh();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    MainWindowState &m_state;
    MainViewModel &m_viewModel;
    QPushButton *m_recognitionButton;
    WordDictionaryMenuButton *m_dictionaryMenu;
    QWidget *m_statusArea;
    QHBoxLayout *m_statusRow;
    PhosphorIconView *m_nextStepIcon;
    RecognitionActivityIcon *m_activityIcon = nullptr;
    QLabel *m_statusLabel;
    QLabel *m_remainingTime;
    QPushButton *m_accountButton;
    QPushButton *m_chargeButton;
};

// The header of a subtitle session: "字幕版" and "分割結果を編集できます".
class SubtitleSessionHeaderLabel : public QWidget
{
    Q_OBJECT

public:
    explicit SubtitleSessionHeaderLabel(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The header of a translation session: the target language's name (or "翻訳版") and, with the
// session's translation data, its state ("翻訳中", "翻訳版", "翻訳失敗", "更新中").
class TranslationSessionHeaderLabel : public QWidget
{
    Q_OBJECT

public:
    explicit TranslationSessionHeaderLabel(MainViewModel &viewModel, QWidget *parent = nullptr);

    QLabel *titleLabel() const { return m_title; }
    QLabel *stateLabel() const { return m_state; }
    void refresh();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    MainViewModel &m_viewModel;
    QLabel *m_title;
    QLabel *m_state;
};

} // namespace voxlane
