#pragma once

#include <QWidget>

namespace voxlane {

// A rounded card of the settings window: the control background, a corner radius of 14 points and
// a one-point border in the separator colour at 65 % opacity. Drawn from the palette, so it
// follows the appearance.
class SettingsCard : public QWidget
{
    Q_OBJECT

public:
    enum class Margins { all, horizontal };
    explicit SettingsCard(Margins margins, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace voxlane
