#pragma once

#include "model/StoredEnumerations.h"

#include <QWidget>

class QComboBox;
class QGraphicsOpacityEffect;
class QLabel;
class QPushButton;

namespace voxlane {

class MainViewModel;
class PhosphorIconLabel;
class WaveformWorkspaceState;

// The content of the sheet that confirms a file recognition (480 points wide): the reserved
// recognition time (the effective range's length) and how it is charged, the language spoken in
// the file with whether the word dictionary applies to it, the dictionaries used, and in re-run
// mode (results exist, nothing runs) the warning that they are replaced. "キャンセル" (Esc)
// closes it; "開始" (Return) stores the language and starts the recognition through the
// workspace state. Everything is read again whenever the view model or the state changes.
// Main thread.
class MediaRecognitionConfirmationSheet : public QWidget
{
    Q_OBJECT
public:
    explicit MediaRecognitionConfirmationSheet(WaveformWorkspaceState &state, QWidget *parent = nullptr);

    static QString languageLabel(RecognitionLanguage language);

    // The header's word-dictionary menu, when the header provides one: shown in the dictionary
    // row, enabled (and drawn at full opacity) only for Japanese.
    void setDictionaryMenu(QWidget *menu);

    bool isRerunMode() const;
    QLabel *titleLabel() const { return m_title; }
    QLabel *sourceLabel() const { return m_source; }
    QLabel *durationLabel() const { return m_duration; }
    PhosphorIconLabel *dictionaryIndicator() const { return m_indicator; }
    QComboBox *languagePicker() const { return m_language; }
    QWidget *rerunWarning() const { return m_rerunWarning; }
    QWidget *dictionaryMenuHolder() const { return m_menuHolder; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *startButton() const { return m_start; }

    void refresh();

private:
    WaveformWorkspaceState &m_state;
    MainViewModel &m_viewModel;
    QLabel *m_title;
    QLabel *m_source;
    QLabel *m_duration;
    PhosphorIconLabel *m_indicator;
    QComboBox *m_language;
    QLabel *m_dictionarySummary;
    QWidget *m_menuHolder;
    QGraphicsOpacityEffect *m_menuOpacity;
    QWidget *m_rerunWarning;
    QPushButton *m_cancel;
    QPushButton *m_start;
};

} // namespace voxlane
