#include "GeneralSettingsView.h"

#include "views/shell/PhosphorIconStore.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSettings>
#include <QToolButton>
#include <QVBoxLayout>

namespace voxlane {
namespace {

struct TextScaleOption {
    const char *text;
    double value;
};
const TextScaleOption kTextScales[] = {{"標準", 1.0}, {"大", 1.25}, {"特大", 1.5}};

struct AppearanceOption {
    VoxlaneAppearancePreference preference;
    const char *text;
    PhosphorIcon icon;
    PhosphorIconWeight weight;
};
const AppearanceOption kAppearances[] = {
    {VoxlaneAppearancePreference::system, "システム", PhosphorIcon::circleHalf, PhosphorIconWeight::regular},
    {VoxlaneAppearancePreference::light, "ライト", PhosphorIcon::sun, PhosphorIconWeight::fill},
    {VoxlaneAppearancePreference::dark, "ダーク", PhosphorIcon::moon, PhosphorIconWeight::fill},
};

QLabel *note(const QString &text)
{
    auto *label = new QLabel(text);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.88);
    label->setFont(font);
    return label;
}

} // namespace

GeneralSettingsView::GeneralSettingsView(QWidget *parent)
    : QWidget(parent), m_textScale(new QComboBox), m_appearance(new QButtonGroup(this))
{
    auto *group = new QGroupBox(QStringLiteral("外観"));
    auto *form = new QFormLayout(group);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setVerticalSpacing(10);

    for (const TextScaleOption &option : kTextScales)
        m_textScale->addItem(QString::fromUtf8(option.text), option.value);
    m_textScale->setAccessibleName(QStringLiteral("文字サイズ"));
    form->addRow(QStringLiteral("文字サイズ"), m_textScale);
    form->addRow(QString(), note(QStringLiteral("発話本文・翻訳文・編集欄に適用します。すべてのセッションで共通です。")));

    auto *segments = new QWidget;
    auto *segmentLayout = new QHBoxLayout(segments);
    segmentLayout->setContentsMargins(0, 0, 0, 0);
    segmentLayout->setSpacing(0);
    m_appearance->setExclusive(true);
    PhosphorIconStore &icons = PhosphorIconStore::shared();
    for (const AppearanceOption &option : kAppearances) {
        auto *button = new QToolButton;
        button->setText(QString::fromUtf8(option.text));
        button->setAccessibleName(button->text());
        button->setIcon(icons.icon(option.icon, option.weight));
        button->setIconSize(QSize(16, 16));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setCheckable(true);
        button->setAutoRaise(false);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->setMinimumHeight(28);
        m_appearance->addButton(button, int(option.preference));
        segmentLayout->addWidget(button);
    }
    segments->setAccessibleName(QStringLiteral("表示モード"));
    form->addRow(QStringLiteral("表示モード"), segments);
    form->addRow(QString(), note(QStringLiteral("「システム」はデスクトップの外観設定に合わせて自動的に切り替わります。")));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8 + 12, 16, 8 + 12, 16);
    layout->addWidget(group);
    layout->addStretch(1);

    readSettings();

    connect(m_textScale, &QComboBox::activated, this, [this](int index) {
        const double value = m_textScale->itemData(index).toDouble();
        QSettings().setValue(QString::fromLatin1(textScaleKey), value);
        emit transcriptTextScaleChosen(value);
    });
    connect(m_appearance, &QButtonGroup::idClicked, this, [this](int id) {
        const auto preference = VoxlaneAppearancePreference(id);
        QSettings().setValue(QString(appearancePreferenceSettingsKey), QString(rawValue(preference)));
        emit appearancePreferenceChosen(preference);
    });
}

void GeneralSettingsView::showEvent(QShowEvent *event)
{
    readSettings();
    QWidget::showEvent(event);
}

void GeneralSettingsView::readSettings()
{
    const QSettings settings;
    // A stored number that is none of the options selects nothing.
    const QVariant scale = settings.value(QString::fromLatin1(textScaleKey));
    int index = -1;
    if (!scale.isValid()) {
        index = 0;
    } else {
        for (int i = 0; i < m_textScale->count(); ++i) {
            if (qFuzzyCompare(m_textScale->itemData(i).toDouble(), scale.toDouble()))
                index = i;
        }
    }
    m_textScale->setCurrentIndex(index);
    const VoxlaneAppearancePreference preference =
        appearancePreferenceFromSetting(settings.value(appearancePreferenceSettingsKey));
    if (QAbstractButton *button = m_appearance->button(int(preference)))
        button->setChecked(true);
}

} // namespace voxlane
