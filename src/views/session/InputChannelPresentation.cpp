/*
 * Turns stored input settings into what the strip displays: colours, gain text and picker entries.
 * The functions keep no state and depend on their arguments alone. Both entry lists have the same
 * shape: the choice of nothing, then a stored choice that is currently absent, then what is
 * available, so the picker can find an entry for the stored value.
 */
#include "InputChannelPresentation.h"

#include "model/ColorHex.h"

#include <cmath>

namespace voxlane {

namespace {

const QString kDefaultMark = QStringLiteral("（デフォルト）");

QString deviceTitle(const AudioDevice &device)
{
    return device.isSystemDefault ? device.name + kDefaultMark : device.name;
}

} // namespace

const QList<ChannelColorOption> &channelColorPalette()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid; the language makes that first construction thread-safe.
    static const QList<ChannelColorOption> palette = {
        {QStringLiteral("紫"), QStringLiteral("8B5CF6")},       {QStringLiteral("緑"), QStringLiteral("10B981")},
        {QStringLiteral("青"), QStringLiteral("3B82F6")},       {QStringLiteral("水色"), QStringLiteral("06B6D4")},
        {QStringLiteral("黄"), QStringLiteral("EAB308")},       {QStringLiteral("オレンジ"), QStringLiteral("F97316")},
        {QStringLiteral("赤"), QStringLiteral("EF4444")},       {QStringLiteral("ピンク"), QStringLiteral("EC4899")},
    };
    return palette;
}

bool isChannelColorSelected(const ChannelColorOption &option, const QString &colorHex)
{
    return option.hex.compare(colorHex, Qt::CaseInsensitive) == 0;
}

QColor channelColor(const QString &colorHex)
{
    const RgbColor colour = colorFromHex(colorHex);
    return QColor::fromRgbF(float(colour.red), float(colour.green), float(colour.blue), float(colour.opacity));
}

int roundedRecognitionGain(double decibels)
{
    return int(std::round(decibels)); // halves away from zero
}

QString recognitionGainText(double decibels)
{
    // Rounding comes before the test for zero, so 0.4 gives "0" and not "+0", while 2.5 gives
    // "+3". The gain is expected to be zero or more.
    const int rounded = roundedRecognitionGain(decibels);
    return rounded == 0 ? QStringLiteral("0") : QStringLiteral("+") + QString::number(rounded);
}

QList<PickerEntry> inputSourcePickerEntries(const InputConfiguration &input, const QList<AudioDevice> &inputDevices,
                                            const QList<AudioApplication> &applications)
{
    const bool isDevice = input.kind == InputKind::device;
    QList<PickerEntry> listed;
    if (isDevice) {
        for (const AudioDevice &device : inputDevices)
            listed.append({deviceTitle(device), device.uid});
    } else {
        for (const AudioApplication &application : applications)
            listed.append({application.name, application.bundleID});
    }
    QList<PickerEntry> entries{{isDevice ? QStringLiteral("入力なし") : QStringLiteral("アプリを選ぶ…"), std::nullopt}};
    // Listed entries all carry a value, so an input without a source matches none of them; the
    // test below then adds nothing for it.
    const bool isListed = std::any_of(listed.cbegin(), listed.cend(),
                                      [&](const PickerEntry &entry) { return entry.value == input.sourceID; });
    // Keeps the stored choice visible while its device or application is away. With "a" stored and
    // only "b" listed, the entries are the empty choice, the missing "a" and "b".
    if (input.sourceID && !isListed)
        entries.append({input.label + QStringLiteral("（見つかりません）"), input.sourceID});
    return entries + listed;
}

QList<PickerEntry> monitorOutputPickerEntries(const InputConfiguration &input, const QList<AudioDevice> &outputDevices)
{
    QList<PickerEntry> entries{{QStringLiteral("出力なし"), std::nullopt}};
    // Compared by uid, since a name may change or occur twice.
    const bool isListed = std::any_of(outputDevices.cbegin(), outputDevices.cend(),
                                      [&](const AudioDevice &device) { return device.uid == input.outputDeviceUID; });
    if (input.outputDeviceUID && !isListed)
        entries.append({QStringLiteral("保存済みの出力（見つかりません）"), input.outputDeviceUID});
    for (const AudioDevice &device : outputDevices)
        entries.append({deviceTitle(device), device.uid});
    return entries;
}

} // namespace voxlane
