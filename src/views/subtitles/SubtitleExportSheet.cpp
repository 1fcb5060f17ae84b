/*
 * Builds one dialog that serves three cases: exporting a session, exporting a derived session, and
 * creating a subtitle copy. The Purpose flags pick the texts, the visible groups and the locked
 * controls. Data runs in a circle: a control's handler changes m_preferences, writes it to
 * QSettings, and refresh() sets the controls again from the members, with m_loading keeping those
 * programmatic changes from being stored as user input. The caller sets the purpose before showing
 * the sheet and takes the pending format or pending creation after it closes, since showEvent()
 * empties both results and rereads the settings.
 */
#include "SubtitleExportSheet.h"

#include "ExportSheetHeader.h"

#include "model/VoxlaneSession.h"
#include "views/toolkit/AppearanceColors.h"
#include "views/toolkit/SegmentChoice.h"
#include "views/toolkit/SheetSize.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace voxlane {

namespace {

constexpr int kSubtitleSettingMinimumCharacters = 5;
constexpr int kSubtitleSettingMaximumCharacters = 100;
constexpr int kSubtitleSettingMaximumLines = 4;

// A segmented choice: checkable buttons side by side, one checked, under a title.
QWidget *segmentedRow(const QString &title, QButtonGroup *group, const QList<std::pair<QString, int>> &items,
                      QWidget *parent)
{
    // The item ids are the enum values cast to int, which lets refresh() find the button for a
    // value through group->button() and lets the handlers cast the id straight back.
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *label = new QLabel(title, row);
    layout->addWidget(label);
    auto *segments = new QHBoxLayout;
    segments->setSpacing(0);
    for (const auto &[text, id] : items) {
        auto *button = new QPushButton(text, row);
        button->setCheckable(true);
        button->setAccessibleName(text);
        group->addButton(button, id);
        segments->addWidget(button);
    }
    group->setExclusive(true);
    layout->addLayout(segments);
    layout->addStretch(1);
    return row;
}

// A stepper whose field is as tall as its text: Japanese glyphs (from a fallback font) reach above
// and below the line of the field's font, and the style gives the field only that line.
class Stepper : public QSpinBox
{
public:
    using QSpinBox::QSpinBox;

    QSize sizeHint() const override { return tallEnough(QSpinBox::sizeHint()); }
    QSize minimumSizeHint() const override { return tallEnough(QSpinBox::minimumSizeHint()); }

private:
    // Asks the style for the edit field it would give at this size, and adds only the height that
    // is missing. With a font height of 16, an overhang of 2 and a field of 17, needed is 16 + 4 +
    // 2 = 22, so the whole stepper grows by 5.
    QSize tallEnough(QSize size) const
    {
        QStyleOptionSpinBox option;
        initStyleOption(&option);
        option.rect = QRect(QPoint(), size);
        const QRect field = style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxEditField, this);
        const QFontMetrics metrics = lineEdit()->fontMetrics();
        // text() includes the prefix and suffix, so the Japanese glyphs around the number are
        // measured too, not just the digits.
        const QRect ink = metrics.tightBoundingRect(text());
        // Rectangle tops are negative above the baseline, so -top - ascent is the part sticking
        // out above the line and bottom - descent the part below. The larger one is added on both
        // sides, which keeps the text centred.
        const int overhang = std::max({0, -ink.top() - metrics.ascent(), ink.bottom() - metrics.descent()});
        const int needed = metrics.height() + 2 * overhang + 2;
        if (field.height() < needed)
            size.setHeight(size.height() + needed - field.height());
        return size;
    }
};

QLabel *secondaryLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setWordWrap(true);
    appearance::setSecondaryText(label);
    return label;
}

} // namespace

// With no active session every flag stays false, which gives a plain export with all options
// editable. A translation or subtitle session sets two flags: the shared derived one, which locks
// controls, and its own, which picks the texts and groups.
SubtitleExportSheet::Purpose SubtitleExportSheet::Purpose::forExport(const std::optional<VoxlaneSession> &activeSession)
{
    Purpose purpose;
    if (activeSession) {
        purpose.isDerivedSessionExport = activeSession->sessionRole == VoxlaneSessionRole::translation
            || activeSession->sessionRole == VoxlaneSessionRole::subtitle;
        purpose.isSubtitleSessionExport = activeSession->sessionRole == VoxlaneSessionRole::subtitle;
        purpose.isTranslationSession = activeSession->sessionRole == VoxlaneSessionRole::translation;
    }
    return purpose;
}

SubtitleExportSheet::Purpose SubtitleExportSheet::Purpose::forCopy()
{
    Purpose purpose;
    purpose.createsSubtitleCopy = true;
    return purpose;
}

SubtitleExportSheet::SubtitleExportSheet(QWidget *parent)
    : QDialog(parent)
    , m_header(new ExportSheetHeader({PhosphorIcon::subtitles, PhosphorIconWeight::fill}, this))
    , m_language(new QButtonGroup(this))
    , m_formatButtons(new QButtonGroup(this))
    , m_splitGroup(new QGroupBox(QStringLiteral("分割"), this))
    , m_charactersPerLine(new Stepper(this))
    , m_lineCount(new Stepper(this))
    , m_replacesPunctuation(new QCheckBox(QStringLiteral("句読点を半角スペースに置換する"), this))
    , m_removesBackchannels(new QCheckBox(QStringLiteral("「はい」や「うん」などの相槌は削除する"), this))
    , m_caption(secondaryLabel(this))
    , m_confirm(new QPushButton(this))
{
    setWindowModality(Qt::WindowModal);

    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(20);
    stack->addWidget(m_header);

    auto *pickers = new QVBoxLayout;
    pickers->setSpacing(14);
    m_languageRow = segmentedRow(QStringLiteral("字幕の言語"), m_language,
                                 {{QStringLiteral("日本語"), int(SubtitleExportLanguage::japanese)},
                                  {QStringLiteral("その他"), int(SubtitleExportLanguage::other)}},
                                 this);
    m_formatRow = segmentedRow(QStringLiteral("ファイル形式"), m_formatButtons,
                               {{QStringLiteral("SRT"), int(TranscriptExportFormat::srt)},
                                {QStringLiteral("SBV"), int(TranscriptExportFormat::sbv)}},
                               this);
    pickers->addWidget(m_languageRow);
    pickers->addWidget(m_formatRow);
    stack->addLayout(pickers);

    // The split options: steppers shown as "一行の文字数：20文字".
    auto *split = new QVBoxLayout(m_splitGroup);
    split->setContentsMargins(4 + 8, 4 + 8, 4 + 8, 4 + 8);
    split->setSpacing(14);
    // A spin box starts at 0, so setting the range moves the value to 5 and emits valueChanged.
    // The handlers are connected further down for that reason: connected earlier, they would save
    // m_preferences before the stored values had been loaded.
    m_charactersPerLine->setRange(kSubtitleSettingMinimumCharacters, kSubtitleSettingMaximumCharacters);
    m_charactersPerLine->setPrefix(QStringLiteral("一行の文字数："));
    m_charactersPerLine->setSuffix(QStringLiteral("文字"));
    m_charactersPerLine->setAccessibleName(QStringLiteral("一行の文字数"));
    m_lineCount->setRange(1, kSubtitleSettingMaximumLines);
    m_lineCount->setPrefix(QStringLiteral("一つの字幕の行数："));
    m_lineCount->setSuffix(QStringLiteral("行"));
    m_lineCount->setAccessibleName(QStringLiteral("一つの字幕の行数"));
    // Adding the controls to this layout makes m_splitGroup their parent, although they were
    // created with the sheet as parent. Hiding the group therefore hides them all, the caption
    // included.
    split->addWidget(m_charactersPerLine, 0, Qt::AlignLeft);
    split->addWidget(m_lineCount, 0, Qt::AlignLeft);
    split->addWidget(m_replacesPunctuation);
    split->addWidget(m_removesBackchannels);
    auto *divider = new QFrame(m_splitGroup);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    split->addWidget(divider);
    split->addWidget(m_caption);
    stack->addWidget(m_splitGroup);

    auto *row = new QHBoxLayout;
    row->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("キャンセル"), this);
    m_confirm->setDefault(true);
    row->addWidget(cancel);
    row->addWidget(m_confirm);
    stack->addLayout(row);

    // Escape reaches reject() without passing here. The results are empty then as well, because
    // showEvent() cleared them and only the confirm button fills them.
    connect(cancel, &QPushButton::clicked, this, [this] {
        m_pendingCreation = false;
        m_pendingFormat.reset();
        reject();
    });
    // The purpose decides which of the two results is set. The other one is still empty from
    // showEvent(), so the caller never finds both after one opening.
    connect(m_confirm, &QPushButton::clicked, this, [this] {
        if (m_purpose.createsSubtitleCopy)
            m_pendingCreation = true;
        else
            m_pendingFormat = m_format;
        accept();
    });
    onSegmentChosen(*m_language, this, [this](int id) {
        if (m_loading)
            return;
        // The cast relies on the ids given in segmentedRow(). The refresh that follows is needed
        // because the language decides whether the split group is shown.
        m_preferences.language = SubtitleExportLanguage(id);
        storePreferences();
        refresh();
    });
    // The format lives in m_format only and is not part of the stored preferences. This handler
    // has no m_loading test; refresh() blocks the group's signals while it checks a button.
    onSegmentChosen(*m_formatButtons, this, [this](int id) { setFormat(TranscriptExportFormat(id)); });
    connect(m_charactersPerLine, &QSpinBox::valueChanged, this, [this](int value) {
        if (m_loading)
            return;
        m_preferences.charactersPerLine = value;
        storePreferences();
        // The caption quotes characters times lines, so both steppers have to refresh it. The two
        // check boxes below affect neither caption nor visibility and only store.
        refresh();
    });
    connect(m_lineCount, &QSpinBox::valueChanged, this, [this](int value) {
        if (m_loading)
            return;
        m_preferences.maximumLineCount = value;
        storePreferences();
        refresh();
    });
    connect(m_replacesPunctuation, &QCheckBox::toggled, this, [this](bool on) {
        if (m_loading)
            return;
        m_preferences.replacesJapanesePunctuation = on;
        storePreferences();
    });
    connect(m_removesBackchannels, &QCheckBox::toggled, this, [this](bool on) {
        if (m_loading)
            return;
        m_preferences.removesBackchannels = on;
        storePreferences();
    });
    loadPreferences();
    refresh();
    keepSheetFittedToContent(*this, 480); // the height follows the groups shown
}

void SubtitleExportSheet::setPurpose(const Purpose &purpose)
{
    m_purpose = purpose;
    refresh();
}

// Formats without a button here are ignored and the current one stays. The check also protects
// refresh(), which dereferences the button it looks up for m_format and would get null for another
// id.
void SubtitleExportSheet::setFormat(TranscriptExportFormat format)
{
    if (format != TranscriptExportFormat::srt && format != TranscriptExportFormat::sbv)
        return;
    m_format = format;
    refresh();
}

QString SubtitleExportSheet::splitCaption() const
{
    if (m_purpose.isDerivedSessionExport && m_purpose.isTranslationSession)
        return QStringLiteral("翻訳先言語に応じた文字・単語境界で分割し、意味ブロックの時間内へ比例配分します。短すぎる字幕は隣接字幕へまとめます。");
    // 20 characters and 2 lines give 40. The product is taken in 64 bits because the constructor
    // shows the caption before the loaded numbers have been clamped.
    return QStringLiteral("一つの字幕は ") + QString::number(qint64(m_preferences.charactersPerLine) * m_preferences.maximumLineCount)
        + QStringLiteral("文字が目安です。日本語の自然な文節を優先して分割します。設定は次回の書き出しにも使用されます。");
}

void SubtitleExportSheet::showEvent(QShowEvent *event)
{
    m_pendingFormat.reset();
    m_pendingCreation = false;
    // The stored numbers are brought into the steppers' ranges and written back.
    loadPreferences();
    // A stepper would limit its own display, but the caption and the stored value come from
    // m_preferences. A stored 3 with 2 lines would show 5 in the stepper and 6 in the caption;
    // clamped first, they show 5 and 10.
    m_preferences.charactersPerLine =
        std::clamp(m_preferences.charactersPerLine, kSubtitleSettingMinimumCharacters, kSubtitleSettingMaximumCharacters);
    m_preferences.maximumLineCount = std::clamp(m_preferences.maximumLineCount, 1, kSubtitleSettingMaximumLines);
    storePreferences();
    refresh();
    QDialog::showEvent(event);
}

void SubtitleExportSheet::loadPreferences()
{
    m_preferences = SubtitleExportPreferences::load(QSettings());
}

// Writes the whole preference set, not just the changed field. The m_loading test backs up the one
// in the handlers.
void SubtitleExportSheet::storePreferences()
{
    if (m_loading)
        return;
    QSettings settings;
    m_preferences.save(settings);
}

// Sets every control from m_purpose, m_preferences and m_format, so it can be called after any
// change to them. While m_loading is set the handlers return at once, so no nested refresh can
// clear the flag early.
void SubtitleExportSheet::refresh()
{
    m_loading = true; // setting the controls is no change by the user
    const bool creates = m_purpose.createsSubtitleCopy;
    // A copy overrides the session flags, so these two count only for exports.
    const bool subtitleSession = !creates && m_purpose.isSubtitleSessionExport;
    const bool derived = !creates && m_purpose.isDerivedSessionExport;
    setWindowTitle(creates ? QStringLiteral("字幕編集版の作成") : QStringLiteral("字幕用に書き出す"));
    m_header->setTexts(creates ? QStringLiteral("字幕編集版の作成") : QStringLiteral("字幕用に書き出す"),
                       subtitleSession ? QStringLiteral("現在の本文・改行・開始終了時刻を保持して、SRT／SBVファイルにそのまま書き出します。再分割は行いません。")
                                       : QStringLiteral("タイムタグを使って字幕の開始・終了時刻を作成します"));
    // A subtitle session keeps its cues as they are, so language and split options have nothing to
    // act on and are hidden. Other derived sessions still show the language, but locked.
    m_languageRow->setVisible(!subtitleSession);
    m_languageRow->setEnabled(!derived);
    {
        const QSignalBlocker languageBlocker(m_language);
        const QSignalBlocker formatBlocker(m_formatButtons);
        m_language->button(int(m_preferences.language))->setChecked(true);
        m_formatButtons->button(int(m_format))->setChecked(true);
    }
    m_formatRow->setVisible(!creates);
    m_splitGroup->setVisible(!subtitleSession && m_preferences.language == SubtitleExportLanguage::japanese);
    m_charactersPerLine->setValue(m_preferences.charactersPerLine);
    m_lineCount->setValue(m_preferences.maximumLineCount);
    m_replacesPunctuation->setChecked(m_preferences.replacesJapanesePunctuation);
    m_removesBackchannels->setChecked(m_preferences.removesBackchannels);
    // For derived sessions these three are locked, while m_removesBackchannels stays editable.
    m_charactersPerLine->setEnabled(!derived);
    m_lineCount->setEnabled(!derived);
    m_replacesPunctuation->setEnabled(!derived);
    m_caption->setText(splitCaption());
    m_confirm->setText(creates ? QStringLiteral("作成") : QStringLiteral("書き出す"));
    m_loading = false;
}

} // namespace voxlane
