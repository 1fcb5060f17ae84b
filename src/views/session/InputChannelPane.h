#pragma once

#include "model/InputConfiguration.h"

#include <QHash>
#include <QUuid>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QVBoxLayout;

namespace voxlane {

class CaptionSegmentedPicker;
class ChannelColorPopover;
class ChannelColorSwatch;
class InputSourcePicker;
class LiveWaveformTrackContent;
class MainWindowState;
class SessionInputs;
class MonitorOutputRow;
class PhosphorIconLabel;
class RecognitionLanguagePopUpButton;

// One input of the strip: colour swatch (with its popover), the four lines of settings (name and
// kind; language and dictionary; mute, source and echo cancellation; monitor output), the level
// strip and the gain control. It calls the view model for every change; what a running recognition
// forbids is locked while recognising.
class InputChannelRow : public QWidget
{
    Q_OBJECT

public:
    InputChannelRow(MainWindowState &state, const InputConfiguration &input, QWidget *parent = nullptr);

    QUuid inputID() const { return m_inputID; }
    void refresh(const InputConfiguration &input);
    // Shows or hides the colour popover as the window state says.
    void syncColorPopover(const InputConfiguration &input);

    ChannelColorSwatch *colorSwatch() const { return m_swatch; }
    ChannelColorPopover *colorPopover() const { return m_popover; }
    QLineEdit *nameField() const { return m_name; }
    CaptionSegmentedPicker *kindPicker() const { return m_kind; }
    RecognitionLanguagePopUpButton *languagePicker() const { return m_language; }
    PhosphorIconLabel *dictionaryIndicator() const { return m_dictionary; }
    QPushButton *muteButton() const { return m_mute; }
    InputSourcePicker *sourcePicker() const { return m_source; }
    QPushButton *echoCancellationButton() const { return m_echo; }
    MonitorOutputRow *monitorRow() const { return m_monitor; }
    QWidget *monitorPlaceholder() const { return m_monitorPlaceholder; }
    LiveWaveformTrackContent *levelStrip() const { return m_levels; }
    QWidget *gainControl() const { return m_gain; }
    QSlider *gainSlider() const { return m_gainSlider; }
    QLabel *gainText() const { return m_gainText; }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    // The icons take their colours from the appearance: drawn again when it changes.
    void changeEvent(QEvent *event) override;

private:
    MainWindowState &m_state;
    SessionInputs &m_inputs;
    QUuid m_inputID;
    ChannelColorSwatch *m_swatch;
    ChannelColorPopover *m_popover;
    QLineEdit *m_name;
    CaptionSegmentedPicker *m_kind;
    RecognitionLanguagePopUpButton *m_language;
    PhosphorIconLabel *m_dictionary;
    QPushButton *m_mute;
    InputSourcePicker *m_source;
    QPushButton *m_echo;
    MonitorOutputRow *m_monitor;
    QWidget *m_monitorPlaceholder;
    LiveWaveformTrackContent *m_levels;
    QWidget *m_gain;
    QSlider *m_gainSlider;
    QLabel *m_gainText;
};

// The input channel strip: one row per input of the view model, in list order, in a pane of fixed
// height 300 (rows that do not fit are cut off at the bottom; the pane does not scroll).
class InputChannelPane : public QWidget
{
    Q_OBJECT

public:
    explicit InputChannelPane(MainWindowState &state, QWidget *parent = nullptr);

    QSize sizeHint() const override { return {QWidget::sizeHint().width(), 300}; }
    QList<InputChannelRow *> rows() const;
    InputChannelRow *row(const QUuid &inputID) const { return m_rows.value(inputID); }
    void refresh();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void layoutRows();

    MainWindowState &m_state;
    QWidget *m_rowsHolder;
    QVBoxLayout *m_column;
    QHash<QUuid, InputChannelRow *> m_rows;
    QList<QUuid> m_order;
};

} // namespace voxlane
