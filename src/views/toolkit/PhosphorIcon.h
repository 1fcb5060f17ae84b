#pragma once

#include <QHashFunctions>
#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace voxlane {

// The icons the windows, menus, tables and the tray draw: a fixed set of the open Phosphor icon
// set (MIT License). The raw value of a case is the icon's file-name stem. Plain values; any thread.
enum class PhosphorIcon {
    appWindow, arrowCircleRight, arrowClockwise, arrowLineDown, arrowSquareOut, arrowsClockwise,
    arrowsInLineHorizontal, bookOpenText, books, chatText, check, checkCircle, circle, circleHalf,
    clock, creditCard, cursorText, dotsThreeCircle, envelopeSimple, filePlus, fileText, fileVideo,
    gear, gift, hourglass, info, keyReturn, keyboard, lineVertical, magnifyingGlass, microphone,
    microphoneSlash, moon, pause, pencilSimple, play, plugsConnected, plus, puzzlePiece, record,
    sealCheck, speakerHigh, speakerSlash, stop, subtitles, sun, table, textAlignLeft, trash,
    userCircle, userCirclePlus, videoCameraSlash, warning, warningCircle, waveform, waveformSlash,
    wifiSlash, x, xCircle,
};

inline constexpr int phosphorIconCount = 59;

enum class PhosphorIconWeight { regular, bold, fill };

// An icon in a weight, for code that picks its icon at run time.
struct PhosphorIconDescriptor {
    PhosphorIcon icon = PhosphorIcon::circle;
    PhosphorIconWeight weight = PhosphorIconWeight::regular;
    bool operator==(const PhosphorIconDescriptor &) const = default;
};

QString rawValue(PhosphorIcon icon);
QString rawValue(PhosphorIconWeight weight);
std::optional<PhosphorIcon> phosphorIconFromRawValue(QStringView text);
std::optional<PhosphorIconWeight> phosphorIconWeightFromRawValue(QStringView text);
// Every icon, in declaration order.
const std::array<PhosphorIcon, phosphorIconCount> &allPhosphorIcons();

// The cache key and file stem of an icon in a weight: "microphone-bold", "microphone-regular".
QString phosphorIconKey(PhosphorIcon icon, PhosphorIconWeight weight);

inline size_t qHash(PhosphorIconDescriptor descriptor, size_t seed = 0) noexcept
{
    return qHashMulti(seed, static_cast<int>(descriptor.icon), static_cast<int>(descriptor.weight));
}

} // namespace voxlane
