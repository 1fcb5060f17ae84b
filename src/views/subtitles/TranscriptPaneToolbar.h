#pragma once

#include <QWidget>

#include <functional>

class QAction;
class QHBoxLayout;
class QLabel;
class QMenu;
class QToolButton;

namespace voxlane {

class ExportFlowController;
class MainViewModel;
class MainWindowState;
class PhosphorIconLabel;
class TranslationLanguageMenu;

// The row above the transcript of the selected session: the place of the browsing/editing
// switch, the real-time translation menu of a live source session, the playback-key hint of the
// current mode, the search button and the export menu (text, CSV, subtitles, recorded audio).
// Reads the view model and the window state and refreshes on their change signals; exports go
// through the window's export flow. 42 points high. Main thread.
class TranscriptPaneToolbar : public QWidget
{
    Q_OBJECT
public:
    TranscriptPaneToolbar(MainViewModel &viewModel, MainWindowState &state, ExportFlowController &exports,
                          QWidget *parent = nullptr);

    // The browsing/editing switch, which the transcript pane provides (220 points wide).
    void setDisplayModePicker(QWidget *picker);
    QWidget *displayModePicker() const { return m_picker; }
    // Whether the switch may offer editing: the active session may be edited now, and it has
    // utterances or is a subtitle session.
    bool isEditingEnabled() const;

    // The search button's action (the search window); none: the button does nothing.
    std::function<void()> showTranscriptSearchWindow;

    QToolButton *translationButton() const { return m_translationButton; }
    QAction *translationToggle() const { return m_translationToggle; }
    TranslationLanguageMenu *translationTargetMenu() const { return m_targetMenu; }
    QLabel *hintLabel() const { return m_hint; }
    PhosphorIconLabel *editingHint() const { return m_editingHint; }
    QToolButton *searchButton() const { return m_search; }
    QToolButton *exportButton() const { return m_exportButton; }
    QMenu *exportMenu() const { return m_exportMenu; }

    // The real-time translation choices (they do nothing unless real-time translation may be
    // used now): switching on or off, and choosing the target language.
    void setRealtimeTranslationEnabled(bool enabled);
    void chooseRealtimeTranslationTarget(const QString &code, const QString &name);

    void refresh();

signals:
    // After every refresh: the switch's owner reads isEditingEnabled() again.
    void refreshed();

protected:
    void changeEvent(QEvent *event) override;

private:
    // A hint wraps to two lines at most: it is never narrower than half its line, and the bar is
    // as high as two lines need.
    void fitHints();
    void rebuildTargetMenu();
    void rebuildExportMenu();

    MainViewModel &m_viewModel;
    MainWindowState &m_state;
    ExportFlowController &m_exports;
    QHBoxLayout *m_layout;
    QWidget *m_pickerSlot;
    QWidget *m_picker = nullptr;
    QToolButton *m_translationButton;
    QMenu *m_translationMenu;
    QAction *m_translationToggle;
    TranslationLanguageMenu *m_targetMenu;
    QLabel *m_hint;
    PhosphorIconLabel *m_editingHint;
    QToolButton *m_search;
    QToolButton *m_exportButton;
    QMenu *m_exportMenu;
};

} // namespace voxlane
