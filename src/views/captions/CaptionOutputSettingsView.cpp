/*
 * Builds the three tabs of the caption settings and ties their controls to the settings model. In
 * the general and translation tabs a user's change goes through editStyle(), which copies the
 * style, lets one field be altered and hands it back; the model's styleChanged then runs
 * showStyle(), which writes the style into the controls. The display area tab talks to the model
 * by itself. Choices of an enum travel as an index into allCases, in both directions. Separately,
 * a change of tab runs fitToCurrentTab(), which resizes the window to the height of the page
 * shown.
 */
#include "CaptionOutputSettingsView.h"

#include "CaptionOutputDisplayAreaView.h"
#include "CaptionSegmentedPicker.h"

#include "caption/CaptionOutputSettingsModel.h"

#include <QCheckBox>
#include <QCollator>
#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QSlider>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace voxlane {

namespace {

// Keeps the order of allCases; the pickers' handlers rely on it to turn an index back into a
// value.
template <typename E>
QStringList labelsOf()
{
    QStringList labels;
    for (const E value : allCases<E>())
        labels.append(label(value));
    return labels;
}

template <typename E>
QComboBox *optionPicker(const QString &name, QWidget *parent)
{
    auto *box = new QComboBox(parent);
    box->setAccessibleName(name);
    for (const E value : allCases<E>())
        box->addItem(label(value));
    return box;
}

// Gives -1 for a value that is not among allCases, which a combo box shows as no selection.
template <typename E>
int indexOf(E value)
{
    return int(allCases<E>().indexOf(value));
}

QLabel *note(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// Tabs whose preferred size is the shown page's (the tab widget's own counts every page): the
// minimum already counts the shown page alone, the others being ignored for sizes, and the
// preferred size is that minimum with what the shown page prefers beyond its own minimum.
class ShownPageTabs : public QTabWidget
{
public:
    using QTabWidget::QTabWidget;

    QSize sizeHint() const override
    {
        const QWidget *page = currentWidget();
        if (!page)
            return QTabWidget::sizeHint();
        // If the tabs need at least 644 × 300 and the page prefers 620 × 400 but needs 600 × 250,
        // the result is 664 × 450. A page that prefers less than its minimum takes nothing away.
        return minimumSizeHint() + (page->sizeHint() - page->minimumSizeHint()).expandedTo(QSize(0, 0));
    }
};

} // namespace

QStringList CaptionOutputSettingsView::captionFontFamilyChoices()
{
    // The font database names a family that more than one foundry provides with the foundry in
    // brackets ("C059 [UKWN]"); the list shows each family once by its own name, which selects it.
    static const QRegularExpression foundry(QStringLiteral("\\s*\\[[^\\]]*\\]$"));
    QStringList families;
    for (const QString &name : QFontDatabase::families()) {
        const QString family = QString(name).remove(foundry);
        // With the foundry removed, the entries of two foundries carry the same name, and the
        // later one is dropped.
        if (!family.isEmpty() && !families.contains(family))
            families.append(family);
    }
    // Compares by the rules of the default locale, ignoring case, rather than by character codes.
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(families.begin(), families.end(),
              [&](const QString &a, const QString &b) { return collator.compare(a, b) < 0; });
    // Added after the sort so that it stays first; makeGeneralTab() shows this empty name as
    // システム標準.
    families.prepend(QString());
    return families;
}

CaptionOutputSettingsView::CaptionOutputSettingsView(CaptionOutputSettingsModel *model, QWidget *parent)
    : QWidget(parent), m_model(model)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    m_tabs = new ShownPageTabs(this);
    layout->addWidget(m_tabs);
    m_tabs->addTab(makeGeneralTab(), QStringLiteral("一般"));
    m_displayArea = new CaptionOutputDisplayAreaView(model, m_tabs);
    m_tabs->addTab(m_displayArea, QStringLiteral("画面"));
    m_tabs->addTab(makeTranslationTab(), QStringLiteral("翻訳"));
    connect(model, &CaptionOutputSettingsModel::styleChanged, this, &CaptionOutputSettingsView::showStyle);
    // Connected after the tabs are added, because the first addTab() already emits currentChanged
    // and the fitting would meet a half-built view.
    connect(m_tabs, &QTabWidget::currentChanged, this, &CaptionOutputSettingsView::fitToCurrentTab);
    // Needs the controls of the general and translation tabs to exist, and goes before the fitting
    // so that heights are measured with the real contents.
    showStyle();
    fitToCurrentTab();
}

QSize CaptionOutputSettingsView::minimumSizeHint() const
{
    // The 24 is the padding of 12 on either side of the tabs; the height is left as computed.
    return QWidget::minimumSizeHint().expandedTo(QSize(620 + 24, 0));
}

void CaptionOutputSettingsView::fitToCurrentTab()
{
    // Only the shown tab counts for the sizes: the window is as high as that tab's content, so a
    // short tab is not left mostly empty below a tall one's height.
    for (int i = 0; i < m_tabs->count(); ++i) {
        QWidget *page = m_tabs->widget(i);
        const bool shown = i == m_tabs->currentIndex();
        QSizePolicy policy(shown ? QSizePolicy::Preferred : QSizePolicy::Ignored,
                           shown ? QSizePolicy::Preferred : QSizePolicy::Ignored);
        // A page of wrapped notes is as high as they need at its width.
        policy.setHeightForWidth(shown && page->layout() && page->layout()->hasHeightForWidth());
        page->setSizePolicy(policy);
    }
    // The window is the tabs with the padding around them (and the margins of the window's own
    // layout when this view is not the window itself), at the window's present width.
    QWidget *host = window();
    QMargins around = layout()->contentsMargins();
    // The margins of both layouts add up: 12 here and, say, 10 in the host come to 22 on a side.
    if (host != this && host->layout())
        around += host->layout()->contentsMargins();
    const int width = host->width() - around.left() - around.right();
    // Wrapped notes need more height at a small width, so the height for this very width is asked
    // for where the tabs can give one; their minimum is the floor in either case.
    const int tabs = std::max(m_tabs->hasHeightForWidth() ? m_tabs->heightForWidth(width) : m_tabs->sizeHint().height(),
                              m_tabs->minimumSizeHint().height());
    // The window keeps its width; if it is this view itself, tabs 400 high make it 400 + 24 = 424
    // high.
    host->resize(host->width(), tabs + around.top() + around.bottom());
}

// Runs the change before returning, which is why callers may capture their locals by reference. It
// works on a copy, so the model gets the finished style through setStyle(). Once the model is gone
// it does nothing.
void CaptionOutputSettingsView::editStyle(const std::function<void(CaptionOutputStyle &)> &change)
{
    if (!m_model)
        return;
    CaptionOutputStyle style = m_model->style();
    change(style);
    m_model->setStyle(style);
}

QWidget *CaptionOutputSettingsView::makeGeneralTab()
{
    // Made without a parent: addTab() hands the page to the tab widget, which then owns it.
    auto *tab = new QWidget;
    auto *form = new QFormLayout(tab);

    m_fontFamily = new QComboBox(tab);
    m_fontFamily->setAccessibleName(QStringLiteral("フォント"));
    // The shown text and the stored data differ for the empty family, so the handler and
    // showStyle() go by the data.
    for (const QString &family : captionFontFamilyChoices())
        m_fontFamily->addItem(family.isEmpty() ? QStringLiteral("システム標準") : family, family);
    // activated comes from the user's choice alone, not from setCurrentIndex(), unlike the
    // slider's valueChanged further down.
    connect(m_fontFamily, &QComboBox::activated, this, [this](int index) {
        const QString family = m_fontFamily->itemData(index).toString();
        editStyle([&](CaptionOutputStyle &style) { style.fontFamily = family; });
    });
    form->addRow(QStringLiteral("フォント"), m_fontFamily);

    auto *sizeRow = new QHBoxLayout;
    m_fontSize = new QSlider(Qt::Horizontal, tab);
    m_fontSize->setAccessibleName(QStringLiteral("文字サイズ"));
    m_fontSize->setRange(24, 96);
    m_fontSize->setSingleStep(1);
    m_fontSizeText = new QLabel(tab);
    // The fixed width keeps the slider from changing length as the number grows, and the equally
    // wide digits keep the text steady.
    m_fontSizeText->setFixedWidth(58);
    m_fontSizeText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont digits = m_fontSizeText->font();
    digits.setFamilies({QFontDatabase::systemFont(QFontDatabase::FixedFont).family()});
    m_fontSizeText->setFont(digits);
    // Fires for setValue() as well, so showStyle() has to block it, or a stored size of 30.7 would
    // be written back as 30.
    connect(m_fontSize, &QSlider::valueChanged, this,
            [this](int value) { editStyle([&](CaptionOutputStyle &style) { style.fontSize = value; }); });
    sizeRow->addWidget(m_fontSize);
    sizeRow->addWidget(m_fontSizeText);
    form->addRow(sizeRow);

    m_fontWeight = new CaptionSegmentedPicker(QStringLiteral("文字の太さ"), labelsOf<CaptionOutputFontWeight>(), tab);
    connect(m_fontWeight, &CaptionSegmentedPicker::picked, this, [this](int index) {
        editStyle([&](CaptionOutputStyle &style) { style.fontWeight = allCases<CaptionOutputFontWeight>()[index]; });
    });
    form->addRow(QStringLiteral("文字の太さ"), m_fontWeight);

    m_lineSpacing = new CaptionSegmentedPicker(QStringLiteral("行間隔"), labelsOf<CaptionOutputLineSpacing>(), tab);
    connect(m_lineSpacing, &CaptionSegmentedPicker::picked, this, [this](int index) {
        editStyle([&](CaptionOutputStyle &style) { style.lineSpacing = allCases<CaptionOutputLineSpacing>()[index]; });
    });
    form->addRow(QStringLiteral("行間隔"), m_lineSpacing);

    m_breaksAtUtterance = new QCheckBox(QStringLiteral("発話区切りで改行する"), tab);
    connect(m_breaksAtUtterance, &QCheckBox::toggled, this,
            [this](bool on) { editStyle([&](CaptionOutputStyle &style) { style.breaksAtUtterance = on; }); });
    form->addRow(m_breaksAtUtterance);

    m_interimHighlight = new CaptionSegmentedPicker(QStringLiteral("音声認識中のハイライト"),
                                                    labelsOf<CaptionOutputInterimHighlight>(), tab);
    connect(m_interimHighlight, &CaptionSegmentedPicker::picked, this, [this](int index) {
        editStyle([&](CaptionOutputStyle &style) {
            style.interimHighlight = allCases<CaptionOutputInterimHighlight>()[index];
        });
    });
    form->addRow(QStringLiteral("音声認識中のハイライト"), m_interimHighlight);

    // The order of the two labels matters: the handler takes index 1, する, as on.
    m_showsRuby = new CaptionSegmentedPicker(QStringLiteral("読み仮名の表示"),
                                             {QStringLiteral("しない"), QStringLiteral("する")}, tab);
    connect(m_showsRuby, &CaptionSegmentedPicker::picked, this,
            [this](int index) { editStyle([&](CaptionOutputStyle &style) { style.showsRuby = index == 1; }); });
    form->addRow(QStringLiteral("読み仮名の表示"), m_showsRuby);

    m_textColor = optionPicker<CaptionOutputTextColor>(QStringLiteral("文字色"), tab);
    connect(m_textColor, &QComboBox::activated, this, [this](int index) {
        editStyle([&](CaptionOutputStyle &style) { style.textColor = allCases<CaptionOutputTextColor>()[index]; });
    });
    form->addRow(QStringLiteral("文字色"), m_textColor);

    m_textOutline = optionPicker<CaptionOutputTextOutline>(QStringLiteral("文字のアウトライン"), tab);
    connect(m_textOutline, &QComboBox::activated, this, [this](int index) {
        editStyle([&](CaptionOutputStyle &style) { style.textOutline = allCases<CaptionOutputTextOutline>()[index]; });
    });
    form->addRow(QStringLiteral("文字のアウトライン"), m_textOutline);

    m_background = optionPicker<CaptionOutputBackgroundPreset>(QStringLiteral("字幕の背景色"), tab);
    connect(m_background, &QComboBox::activated, this, [this](int index) {
        editStyle([&](CaptionOutputStyle &style) { style.background = allCases<CaptionOutputBackgroundPreset>()[index]; });
    });
    form->addRow(QStringLiteral("字幕の背景色"), m_background);
    return tab;
}

QWidget *CaptionOutputSettingsView::makeTranslationTab()
{
    auto *tab = new QWidget;
    auto *form = new QFormLayout(tab);
    form->addRow(note(QStringLiteral("翻訳結果の表示は、メイン画面の「翻訳を有効にする」に連動します。"
                                     "無効時は原文だけを表示領域全体に表示します。"),
                      tab));
    m_translationLayout = new CaptionSegmentedPicker(QStringLiteral("表示方法"),
                                                     labelsOf<CaptionOutputTranslationLayout>(), tab);
    connect(m_translationLayout, &CaptionSegmentedPicker::picked, this, [this](int index) {
        editStyle([&](CaptionOutputStyle &style) {
            style.translationLayout = allCases<CaptionOutputTranslationLayout>()[index];
        });
    });
    form->addRow(QStringLiteral("表示方法"), m_translationLayout);
    m_showsDivider = new QCheckBox(QStringLiteral("中央に区切り線を表示する"), tab);
    // toggled also fires for setChecked(), which is why both checkboxes of this tab are in
    // showStyle()'s list of blocked controls.
    connect(m_showsDivider, &QCheckBox::toggled, this,
            [this](bool on) { editStyle([&](CaptionOutputStyle &style) { style.showsTranslationDivider = on; }); });
    form->addRow(m_showsDivider);
    m_mirrored = new QCheckBox(QStringLiteral("反転してスケルナで対面で使用する"), tab);
    connect(m_mirrored, &QCheckBox::toggled, this,
            [this](bool on) { editStyle([&](CaptionOutputStyle &style) { style.translationMirrored = on; }); });
    form->addRow(QStringLiteral("対面表示"), m_mirrored);
    form->addRow(note(QStringLiteral("長い翻訳は発話時間に合わせて少しずつ表示し、"
                                     "原文と翻訳はそれぞれ独立して最新位置へスクロールします。"),
                      tab));
    return tab;
}

void CaptionOutputSettingsView::showStyle()
{
    if (!m_model)
        return;
    const CaptionOutputStyle &style = m_model->style();
    // Filling these controls must not count as editing: an unblocked checkbox or slider would call
    // editStyle() half way through, with other controls still to be filled.
    const QList<QWidget *> controls{m_fontFamily, m_fontSize, m_breaksAtUtterance, m_textColor,
                                    m_textOutline, m_background, m_showsDivider, m_mirrored};
    // QSignalBlocker cannot be copied, which a QList needs of its elements, hence the shared
    // pointers. The signals are released when the function returns.
    QList<std::shared_ptr<QSignalBlocker>> blockers;
    for (QWidget *control : controls)
        blockers.append(std::make_shared<QSignalBlocker>(control));

    int family = m_fontFamily->findData(style.fontFamily);
    if (family < 0) { // a family that is no longer installed still shows by its name
        // The entry goes to the end, outside the sorted part, and stays there, so findData() meets
        // it next time and it is not added twice.
        m_fontFamily->addItem(style.fontFamily, style.fontFamily);
        family = m_fontFamily->count() - 1;
    }
    m_fontFamily->setCurrentIndex(family);
    // The slider is limited to its range but the label is not: a stored 120.5 puts the slider at
    // 96 and reads "120 px". With the slider's signals blocked, the stored size is left as it is.
    m_fontSize->setValue(int(std::clamp(std::trunc(style.fontSize), 24.0, 96.0)));
    m_fontSizeText->setText(QString::number(qint64(std::trunc(style.fontSize))) + QStringLiteral(" px"));
    m_fontWeight->setCurrentIndex(indexOf(style.fontWeight));
    m_lineSpacing->setCurrentIndex(indexOf(style.lineSpacing));
    m_breaksAtUtterance->setChecked(style.breaksAtUtterance);
    m_interimHighlight->setCurrentIndex(indexOf(style.interimHighlight));
    m_showsRuby->setCurrentIndex(style.showsRuby ? 1 : 0);
    m_textColor->setCurrentIndex(indexOf(style.textColor));
    m_textOutline->setCurrentIndex(indexOf(style.textOutline));
    m_background->setCurrentIndex(indexOf(style.background));
    m_translationLayout->setCurrentIndex(indexOf(style.translationLayout));
    m_showsDivider->setChecked(style.showsTranslationDivider);
    m_mirrored->setChecked(style.translationMirrored);
}

} // namespace voxlane
