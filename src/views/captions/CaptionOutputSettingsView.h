#pragma once

#include "caption/CaptionOutputStyle.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QSlider;
class QTabWidget;

namespace voxlane {

class CaptionOutputDisplayAreaView;
class CaptionOutputSettingsModel;
class CaptionSegmentedPicker;

// The root of a caption settings window: the tabs "一般" (font, size, weight, line spacing, line
// breaks, interim highlight, readings, colours, outline, background), "画面" (the display area)
// and "翻訳" (layout of source and translation). Every control writes its one field of the style
// through the settings model at once, and shows what the model publishes. Main thread.
class CaptionOutputSettingsView : public QWidget
{
    Q_OBJECT

public:
    explicit CaptionOutputSettingsView(CaptionOutputSettingsModel *model, QWidget *parent = nullptr);

    QTabWidget *tabs() const { return m_tabs; }
    // At least 644 wide (the tabs 620, and the padding).
    QSize minimumSizeHint() const override;
    // Sizes the window to the shown tab's content at its present width.
    void fitToCurrentTab();
    CaptionOutputDisplayAreaView *displayAreaView() const { return m_displayArea; }

    // The font picker's entries: the empty text (the system font), then every installed family
    // sorted without regard to letter case.
    static QStringList captionFontFamilyChoices();

private:
    QWidget *makeGeneralTab();
    QWidget *makeTranslationTab();
    // Copies the style, changes one field and assigns it back (one publication, one onChange).
    void editStyle(const std::function<void(CaptionOutputStyle &)> &change);
    void showStyle();

    QPointer<CaptionOutputSettingsModel> m_model;
    QTabWidget *m_tabs;
    CaptionOutputDisplayAreaView *m_displayArea = nullptr;
    QComboBox *m_fontFamily = nullptr;
    QSlider *m_fontSize = nullptr;
    QLabel *m_fontSizeText = nullptr;
    CaptionSegmentedPicker *m_fontWeight = nullptr;
    CaptionSegmentedPicker *m_lineSpacing = nullptr;
    QCheckBox *m_breaksAtUtterance = nullptr;
    CaptionSegmentedPicker *m_interimHighlight = nullptr;
    CaptionSegmentedPicker *m_showsRuby = nullptr;
    QComboBox *m_textColor = nullptr;
    QComboBox *m_textOutline = nullptr;
    QComboBox *m_background = nullptr;
    CaptionSegmentedPicker *m_translationLayout = nullptr;
    QCheckBox *m_showsDivider = nullptr;
    QCheckBox *m_mirrored = nullptr;
};

} // namespace voxlane
