#pragma once

#include "InputChannelPresentation.h"

#include "views/toolkit/Popover.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>

namespace voxlane {

// The colour swatch of an input row: a 10 × 112 rounded bar in the channel's colour with a faint
// white outline; the whole bar is the button.
class ChannelColorSwatch : public QAbstractButton
{
    Q_OBJECT

public:
    explicit ChannelColorSwatch(QWidget *parent = nullptr);
    void setColor(const QColor &color);
    QColor color() const { return m_color; }
    QSize sizeHint() const override { return {10, 112}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_color;
};

// One entry of the colour popover: a 28-point circle in the colour, with a white check mark when it
// is the channel's colour, above the colour's name, on an accent-tinted square when selected.
// Accessible as "<name>を選択", checked when selected.
class ChannelColorChoice : public QAbstractButton
{
    Q_OBJECT

public:
    ChannelColorChoice(const ChannelColorOption &option, QWidget *parent = nullptr);
    const ChannelColorOption &option() const { return m_option; }
    void setSelected(bool selected);
    bool isSelected() const { return isChecked(); }
    // At least 48 by 48, wide enough for the longest colour name, so that every entry is as wide.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ChannelColorOption m_option;
};

// The popover of a swatch: "チャンネルの色" over the palette in four columns. Choosing a colour
// calls `onChoose` with its hexadecimal text; closing the popover in any way calls `onClose`.
class ChannelColorPopover : public Popover
{
    Q_OBJECT

public:
    explicit ChannelColorPopover(QWidget *parent = nullptr);

    // Marks the input's colour (compared without regard to case).
    void setColorHex(const QString &colorHex);
    QList<ChannelColorChoice *> choices() const { return m_choices; }
    // Shows the popover beside the swatch, on its leading side where the screen allows.
    void presentBeside(QWidget &anchor);

    std::function<void(const QString &hex)> onChoose;
    std::function<void()> onClose;

protected:
    void hideEvent(QHideEvent *event) override;

private:
    QList<ChannelColorChoice *> m_choices;
};

} // namespace voxlane
