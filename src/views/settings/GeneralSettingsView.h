#pragma once

#include "model/StoredEnumerations.h"

#include <QWidget>

class QButtonGroup;
class QComboBox;

namespace voxlane {

// The general tab: the transcript's text size ("voxlane.transcriptTextScale.v1": 1.0, 1.25 or
// 1.5) and the appearance ("appearancePreference": "system", "light" or "dark"). Choosing an
// option writes the setting at once and announces it; there is no save button.
class GeneralSettingsView : public QWidget
{
    Q_OBJECT

public:
    explicit GeneralSettingsView(QWidget *parent = nullptr);

    QComboBox *textScalePicker() const { return m_textScale; }
    QButtonGroup *appearancePicker() const { return m_appearance; }

    static constexpr const char *textScaleKey = "voxlane.transcriptTextScale.v1";

signals:
    void appearancePreferenceChosen(voxlane::VoxlaneAppearancePreference preference);
    void transcriptTextScaleChosen(double scale);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void readSettings();

    QComboBox *m_textScale;
    QButtonGroup *m_appearance;
};

} // namespace voxlane
