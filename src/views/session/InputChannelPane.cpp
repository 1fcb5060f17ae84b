/*
 * Shows one row of controls for each input of the session and keeps the rows in step with it.
 * Actions in a row go to SessionInputs or MainWindowState under the id the row holds at that
 * moment; the signals connected in the pane lead back to InputChannelPane::refresh, which hands
 * each row its current InputConfiguration. When the list of ids changes, the pane first matches
 * row widgets to inputs, reusing what it can, and then refreshes them. The colour popover takes a
 * shorter path: the window state holds the id of the input whose picker is open, and each row
 * compares itself with it. Rows keep no copy of their configuration, so a change of palette reads
 * it from the view model again.
 */
#include "InputChannelPane.h"

#include "ChannelColorPopover.h"
#include "InputChannelPresentation.h"
#include "InputSourcePickers.h"
#include "PaneControls.h"

#include "viewmodel/LiveWaveformDisplayState.h"
#include "viewmodel/MainViewModel.h"
#include "viewmodel/SessionInputs.h"
#include "views/captions/CaptionSegmentedPicker.h"
#include "views/toolkit/AppearanceColors.h"
#include "views/toolkit/ChosenButtonStyle.h"
#include "views/toolkit/FieldEdits.h"
#include "views/toolkit/PhosphorIconLabel.h"
#include "views/toolkit/PhosphorIconStore.h"
#include "views/toolkit/TextSize.h"
#include "views/waveform/WaveformTrackView.h"
#include "views/windowstate/MainWindowState.h"

#include <algorithm>

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

namespace voxlane {

namespace {

QColor secondaryColour(const QPalette &palette)
{
    return appearance::secondaryText(palette);
}

// The faint fill the workspace panes and their rows lie on.
QColor paneFill(const QPalette &palette)
{
    // Text colour at 4.5 % opacity darkens a light background and lightens a dark one, so one rule
    // serves both appearances. A row is painted over the pane with the same fill, so it stands
    // out: together they cover about 8.8 % (1 − 0.955 × 0.955).
    QColor colour = palette.color(QPalette::WindowText);
    colour.setAlphaF(0.045);
    return colour;
}

// Wraps a filled layout in a widget of its own. setLayout hands the layout to the line and makes
// the line the parent of the widgets in it, so the layout must not belong to another widget yet.
// The line has no parent until the caller adds it to a column.
QWidget *makeLine(QLayout *content, int spacing)
{
    auto *line = new QWidget;
    // 288 wide, wider where a picker's entry needs it (large text). A line may grow: the column's
    // lines share one width, and a line that could not grow would hold the column, and with it the
    // widest line, to its own width.
    line->setFixedHeight(24);
    line->setMinimumWidth(288);
    line->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    content->setContentsMargins(0, 0, 0, 0);
    content->setSpacing(spacing);
    line->setLayout(content);
    return line;
}

// The button starts without icon and parent: refresh chooses the icon from the input's state, and
// the layout of its line gives it a parent.
QPushButton *makeIconButton(const QString &name, int width)
{
    auto *button = new QPushButton;
    button->setObjectName(name);
    button->setFixedWidth(width);
    button->setIconSize({16, 16});
    return button;
}

// The buttons show an icon and no text, so one string serves both as the tooltip and as the name
// read by assistive tools.
void setHelp(QWidget &widget, const QString &help)
{
    widget.setToolTip(help);
    widget.setAccessibleName(help);
}

} // namespace

// ---- row ----------------------------------------------------------------------------------------

InputChannelRow::InputChannelRow(MainWindowState &state, const InputConfiguration &input, QWidget *parent)
    : QWidget(parent), m_state(state), m_inputs(state.viewModel().sessionInputs()), m_inputID(input.id),
      m_swatch(new ChannelColorSwatch), m_popover(new ChannelColorPopover(this)), m_name(new QLineEdit),
      m_kind(new CaptionSegmentedPicker(QStringLiteral("入力方法"), {QStringLiteral("アプリ"), QStringLiteral("デバイス")})),
      m_language(new RecognitionLanguagePopUpButton(input.recognitionLanguage)),
      m_dictionary(new PhosphorIconLabel(QString(), PhosphorIcon::checkCircle, PhosphorIconWeight::fill, 16)),
      m_mute(makeIconButton(QStringLiteral("inputMuteButton"), 40)),
      m_source(new InputSourcePicker(m_inputs, input.id)),
      m_echo(makeIconButton(QStringLiteral("echoCancellationButton"), 36)),
      m_monitor(new MonitorOutputRow(m_inputs, input.id)), m_monitorPlaceholder(new QWidget),
      m_levels(new LiveWaveformTrackContent(&state.viewModel().sessionWaveforms().displayState().channelState(input.id),
                                            channelColor(input.colorHex))),
      m_gain(new QWidget), m_gainSlider(new QSlider(Qt::Vertical)), m_gainText(new QLabel)
{
    // Members are initialised in the order of their declaration, so m_inputs is ready when the
    // source picker and the monitor row are built from it. The body sets up what stays the same
    // for every input; what depends on the input's state is left to refresh.
    setObjectName(QStringLiteral("inputChannelRow"));
    // Every action goes to the input the row shows now: a row can be given another input
    // (refresh), keeping its widgets.
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(12);

    // 1. The colour swatch and its popover.
    connect(m_swatch, &QAbstractButton::clicked, this, [this] { m_state.setColorPickerInputID(m_inputID); });
    // Neither callback hides the popover itself. They change the window state, and
    // syncColorPopover hides the popover once that state no longer names this input.
    m_popover->onChoose = [this](const QString &hex) {
        m_inputs.setInputColor(hex, m_inputID);
        m_state.setColorPickerInputID(std::nullopt);
    };
    m_popover->onClose = [this] { m_state.dismissColorPicker(m_inputID); };
    row->addWidget(m_swatch, 0, Qt::AlignVCenter);

    // 2. The settings, four lines of 288 × 24.
    auto *settings = new QWidget;
    settings->setObjectName(QStringLiteral("inputSettings"));
    settings->setMinimumWidth(288);
    // The column keeps to its size hint, so spare width in the row goes to the level strip, the
    // one item added with a stretch.
    settings->setSizePolicy(QSizePolicy::Fixed, settings->sizePolicy().verticalPolicy());
    auto *lines = new QVBoxLayout(settings);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(4);

    m_name->setObjectName(QStringLiteral("inputNameField"));
    m_name->setPlaceholderText(QStringLiteral("チャンネル名"));
    m_name->setAccessibleName(QStringLiteral("チャンネル名"));
    QFont headline = m_name->font();
    headline.setWeight(QFont::DemiBold);
    m_name->setFont(headline);
    // The size policy below makes the layout disregard the field's size hint, so this minimum is
    // what keeps it usable. In a line of 288 with the kind picker at 140 and a gap of 8, the name
    // gets 140.
    m_name->setMinimumWidth(60);
    // The name takes what its line leaves; it does not widen the line.
    m_name->setSizePolicy(QSizePolicy::Ignored, m_name->sizePolicy().verticalPolicy());
    // The filter reports the field's focus to the window state, see eventFilter.
    m_name->installEventFilter(this);
    followFieldEdits(m_name, this, [this](const QString &text) { m_inputs.renameInput(text, m_inputID); });
    m_kind->setObjectName(QStringLiteral("inputKindPicker"));
    // 140 wide, wider where its two words need it (large text); the name field gives way.
    m_kind->setMinimumWidth(140);
    m_kind->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    // Index 0 is the application and 1 the device. This must agree with the order of the two
    // titles given to the picker in the initialiser list and with setCurrentIndex in refresh.
    connect(m_kind, &CaptionSegmentedPicker::picked, this, [this](int index) {
        m_inputs.setInputKind(index == 0 ? InputKind::application : InputKind::device, m_inputID);
    });
    auto *line1 = new QHBoxLayout;
    line1->addWidget(m_name, 1);
    line1->addWidget(m_kind);
    lines->addWidget(makeLine(line1, 8));

    auto *languageLabel = new QLabel(QStringLiteral("言語"));
    // The width follows the text scale so that larger text still fits: a scale of 1.5 gives 126.
    m_language->setFixedWidth(qRound(84 * desktopTextScale(*m_language)));
    m_language->onSelect = [this](RecognitionLanguage language) { m_inputs.setInputRecognitionLanguage(language, m_inputID); };
    m_dictionary->setObjectName(QStringLiteral("dictionaryIndicator"));
    QFont indicatorFont = m_dictionary->titleLabel()->font();
    indicatorFont.setWeight(QFont::Medium);
    m_dictionary->titleLabel()->setFont(indicatorFont);
    auto *line2 = new QHBoxLayout;
    auto *language = new QHBoxLayout;
    language->setSpacing(8);
    language->addWidget(languageLabel);
    language->addWidget(m_language);
    line2->addLayout(language);
    line2->addWidget(m_dictionary);
    line2->addStretch(1);
    lines->addWidget(makeLine(line2, 12));

    // Both buttons ask for a toggle and leave their own look alone; the icon changes when refresh
    // reads the new state back.
    connect(m_mute, &QPushButton::clicked, this, [this] { m_inputs.toggleInputMuted(m_inputID); });
    connect(m_echo, &QPushButton::clicked, this, [this] { m_inputs.toggleEchoCancellation(m_inputID); });
    // The widths add up to 288 for either kind. A device has 40 + 8 + 196 + 8 + 36; an application
    // has 40 + 8 + 240, because the hidden echo button takes neither width nor spacing.
    // InputSourcePicker::refresh sets the 196 or 240.
    auto *line3 = new QHBoxLayout;
    line3->addWidget(m_mute);
    line3->addWidget(m_source);
    line3->addWidget(m_echo);
    line3->addStretch(1);
    lines->addWidget(makeLine(line3, 8));

    // The monitor row and the placeholder share this line and refresh shows exactly one of them,
    // so the line keeps its size when the kind changes and nothing above it moves.
    auto *line4 = new QHBoxLayout;
    line4->addWidget(m_monitor);
    m_monitorPlaceholder->setFixedSize(288, 24);
    line4->addWidget(m_monitorPlaceholder);
    line4->addStretch(1);
    lines->addWidget(makeLine(line4, 0));
    row->addWidget(settings, 0, Qt::AlignVCenter);

    // 3. The level strip, as wide as the row allows.
    m_levels->setObjectName(QStringLiteral("inputLevelStrip"));
    // Without a minimum the strip gives way first in a narrow window, and the settings and the
    // gain keep their widths.
    m_levels->setMinimumWidth(0);
    m_levels->setFixedHeight(112);
    m_levels->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    row->addWidget(m_levels, 1, Qt::AlignVCenter);

    // 4. The gain: a vertical slider of 0…18 dB over its text; a double click sets 0 dB.
    m_gain->setObjectName(QStringLiteral("gainControl"));
    m_gain->setFixedSize(34, 112);
    auto *gain = new QVBoxLayout(m_gain);
    gain->setContentsMargins(0, 0, 0, 0);
    gain->setSpacing(2);
    m_gainSlider->setObjectName(QStringLiteral("gainSlider"));
    m_gainSlider->setRange(0, int(maximumRecognitionGainDecibels));
    m_gainSlider->setSingleStep(1);
    m_gainSlider->setPageStep(1);
    m_gainSlider->setFixedSize(24, 88);
    // Both widgets are watched because a double click on the slider is delivered to the slider,
    // while one on the text or the space around it reaches the surrounding control.
    m_gainSlider->installEventFilter(this);
    m_gain->installEventFilter(this);
    // This runs for moves made by the user. refresh blocks the slider's signals while it sets the
    // value, so showing a gain does not store it again.
    connect(m_gainSlider, &QSlider::valueChanged, this,
            [this](int value) { m_inputs.setRecognitionGainDecibels(value, m_inputID); });
    gain->addStretch(1);
    gain->addWidget(m_gainSlider, 0, Qt::AlignHCenter);
    QFont gainFont(QStringLiteral("monospace"));
    // The hint lets the font system choose another fixed-width font where no family has that name.
    gainFont.setStyleHint(QFont::Monospace);
    gainFont = withDesignTextSize(gainFont, 9);
    gainFont.setWeight(QFont::Medium);
    m_gainText->setObjectName(QStringLiteral("gainText"));
    m_gainText->setFont(gainFont);
    // At least 12 high, and higher where larger text would otherwise be cut off.
    m_gainText->setFixedHeight(std::max(12, QFontMetrics(gainFont).height()));
    m_gainText->setAlignment(Qt::AlignCenter);
    appearance::setSecondaryText(m_gainText);
    gain->addWidget(m_gainText);
    gain->addStretch(1);
    row->addWidget(m_gain, 0, Qt::AlignVCenter);

    // This comes last because it writes to every widget made above. The id already matches here,
    // so the level strip keeps the channel state given to it in the initialiser list.
    refresh(input);
}

// Writes the whole configuration into the widgets and can be repeated at will. The pane calls it
// after changes in the view model, and it is also how a reused row takes over another input.
void InputChannelRow::refresh(const InputConfiguration &input)
{
    // The callbacks read m_inputID when they run, so replacing it redirects them all without new
    // connections. The level strip holds a pointer to one channel's state and has to be pointed at
    // the new one, or it would go on drawing the former input.
    if (input.id != m_inputID) {
        m_inputID = input.id;
        m_levels->setState(&m_state.viewModel().sessionWaveforms().displayState().channelState(input.id));
    }
    // Read once, so that all locks set in this pass agree. The swatch, the name, the kind, the
    // source and the echo button are locked during a run; this method leaves the language, the
    // input mute and the gain usable.
    const bool recognizing = m_inputs.isRecognizing();
    const bool isDevice = input.kind == InputKind::device;
    const QColor colour = channelColor(input.colorHex);

    m_swatch->setColor(colour);
    m_swatch->setEnabled(!recognizing);
    m_swatch->setToolTip(recognizing ? QStringLiteral("音声認識中は色を変更できません")
                                     : QStringLiteral("クリックしてチャンネルの色を選択"));
    m_swatch->setAccessibleName(input.label + QStringLiteral("の色を選択"));
    m_popover->setColorHex(input.colorHex);

    showFieldText(m_name, input.label);
    // Locked during a run: no clicks reach it and typing changes nothing.
    m_name->setAttribute(Qt::WA_TransparentForMouseEvents, recognizing);
    m_name->setReadOnly(recognizing);
    m_name->setToolTip(recognizing ? QStringLiteral("音声認識中はチャンネル名を変更できません")
                                   : QStringLiteral("チャンネル名を編集"));
    m_kind->setCurrentIndex(isDevice ? 1 : 0);
    m_kind->setEnabled(!recognizing);

    m_language->setSelection(input.recognitionLanguage);
    // The dictionary indicator has no setting of its own. It follows the language: Japanese shows
    // it as on, every other language as off.
    const bool japanese = input.recognitionLanguage == RecognitionLanguage::japanese;
    m_dictionary->setTitle(japanese ? QStringLiteral("辞書有効") : QStringLiteral("辞書無効"));
    m_dictionary->iconView()->setDescriptor({japanese ? PhosphorIcon::checkCircle : PhosphorIcon::xCircle, PhosphorIconWeight::fill});
    m_dictionary->setColor(appearance::currentToneText(japanese ? appearance::Tone::success : appearance::Tone::error));
    m_dictionary->setAccessibleName(japanese ? QStringLiteral("単語辞書は有効です") : QStringLiteral("単語辞書は無効です"));

    // Taken from the palette on each pass, since the icons are drawn in a fixed colour and would
    // otherwise keep the tint of the former appearance.
    const QColor secondary = secondaryColour(palette());
    m_mute->setIcon(PhosphorIconStore::shared().icon(input.isInputMuted ? PhosphorIcon::microphoneSlash : PhosphorIcon::microphone,
                                                     PhosphorIconWeight::fill,
                                                     input.isInputMuted ? appearance::currentToneText(appearance::Tone::error) : secondary));
    setHelp(*m_mute, input.isInputMuted ? QStringLiteral("入力ミュートを解除") : QStringLiteral("認識する入力をミュート"));
    m_source->refresh(input);
    m_echo->setVisible(isDevice);
    m_echo->setEnabled(!recognizing);
    const bool echo = input.isEchoCancellationEnabled;
    m_echo->setIcon(PhosphorIconStore::shared().icon(echo ? PhosphorIcon::waveform : PhosphorIcon::waveformSlash,
                                                     PhosphorIconWeight::regular,
                                                     echo ? chosenFill(palette()) : secondary));
    // The tooltip and the description tell the present state and the name stays the same, unlike
    // the mute button, whose text names what a click will do.
    m_echo->setToolTip(echo ? QStringLiteral("エコーキャンセル：オン") : QStringLiteral("エコーキャンセル：オフ"));
    m_echo->setAccessibleName(QStringLiteral("エコーキャンセル"));
    m_echo->setAccessibleDescription(echo ? QStringLiteral("オン") : QStringLiteral("オフ"));

    m_monitor->setVisible(isDevice);
    m_monitorPlaceholder->setVisible(!isDevice);
    // The monitor row's own refresh leaves its input id alone, so the id is handed over first,
    // also for an application, whose monitor settings are not refreshed.
    m_monitor->showInput(input.id);
    if (isDevice)
        m_monitor->refresh(input);

    m_levels->setColor(colour);

    const int rounded = roundedRecognitionGain(input.recognitionGainDecibels);
    // The handle is left alone while the user drags it, so a refresh cannot pull it away from the
    // pointer. The blocker keeps the stored value exact: a gain of 3.4 puts the slider at 3, and
    // without it valueChanged would store that 3.
    if (m_gainSlider->value() != rounded && !m_gainSlider->isSliderDown()) {
        const QSignalBlocker blocker(m_gainSlider);
        m_gainSlider->setValue(rounded);
    }
    const QString gainText = recognitionGainText(input.recognitionGainDecibels);
    m_gainText->setText(gainText);
    const QString help = QStringLiteral("録音・認識ゲイン ") + gainText + QStringLiteral(" dB（ダブルクリックで0 dB）");
    m_gain->setToolTip(help);
    m_gainSlider->setToolTip(help);
    m_gainSlider->setAccessibleName(input.label + QStringLiteral("の録音・認識ゲイン"));
    m_gainSlider->setAccessibleDescription(QString::number(rounded) + QStringLiteral("デシベル"));

    // Done after the colours are set, so a popover that opens here already shows the input's
    // present colour.
    syncColorPopover(input);
}

// The window state decides and the popover follows. It holds a single id, so the popovers of rows
// for other inputs are closed. Both branches look at the present visibility first, so repeated
// calls change nothing.
void InputChannelRow::syncColorPopover(const InputConfiguration &input)
{
    const bool open = m_state.colorPickerInputID() == input.id;
    // The popover is placed beside the swatch, so it waits until the swatch is on screen. A row
    // under construction fails this test and opens its popover on a later call.
    if (open && !m_popover->isVisible() && m_swatch->isVisible())
        m_popover->presentBeside(*m_swatch);
    else if (!open && m_popover->isVisible())
        m_popover->hide();
}

// Observes without consuming: the base class result is returned, so the watched widget still gets
// its event. A focus loss clears the window state only while it still names this input, which
// keeps it from erasing the id another row has set.
bool InputChannelRow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_name) {
        if (event->type() == QEvent::FocusIn)
            m_state.setFocusedLabelID(m_inputID);
        else if (event->type() == QEvent::FocusOut && m_state.focusedLabelID() == m_inputID)
            m_state.setFocusedLabelID(std::nullopt);
    } else if ((watched == m_gain || watched == m_gainSlider) && event->type() == QEvent::MouseButtonDblClick) {
        // Beside the slider's own handling of the clicks, also while recognising.
        m_inputs.setRecognitionGainDecibels(0, m_inputID);
    }
    return QWidget::eventFilter(watched, event);
}

// Runs the full refresh because icons and tones are worked out from the palette there. If the
// input has left the list, as it may before the pane has caught up, the row stays as it is.
void InputChannelRow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::PaletteChange)
        return;
    const QList<InputConfiguration> &inputs = m_inputs.inputs();
    const auto input = std::find_if(inputs.cbegin(), inputs.cend(),
                                    [this](const InputConfiguration &candidate) { return candidate.id == m_inputID; });
    if (input != inputs.cend())
        refresh(*input);
}

void InputChannelRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The default pen would draw an outline around the faint fill.
    painter.setPen(Qt::NoPen);
    painter.setBrush(paneFill(palette()));
    painter.drawRoundedRect(QRectF(rect()), 10, 10);
}

// ---- pane ---------------------------------------------------------------------------------------

InputChannelPane::InputChannelPane(MainWindowState &state, QWidget *parent)
    : QWidget(parent), m_state(state), m_rowsHolder(new QWidget(this)), m_column(new QVBoxLayout(m_rowsHolder))
{
    setObjectName(QStringLiteral("inputChannelPane"));
    setFixedHeight(300);
    m_rowsHolder->setObjectName(QStringLiteral("inputChannelRows"));
    // The holder lies in no layout of the pane, so rows that are too tall do not make the pane
    // grow. The price is that its geometry must be set by hand, and the filter tells when the rows
    // ask for another height.
    m_rowsHolder->installEventFilter(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(10);
    SessionInputs &inputs = state.viewModel().sessionInputs();
    // The signals can share one loop because they have the same signature. Each leads to the same
    // full refresh, which works out for itself whether rows must change.
    for (auto signal : {&SessionInputs::inputsChanged, &SessionInputs::recognizingChanged, &SessionInputs::sourcesChanged})
        connect(&inputs, signal, this, &InputChannelPane::refresh);
    connect(&state.viewModel(), &MainViewModel::activeSessionChanged, this, &InputChannelPane::refresh);
    // A change in the window state needs no full refresh, only the popovers compared again. An
    // input may not have a row yet if the list has changed and refresh has not run, hence the
    // test.
    connect(&state, &MainWindowState::inputStripChanged, this, [this] {
        for (const InputConfiguration &input : m_state.viewModel().sessionInputs().inputs())
            if (InputChannelRow *row = m_rows.value(input.id))
                row->syncColorPopover(input);
    });
    refresh();
    // The rows' colours depend on the appearance: they are worked out again when it changes.
    appearance::followAppearance(this, [this](QWidget *) {
        for (const InputConfiguration &input : m_state.viewModel().sessionInputs().inputs())
            if (InputChannelRow *row = m_rows.value(input.id))
                row->refresh(input);
    });
}

// The hash has no order of its own, so the rows are listed through m_order.
QList<InputChannelRow *> InputChannelPane::rows() const
{
    QList<InputChannelRow *> rows;
    for (const QUuid &id : m_order)
        rows.append(m_rows.value(id));
    return rows;
}

// Works in two steps. If the ids or their order differ, the row widgets are matched to the inputs;
// then every row gets its configuration. After the first step each input has a row, which the
// unchecked lookups below rely on, and ids must be unique because they are the keys.
void InputChannelPane::refresh()
{
    const QList<InputConfiguration> &inputs = m_state.viewModel().sessionInputs().inputs();
    QList<QUuid> order;
    for (const InputConfiguration &input : inputs)
        order.append(input.id);
    // Going from A, B, C to A, D frees the rows of B and C: D takes the row of B, the row of C is
    // dropped, and A keeps its own. A mere change of order also comes here, frees nothing and only
    // places the rows again.
    if (order != m_order) {
        // Rows of inputs that went are given to inputs that came, in order (a row takes its new
        // input on refresh, keeping its widgets: a change of account or of session with as many
        // inputs builds no row); the others are dropped. A row holding the keyboard focus is not
        // given away. Rows of inputs that stay keep their widgets (and the focus).
        QList<InputChannelRow *> spare;
        QWidget *focused = QApplication::focusWidget();
        for (const QUuid &id : std::as_const(m_order)) {
            if (order.contains(id))
                continue;
            InputChannelRow *row = m_rows.take(id);
            if (focused && row->isAncestorOf(focused)) {
                m_column->removeWidget(row);
                row->hide();
                // Deleted later because this refresh may have been set off by a widget inside the
                // row, which must outlive its own signal. The row is hidden at once so that it
                // does not linger on screen until then.
                row->deleteLater();
            } else {
                spare.append(row);
            }
        }
        // A reused row is filed under its new id here but still shows and addresses the old input
        // until the loop at the end refreshes it.
        for (const InputConfiguration &input : inputs) {
            if (!m_rows.contains(input.id))
                m_rows.insert(input.id, spare.isEmpty() ? new InputChannelRow(m_state, input) : spare.takeFirst());
        }
        for (InputChannelRow *row : std::as_const(spare)) {
            m_column->removeWidget(row);
            row->hide();
            row->deleteLater();
        }
        // Emptying the column first makes each index below the final position. Taking a widget out
        // of a layout neither hides it nor changes its parent, so a row that stays keeps its
        // focus; for a new row the call does nothing.
        for (const QUuid &id : order)
            m_column->removeWidget(m_rows.value(id));
        for (qsizetype i = 0; i < order.size(); ++i) {
            m_column->insertWidget(int(i), m_rows.value(order[i]));
            // Shown at once, so that in a visible pane the refresh below finds the swatch visible
            // and can open the popover.
            m_rows.value(order[i])->show();
        }
        m_order = order;
    }
    for (const InputConfiguration &input : inputs)
        m_rows.value(input.id)->refresh(input);
    // A layout request would arrive only with the next events, so the rows are placed now.
    layoutRows();
}

// With rows 128 high, two of them and the gap of 10 need 266 of the 272 left inside the margins,
// so they start at 14 + 3 = 17. Three need 404, so they start at 14 and the pane's edge cuts them
// off.
void InputChannelPane::layoutRows()
{
    // The rows keep their own height: centred when they fit, otherwise from the top and cut off
    // at the bottom (the pane does not scroll).
    const QRect room = rect().adjusted(14, 14, -14, -14);
    const int height = m_column->sizeHint().height();
    const int top = height < room.height() ? room.top() + (room.height() - height) / 2 : room.top();
    m_rowsHolder->setGeometry(room.left(), top, room.width(), height);
}

bool InputChannelPane::eventFilter(QObject *watched, QEvent *event)
{
    // The rows' heights changed (a row shown, hidden or rebuilt): place them again.
    if (watched == m_rowsHolder && event->type() == QEvent::LayoutRequest)
        layoutRows();
    return QWidget::eventFilter(watched, event);
}

// No layout carries the pane's new size over to the holder, so it is passed on here.
void InputChannelPane::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutRows();
}

void InputChannelPane::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), paneFill(palette()));
}

} // namespace voxlane
