#pragma once

// What the input channel strip shows of an input, as plain values: the colour palette, the gain
// text and the entries of the source and monitor pickers. Pure functions, main thread or any.

#include "audio/AudioApplication.h"
#include "audio/AudioDevice.h"
#include "model/InputConfiguration.h"

#include <QColor>
#include <QList>
#include <QString>

#include <optional>

namespace voxlane {

// One colour a channel can take.
struct ChannelColorOption {
    QString name;
    QString hex; // six upper-case hexadecimal digits

    bool operator==(const ChannelColorOption &) const = default;
};

// The eight channel colours in the order the colour popover shows them.
const QList<ChannelColorOption> &channelColorPalette();
// Whether the entry is the input's colour: the texts compared without regard to case.
bool isChannelColorSelected(const ChannelColorOption &option, const QString &colorHex);
// The colour of a stored colour text (the fallback blue for a text that is not six digits).
QColor channelColor(const QString &colorHex);

// The gain rounded to whole decibels, halves away from zero.
int roundedRecognitionGain(double decibels);
// "0", or "+" and the rounded gain.
QString recognitionGainText(double decibels);

// One entry of a picker: its title and the value choosing it stores (none: no source or output).
struct PickerEntry {
    QString title;
    std::optional<QString> value;

    bool operator==(const PickerEntry &) const = default;
};

// The source picker of an input: "入力なし" (device) or "アプリを選ぶ…" (application), the stored
// source shown as "<label>（見つかりません）" while no listed entry carries it, then the devices
// (the default one marked "（デフォルト）") or the applications in list order.
QList<PickerEntry> inputSourcePickerEntries(const InputConfiguration &input, const QList<AudioDevice> &inputDevices,
                                            const QList<AudioApplication> &applications);
// The monitor picker of a device input: "出力なし", the stored output as "保存済みの出力（見つかりません）"
// while it is not listed, then the output devices.
QList<PickerEntry> monitorOutputPickerEntries(const InputConfiguration &input, const QList<AudioDevice> &outputDevices);

} // namespace voxlane
