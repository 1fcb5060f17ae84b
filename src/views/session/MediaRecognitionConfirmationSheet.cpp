/*
 * Builds the form that asks the user to confirm transcribing a file, and keeps it current. The
 * constructor lays out the rows once; refresh() then sets the texts, colours, enabled states and
 * visibility that vary, and runs again on each signal connected there. The sheet keeps no copy of
 * the choices: a picked language goes to the workspace state and is read back from it, while the
 * session, reserved time and dictionary summary come from the view model. First run and re-run
 * share the same widgets, and isRerunMode() decides between them. Both buttons only call the
 * workspace state.
 */
#include "MediaRecognitionConfirmationSheet.h"

#include "WaveformWorkspaceState.h"
#include "WorkspaceTexts.h"

#include "viewmodel/MainViewModel.h"
#include "views/toolkit/PhosphorIconLabel.h"
#include "views/toolkit/AppearanceColors.h"
#include "views/toolkit/TextSize.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace voxlane {

namespace {

// The order here is the order of the entries in the language picker. A language left out cannot be
// picked, and refresh() would find no entry to show for it.
constexpr RecognitionLanguage kLanguages[] = {RecognitionLanguage::japanese, RecognitionLanguage::english,
                                              RecognitionLanguage::chinese, RecognitionLanguage::korean};
const QColor kGreen(0x2e, 0xa0, 0x43);
const QColor kOrange(0xf0, 0x8c, 0x00);
const QColor kRed(0xdc, 0x26, 0x26);

// A rounded panel filled with a translucent colour.
class Panel : public QWidget
{
public:
    // Created without a parent: the panel gets its parent, and with it an owner, when a layout
    // that belongs to a widget takes it in.
    Panel(QColor fill, double radius) : m_fill(fill), m_radius(radius) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Without a pen no outline is drawn; a stroke in the default pen would frame the tint with
        // a solid line.
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_fill);
        painter.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
    }

private:
    QColor m_fill;
    double m_radius;
};

// Takes the colour by value, so the caller's own, such as the shared kRed, keeps its alpha. The
// alpha runs from 0 (invisible) to 1 (opaque): 0.08 leaves a faint tint over whatever lies behind
// the panel.
QColor translucent(QColor color, double alpha)
{
    color.setAlphaF(alpha);
    return color;
}

QLabel *wrappedLabel(const QString &text)
{
    auto *label = new QLabel(text);
    label->setWordWrap(true);
    return label;
}

// An icon beside a wrapping text.
QWidget *note(PhosphorIcon icon, const QColor &color, const QString &text, QLabel **textLabel = nullptr)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto *iconView = new PhosphorIconView(icon, PhosphorIconWeight::fill, 16);
    iconView->setColor(color);
    // Top alignment keeps the icon beside the first line when the text wraps over several.
    layout->addWidget(iconView, 0, Qt::AlignTop);
    QLabel *label = wrappedLabel(text);
    layout->addWidget(label, 1);
    if (textLabel)
        *textLabel = label;
    return row;
}

void setSecondary(QWidget *widget)
{
    appearance::setSecondaryText(widget);
}

} // namespace

// Gives the picker's text for a language. The switch has no default label, so a compiler can warn
// when a new enumerator is not handled.
QString MediaRecognitionConfirmationSheet::languageLabel(RecognitionLanguage language)
{
    switch (language) {
    case RecognitionLanguage::japanese:
        return QStringLiteral("日本語");
    case RecognitionLanguage::english:
        return QStringLiteral("英語");
    case RecognitionLanguage::chinese:
        return QStringLiteral("中国語");
    case RecognitionLanguage::korean:
        return QStringLiteral("韓国語");
    }
    // Reached only by a value outside the four cases, which gets a null string.
    return {};
}

// The opacity effect is created with m_menuHolder as its parent. Members are initialised in the
// order the class declares them, so m_menuHolder has to stay declared before m_menuOpacity,
// whatever the order of this list.
MediaRecognitionConfirmationSheet::MediaRecognitionConfirmationSheet(WaveformWorkspaceState &state, QWidget *parent)
    : QWidget(parent), m_state(state), m_viewModel(state.viewModel()), m_title(new QLabel), m_source(new QLabel),
      m_duration(new QLabel),
      m_indicator(new PhosphorIconLabel(QString(), PhosphorIcon::checkCircle, PhosphorIconWeight::fill, 16)),
      m_language(new QComboBox), m_dictionarySummary(new QLabel), m_menuHolder(new QWidget),
      m_menuOpacity(new QGraphicsOpacityEffect(m_menuHolder)), m_rerunWarning(new Panel(translucent(kRed, 0.08), 10)),
      m_cancel(new QPushButton(QStringLiteral("キャンセル"))), m_start(new QPushButton(QStringLiteral("開始")))
{
    setObjectName(QStringLiteral("mediaRecognitionConfirmationSheet"));
    setFixedWidth(480);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(20);
    const QColor accent = palette().color(QPalette::Highlight);

    // Header: the icon tile, the title and the file's name.
    auto *header = new QHBoxLayout;
    header->setSpacing(12);
    auto *tile = new Panel(translucent(accent, 0.12), 10);
    // The 28-point icon centred in the 40-point tile leaves 6 points on each side.
    tile->setFixedSize(40, 40);
    auto *tileLayout = new QHBoxLayout(tile);
    tileLayout->setContentsMargins(0, 0, 0, 0);
    auto *tileIcon = new PhosphorIconView(PhosphorIcon::waveform, PhosphorIconWeight::bold, 28);
    tileIcon->setColor(accent);
    tileLayout->addWidget(tileIcon, 0, Qt::AlignCenter);
    header->addWidget(tile);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(3);
    m_title->setObjectName(QStringLiteral("confirmationTitle"));
    QFont titleFont = m_title->font();
    // Scaled from the label's own font instead of a set size, so the title follows the application
    // font: 10 points become 15.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.5);
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    titles->addWidget(m_title);
    m_source->setObjectName(QStringLiteral("confirmationSource"));
    setSecondary(m_source);
    titles->addWidget(m_source);
    header->addLayout(titles, 1);
    column->addLayout(header);

    // The time reserved.
    auto *reserved = new Panel(translucent(palette().color(QPalette::Mid), 0.55 * 0.35), 12);
    auto *reservedColumn = new QVBoxLayout(reserved);
    // No side margins are needed, as the three labels in this column are centred horizontally.
    reservedColumn->setContentsMargins(0, 18, 0, 18);
    reservedColumn->setSpacing(8);
    auto *reservedTitle = new QLabel(QStringLiteral("予約する認識時間"));
    setSecondary(reservedTitle);
    reservedColumn->addWidget(reservedTitle, 0, Qt::AlignHCenter);
    m_duration->setObjectName(QStringLiteral("reservedDuration"));
    // A fixed-width font gives all digits the same width, so the time keeps its layout when the
    // digits change.
    QFont big = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    big = withDesignTextSize(big, 36);
    big.setWeight(QFont::DemiBold);
    m_duration->setFont(big);
    reservedColumn->addWidget(m_duration, 0, Qt::AlignHCenter);
    auto *reservedCaption = new QLabel(QStringLiteral("有効範囲の長さ（最大消費時間）"));
    setSecondary(reservedCaption);
    reservedColumn->addWidget(reservedCaption, 0, Qt::AlignHCenter);
    column->addWidget(reserved);

    column->addWidget(note(PhosphorIcon::checkCircle, kGreen,
                           QStringLiteral("指定した有効範囲の長さを上限として予約します。正常完了後は実際に認識された発話時間だけを消費し、無音区間分は残時間に戻ります。")));
    column->addWidget(note(PhosphorIcon::warningCircle, kOrange,
                           QStringLiteral("音声認識開始後に途中で停止した場合も、上記の有効範囲分を消費し、今回の認識結果は残りません。")));

    // The language.
    auto *languageRow = new Panel(translucent(palette().color(QPalette::Mid), 0.4 * 0.35), 10);
    auto *languageLayout = new QHBoxLayout(languageRow);
    languageLayout->setContentsMargins(12, 12, 12, 12);
    languageLayout->setSpacing(12);
    auto *languageTexts = new QVBoxLayout;
    languageTexts->setSpacing(3);
    languageTexts->addWidget(new QLabel(QStringLiteral("認識言語")));
    QLabel *languageHint = wrappedLabel(QStringLiteral("音声で主に話されている言語を選択してください"));
    setSecondary(languageHint);
    languageTexts->addWidget(languageHint);
    // The stretch of 1 gives the spare width to the texts, which keeps the indicator and the
    // picker at the right edge.
    languageLayout->addLayout(languageTexts, 1);
    m_indicator->setObjectName(QStringLiteral("dictionaryIndicator"));
    languageLayout->addWidget(m_indicator);
    m_language->setObjectName(QStringLiteral("recognitionLanguagePicker"));
    m_language->setAccessibleName(QStringLiteral("認識言語"));
    // Each entry carries its enumerator as an int. Both directions go through that data and not
    // through the row index: the handler below turns it back into a language, and refresh()
    // searches for it, so the entries can be reordered freely.
    for (RecognitionLanguage language : kLanguages)
        m_language->addItem(languageLabel(language), int(language));
    // activated is emitted for the user's choices only, not for setCurrentIndex(). refresh() can
    // therefore move the picker without writing the language back to the state and starting a
    // loop.
    connect(m_language, &QComboBox::activated, this, [this](int index) {
        m_state.setMediaRecognitionLanguage(RecognitionLanguage(m_language->itemData(index).toInt()));
    });
    languageLayout->addWidget(m_language);
    column->addWidget(languageRow);

    // The dictionaries.
    auto *dictionaryRow = new Panel(translucent(palette().color(QPalette::Mid), 0.4 * 0.35), 10);
    auto *dictionaryLayout = new QHBoxLayout(dictionaryRow);
    dictionaryLayout->setContentsMargins(12, 12, 12, 12);
    dictionaryLayout->setSpacing(12);
    auto *dictionaryTexts = new QVBoxLayout;
    dictionaryTexts->setSpacing(3);
    dictionaryTexts->addWidget(new QLabel(QStringLiteral("使用する単語辞書")));
    m_dictionarySummary->setObjectName(QStringLiteral("dictionarySummary"));
    m_dictionarySummary->setWordWrap(true);
    setSecondary(m_dictionarySummary);
    dictionaryTexts->addWidget(m_dictionarySummary);
    dictionaryLayout->addLayout(dictionaryTexts, 1);
    m_menuHolder->setObjectName(QStringLiteral("dictionaryMenuHolder"));
    auto *holderLayout = new QHBoxLayout(m_menuHolder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    // The widget takes ownership of the effect, which fades everything inside the holder,
    // including a menu added later by setDictionaryMenu().
    m_menuHolder->setGraphicsEffect(m_menuOpacity);
    dictionaryLayout->addWidget(m_menuHolder);
    column->addWidget(dictionaryRow);

    // Re-run warning.
    m_rerunWarning->setObjectName(QStringLiteral("rerunWarning"));
    auto *warningLayout = new QHBoxLayout(m_rerunWarning);
    warningLayout->setContentsMargins(12, 12, 12, 12);
    warningLayout->addWidget(note(PhosphorIcon::trash, kRed,
                                  QStringLiteral("現在の認識結果、編集内容、翻訳結果を削除して最初から認識します。保存済みの音声と波形は残ります。")));
    column->addWidget(m_rerunWarning);

    // Buttons.
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    m_cancel->setObjectName(QStringLiteral("cancelMediaRecognition"));
    // A button shortcut acts like a click, so Esc takes the same path through the workspace state
    // as the mouse does.
    m_cancel->setShortcut(QKeySequence(Qt::Key_Escape));
    connect(m_cancel, &QPushButton::clicked, this, [this] { m_state.setMediaRecognitionConfirmationPresented(false); });
    buttons->addWidget(m_cancel);
    m_start->setObjectName(QStringLiteral("startMediaRecognition"));
    m_start->setDefault(true);
    m_start->setAutoDefault(true);
    // The mode is asked for at the moment of the click, not remembered from the last refresh(), so
    // the start request carries the recognition control's current answer.
    connect(m_start, &QPushButton::clicked, this, [this] { m_state.startConfirmedMediaRecognition(isRerunMode()); });
    buttons->addWidget(m_start);
    column->addLayout(buttons);

    // Several sources feed the same slot because refresh() reads everything anew and does not
    // depend on which signal came. A new value shown in the sheet needs its change signal
    // connected here too, or it goes stale while the sheet is open.
    connect(&state, &WaveformWorkspaceState::changed, this, &MediaRecognitionConfirmationSheet::refresh);
    connect(&m_viewModel, &MainViewModel::activeSessionChanged, this, &MediaRecognitionConfirmationSheet::refresh);
    connect(&m_viewModel, &MainViewModel::transcriptsChanged, this, &MediaRecognitionConfirmationSheet::refresh);
    connect(&m_viewModel, &MainViewModel::recognizingChanged, this, &MediaRecognitionConfirmationSheet::refresh);
    WordDictionaries &dictionaries = m_viewModel.wordDictionaries();
    connect(&dictionaries, &WordDictionaries::userDictionaryChanged, this, &MediaRecognitionConfirmationSheet::refresh);
    connect(&dictionaries, &WordDictionaries::lingleDictionaryChanged, this, &MediaRecognitionConfirmationSheet::refresh);
    // Refreshed on a change of appearance too: the indicator's colour depends on it.
    appearance::followAppearance(this, [this](QWidget *) { refresh(); });
}

// Nothing is cached: each call asks the recognition control, so the title, the warning and the
// start request all rest on the same source.
bool MediaRecognitionConfirmationSheet::isRerunMode() const
{
    return m_viewModel.recognitionControl().canRerecognize();
}

// Adding the menu to the holder's layout makes it a child of the holder, which then owns it. It
// also takes on the holder's enabled state and opacity, and refresh() brings those in line with
// the current language. A second call would place another menu beside the first, not replace it.
void MediaRecognitionConfirmationSheet::setDictionaryMenu(QWidget *menu)
{
    m_menuHolder->layout()->addWidget(menu);
    refresh();
}

void MediaRecognitionConfirmationSheet::refresh()
{
    const bool rerun = isRerunMode();
    m_title->setText(rerun ? QStringLiteral("文字起こしをやり直しますか？") : QStringLiteral("文字起こしを開始しますか？"));
    const auto &session = m_viewModel.activeSession();
    // Both the session and its media source may be absent; the checks run left to right, so the
    // name is read only when both exist. Otherwise a generic text for saved audio stands in.
    m_source->setText(session && session->mediaSource ? session->mediaSource->displayName : QStringLiteral("保存音声"));
    m_duration->setText(elapsedTimeText(m_viewModel.recognitionControl().mediaTrimmedDurationMilliseconds()));

    const RecognitionLanguage language = m_state.mediaRecognitionLanguage();
    // findData() returns -1 for a language without an entry, and an index of -1 leaves the picker
    // with nothing selected.
    m_language->setCurrentIndex(m_language->findData(int(language)));
    const bool japanese = language == RecognitionLanguage::japanese;
    m_indicator->setTitle(japanese ? QStringLiteral("辞書有効") : QStringLiteral("辞書無効"));
    m_indicator->iconView()->setDescriptor({japanese ? PhosphorIcon::checkCircle : PhosphorIcon::xCircle, PhosphorIconWeight::fill});
    m_indicator->setColor(appearance::currentToneText(japanese ? appearance::Tone::success : appearance::Tone::error));
    m_indicator->setAccessibleName(japanese ? QStringLiteral("単語辞書は有効です") : QStringLiteral("単語辞書は無効です"));
    m_dictionarySummary->setText(m_viewModel.wordDictionaries().lingleSelectionSummary());
    // Disabling the holder also disables the widgets inside it. The opacity below is set
    // separately, so that the whole holder is dimmed no matter how its contents draw themselves
    // when disabled.
    m_menuHolder->setEnabled(japanese);
    m_menuOpacity->setOpacity(japanese ? 1.0 : 0.45);

    // A hidden widget takes no room in the column, so a first run shows no gap where the warning
    // would be.
    m_rerunWarning->setVisible(rerun);
    // Re-run mode marks the start as destructive (red); a first run makes it the prominent one.
    appearance::makeProminent(m_start, rerun ? appearance::Tone::destructive : appearance::Tone::accent);
    // Records the mode as a dynamic property, which can be read from outside by its name.
    m_start->setProperty("destructive", rerun);
}

} // namespace voxlane
