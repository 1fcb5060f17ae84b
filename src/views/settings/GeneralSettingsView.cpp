/*
 * Lets the user pick the transcript text size and the appearance, and keeps both in QSettings.
 * readSettings loads the stored values into the controls during construction and again at every
 * show. A choice by the user takes the opposite path: it is stored first and announced by signals
 * afterwards, so a listener that reads the settings finds the new value. Loading must not look
 * like a choice, so the combo box is heard through a signal only users trigger and the button
 * group is blocked meanwhile.
 */
#include "GeneralSettingsView.h"

#include "views/transcript/TranscriptNotifications.h"

#include "views/toolkit/AppearanceColors.h"
#include "views/toolkit/ChosenButtonStyle.h"
#include "views/toolkit/PhosphorIconStore.h"
#include "views/toolkit/SegmentChoice.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSettings>
#include <QPainter>
#include <QVBoxLayout>

namespace voxlane {
namespace {

// The value is both the combo box item's data and the number written to the settings; the text is
// UTF-8 for display.
struct TextScaleOption {
    const char *text;
    double value;
};
// The first entry is also the default: readSettings selects index 0 when nothing is stored.
const TextScaleOption kTextScales[] = {{"標準", 1.0}, {"大", 1.25}, {"特大", 1.5}};

struct AppearanceOption {
    VoxlaneAppearancePreference preference;
    const char *text;
    PhosphorIcon icon;
    PhosphorIconWeight weight;
};
// The order here is the order of the segments from left to right.
const AppearanceOption kAppearances[] = {
    {VoxlaneAppearancePreference::system, "システム", PhosphorIcon::circleHalf, PhosphorIconWeight::regular},
    {VoxlaneAppearancePreference::light, "ライト", PhosphorIcon::sun, PhosphorIconWeight::fill},
    {VoxlaneAppearancePreference::dark, "ダーク", PhosphorIcon::moon, PhosphorIconWeight::fill},
};

// One segment of the appearance picker: the icon and the text on the button colour, or on the
// highlight while chosen; drawn from the current palette so it follows the appearance.
class SegmentButton : public QAbstractButton
{
public:
    explicit SegmentButton(PhosphorIconDescriptor icon) : m_icon(icon)
    {
        setCheckable(true);
        // The segments share the row's width, while their height stays at the size hint.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFocusPolicy(Qt::StrongFocus);
    }
    QSize sizeHint() const override
    {
        // Text width plus a 16 px icon, a 6 px gap and 24 px of padding: 40 px of text gives 86.
        // The height is at least 28, so a font height of 14 gives 28 and one of 20 gives 32.
        return {fontMetrics().horizontalAdvance(text()) + 16 + 6 + 24, qMax(28, fontMetrics().height() + 12)};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPalette &colors = palette();
        const bool chosen = isChecked();
        // The chosen state wins over the pressed one, so a chosen segment does not change colour
        // while held down.
        const QColor fill = chosen ? chosenFill(colors)
                                   : (isDown() ? colors.color(QPalette::Mid) : colors.color(QPalette::Button));
        const QColor ink = chosen ? appearance::textOn(fill) : colors.color(QPalette::ButtonText);
        painter.setPen(QPen(colors.color(QPalette::Mid), 1));
        painter.setBrush(fill);
        // The half-pixel inset puts the 1 px outline on whole pixels; on the edge itself
        // antialiasing would blur it.
        painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        const int textWidth = fontMetrics().horizontalAdvance(text());
        // Centres icon, gap and text as one block. At a width of 100 with 40 px of text the icon
        // starts at 19 and the text at 41. The 16 and 6 must match sizeHint and the offset of 22
        // below.
        const int start = (width() - (16 + 6 + textWidth)) / 2;
        PhosphorIconStore::shared().image(m_icon).paint(painter, QRectF(start, (height() - 16) / 2.0, 16, 16), ink);
        painter.setPen(ink);
        painter.drawText(QRect(start + 22, 0, textWidth + 2, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
        // Drawn last so that the focus frame lies over the outline.
        if (hasFocus()) {
            painter.setPen(QPen(colors.color(QPalette::Highlight), 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
        }
    }

private:
    PhosphorIconDescriptor m_icon;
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

// The button group gets this view as its parent because it is not a widget and no layout would
// take ownership of it.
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
    for (const AppearanceOption &option : kAppearances) {
        auto *button = new SegmentButton({option.icon, option.weight});
        button->setText(QString::fromUtf8(option.text));
        button->setAccessibleName(button->text());
        // The preference's number serves as the button id; readSettings looks the button up by it
        // and the choice handler casts it back.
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

    // activated fires only for the user's own choice, so setCurrentIndex in readSettings does not
    // write the value back.
    connect(m_textScale, &QComboBox::activated, this, [this](int index) {
        const double value = m_textScale->itemData(index).toDouble();
        QSettings().setValue(QString::fromLatin1(textScaleKey), value);
        emit transcriptTextScaleChosen(value);
        emit TranscriptNotifications::shared().textScaleChanged();
    });
    onSegmentChosen(*m_appearance, this, [this](int id) {
        const auto preference = VoxlaneAppearancePreference(id);
        QSettings().setValue(QString(appearancePreferenceSettingsKey), QString(rawValue(preference)));
        emit appearancePreferenceChosen(preference);
    });
}

// Reads the store again, so a value changed elsewhere while the page was hidden is shown when it
// returns.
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
    // Nothing stored yet means the first option, unlike an unknown number, which keeps -1 and
    // leaves the box without a selection.
    if (!scale.isValid()) {
        index = 0;
    } else {
        for (int i = 0; i < m_textScale->count(); ++i) {
            // Compares with a tolerance, since a double need not come back from the store bit for
            // bit. A stored 1.25 selects index 1; 1.1 matches nothing.
            if (qFuzzyCompare(m_textScale->itemData(i).toDouble(), scale.toDouble()))
                index = i;
        }
    }
    m_textScale->setCurrentIndex(index);
    const VoxlaneAppearancePreference preference =
        appearancePreferenceFromSetting(settings.value(appearancePreferenceSettingsKey));
    // Checking a button makes the group emit its signals; they stay blocked until this function
    // returns, so loading does not count as a choice.
    const QSignalBlocker blocker(m_appearance);
    if (QAbstractButton *button = m_appearance->button(int(preference)))
        button->setChecked(true);
}

} // namespace voxlane
