#pragma once

#include "InputChannelPresentation.h"

#include <QComboBox>
#include <QUuid>
#include <QWidget>

#include <functional>

class QPushButton;

namespace voxlane {

class SessionInputs;

// A pop-up picker over a list of entries whose values are optional texts. The list is rebuilt
// only when it changed, also while it is open, but never between its closing and the report of
// the choice it closed for (an update then applies right after). Opening it calls `onOpen`
// first, so that the lists can be asked for afresh; choosing an entry calls `onChoose` with its
// value.
class EntryPicker : public QComboBox
{
    Q_OBJECT

public:
    explicit EntryPicker(QWidget *parent = nullptr);

    void setEntries(const QList<PickerEntry> &entries, const std::optional<QString> &current);
    const QList<PickerEntry> &entries() const { return m_entries; }
    QStringList titles() const;
    // The title of the entry shown as chosen.
    QString currentTitle() const { return currentText(); }

    std::function<void()> onOpen;
    std::function<void(const std::optional<QString> &)> onChoose;

    void showPopup() override;
    void hidePopup() override;
    // As wide as the entry shown needs, and never narrower than the picker's minimum width (its
    // width in the design).
    QSize sizeHint() const override;

private:
    QList<PickerEntry> m_entries;
    std::optional<QString> m_current;
    bool m_isClosing = false;
    // What an update brought while the list was closing.
    std::optional<std::pair<QList<PickerEntry>, std::optional<QString>>> m_pending;
};

// Where an input's audio comes from: the input devices for a device input ("マイクを選ぶ"), the
// audio applications for an application input ("アプリを選ぶ"). Disabled while recognising;
// opening it reloads the lists unless recognising.
class InputSourcePicker : public EntryPicker
{
    Q_OBJECT

public:
    InputSourcePicker(SessionInputs &inputs, const QUuid &inputID, QWidget *parent = nullptr);
    // Shows the input's source; the picker acts for that input from now on.
    void refresh(const InputConfiguration &input);

private:
    SessionInputs &m_inputs;
    QUuid m_inputID;
};

// The monitor line of a device input: the monitor mute button (disabled without an output) and the
// output picker ("モニター出力"), both live during recognition; opening the picker reloads the
// output devices.
class MonitorOutputRow : public QWidget
{
    Q_OBJECT

public:
    MonitorOutputRow(SessionInputs &inputs, const QUuid &inputID, QWidget *parent = nullptr);
    // The input its controls act for from now on.
    void showInput(const QUuid &inputID) { m_inputID = inputID; }
    void refresh(const InputConfiguration &input);

    QPushButton *muteButton() const { return m_mute; }
    EntryPicker *picker() const { return m_picker; }

private:
    SessionInputs &m_inputs;
    QUuid m_inputID;
    QPushButton *m_mute;
    EntryPicker *m_picker;
};

} // namespace voxlane
