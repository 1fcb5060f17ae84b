/*
 * Provides the combo boxes for an input's source and its monitor output. EntryPicker pairs each
 * title with an optional value, reports the user's choice through onChoose and asks for new lists
 * through onOpen. The answer comes back through setEntries, which holds it while the popup is
 * closing so that the reported index still fits the old entries. The source picker and the monitor
 * row connect these callbacks to SessionInputs, and their refresh methods supply the entries.
 */
#include "InputSourcePickers.h"

#include "viewmodel/SessionInputs.h"
#include "views/toolkit/PhosphorIconStore.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTimer>

#include <algorithm>

namespace voxlane {

namespace {

const QColor kMutedRed(0xff, 0x3b, 0x30);

} // namespace

// ---- the picker ---------------------------------------------------------------------------------

EntryPicker::EntryPicker(QWidget *parent) : QComboBox(parent)
{
    // A long title among the entries does not widen the box; sizeHint measures the entry shown
    // instead.
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(8);
    setSizePolicy(QSizePolicy::Fixed, sizePolicy().verticalPolicy());
    // activated comes from the user's choice and not from setCurrentIndex, so filling the picker
    // is never mistaken for a choice. The index refers to m_entries, which must therefore still be
    // the list the popup showed.
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < m_entries.size() && onChoose)
            onChoose(m_entries[index].value);
    });
}

// Replaces the entries and selects the one whose value equals the current one. The first match
// wins, and an absent value matches the entry for no choice. While the popup closes the call is
// only remembered, and a later one replaces it.
void EntryPicker::setEntries(const QList<PickerEntry> &entries, const std::optional<QString> &current)
{
    if (m_isClosing) {
        m_pending = {entries, current};
        return;
    }
    m_pending.reset();
    const QSignalBlocker blocker(this);
    // The items are rebuilt only when they differ, so a refresh with the same entries leaves an
    // open list undisturbed.
    if (entries != m_entries) {
        m_entries = entries;
        clear();
        for (const PickerEntry &entry : entries)
            addItem(entry.title);
    }
    m_current = current;
    updateGeometry(); // the entry shown decides the width
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].value == current) {
            setCurrentIndex(int(i));
            return;
        }
    }
    // No entry carries the value, so the box shows nothing rather than a wrong choice.
    setCurrentIndex(-1);
}

// Measures the text of the entry shown, with 4 pixels to spare, and lets the style add the frame
// and the arrow. The minimum width is the lower limit, so a short title does not shrink the box.
QSize EntryPicker::sizeHint() const
{
    QStyleOptionComboBox option;
    initStyleOption(&option);
    const QSize text(fontMetrics().horizontalAdvance(currentText()) + 4, fontMetrics().height());
    const int width = style()->sizeFromContents(QStyle::CT_ComboBox, &option, text, this).width();
    return QSize(std::max(width, minimumWidth()), QComboBox::sizeHint().height());
}

QStringList EntryPicker::titles() const
{
    QStringList titles;
    for (const PickerEntry &entry : m_entries)
        titles.append(entry.title);
    return titles;
}

void EntryPicker::showPopup()
{
    // The open list shows the entries known now; the lists are asked for afresh, and their answer
    // rebuilds the open list when it arrives.
    if (onOpen)
        onOpen();
    QComboBox::showPopup();
}

void EntryPicker::hidePopup()
{
    // Set before the base call, so that entries arriving while the popup goes down are already
    // held back.
    m_isClosing = true;
    QComboBox::hidePopup();
    // After the choice the list closed for has been reported (it indexes the old entries).
    QTimer::singleShot(0, this, [this] {
        // The flag must be cleared first, or setEntries would only put the held entries aside
        // again.
        m_isClosing = false;
        if (auto pending = std::exchange(m_pending, std::nullopt))
            setEntries(pending->first, pending->second);
    });
}

// ---- the source picker --------------------------------------------------------------------------

InputSourcePicker::InputSourcePicker(SessionInputs &inputs, const QUuid &inputID, QWidget *parent)
    : EntryPicker(parent), m_inputs(inputs), m_inputID(inputID)
{
    setObjectName(QStringLiteral("inputSourcePicker"));
    // Opening the list does not start a new search for sources during a run.
    onOpen = [this] {
        if (!m_inputs.isRecognizing())
            m_inputs.scheduleSourceRefresh();
    };
    onChoose = [this](const std::optional<QString> &value) { m_inputs.setInputSource(value, m_inputID); };
}

void InputSourcePicker::refresh(const InputConfiguration &input)
{
    // The callbacks read the id when they run, so later choices go to the input shown now.
    m_inputID = input.id;
    const bool isDevice = input.kind == InputKind::device;
    setAccessibleName(isDevice ? QStringLiteral("マイクを選ぶ") : QStringLiteral("アプリを選ぶ"));
    // An application has no echo button beside the picker, so it gets that button's 36 and the gap
    // of 8 as well: 196 + 44 = 240.
    setMinimumWidth(isDevice ? 196 : 240);
    setEnabled(!m_inputs.isRecognizing());
    setEntries(inputSourcePickerEntries(input, m_inputs.inputDevices(), m_inputs.applications()), input.sourceID);
}

// ---- the monitor line ---------------------------------------------------------------------------

MonitorOutputRow::MonitorOutputRow(SessionInputs &inputs, const QUuid &inputID, QWidget *parent)
    : QWidget(parent), m_inputs(inputs), m_inputID(inputID), m_mute(new QPushButton), m_picker(new EntryPicker)
{
    setObjectName(QStringLiteral("monitorOutputRow"));
    // 288 wide, wider where its picker's entry needs it (large text).
    setFixedHeight(24);
    setMinimumWidth(288);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // The button, the gap and the picker's minimum fill the line: 40 + 8 + 240 = 288.
    m_mute->setObjectName(QStringLiteral("monitorMuteButton"));
    m_mute->setFixedWidth(40);
    m_mute->setIconSize({16, 16});
    connect(m_mute, &QPushButton::clicked, this, [this] { m_inputs.toggleOutputMuted(m_inputID); });
    row->addWidget(m_mute);
    m_picker->setObjectName(QStringLiteral("monitorOutputPicker"));
    m_picker->setAccessibleName(QStringLiteral("モニター出力"));
    m_picker->setToolTip(QStringLiteral("仮想サウンドデバイスからの入力音を、この出力先へそのまま流します"));
    m_picker->setMinimumWidth(240);
    m_picker->onOpen = [this] { m_inputs.refreshOutputDevices(); };
    m_picker->onChoose = [this](const std::optional<QString> &value) { m_inputs.setInputOutputDevice(value, m_inputID); };
    row->addWidget(m_picker);
    row->addStretch(1);
}

// Shows the monitor settings but does not take over the input's id, which has to be set separately
// when the row changes its input.
void MonitorOutputRow::refresh(const InputConfiguration &input)
{
    const bool muted = input.isOutputMuted;
    const QColor tint = muted ? kMutedRed : [this] {
        QColor secondary = palette().color(QPalette::WindowText);
        secondary.setAlphaF(0.55);
        return secondary;
    }();
    m_mute->setIcon(PhosphorIconStore::shared().icon(muted ? PhosphorIcon::speakerSlash : PhosphorIcon::speakerHigh,
                                                     PhosphorIconWeight::fill, tint));
    const QString help = muted ? QStringLiteral("モニター出力のミュートを解除") : QStringLiteral("モニター出力をミュート");
    m_mute->setToolTip(help);
    m_mute->setAccessibleName(help);
    // Muting needs a chosen output. One that is stored but not found at the moment still counts.
    m_mute->setEnabled(input.outputDeviceUID.has_value());
    m_picker->setEntries(monitorOutputPickerEntries(input, m_inputs.outputDevices()), input.outputDeviceUID);
}

} // namespace voxlane
