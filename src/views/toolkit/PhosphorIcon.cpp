/*
 * Turns icons and weights into their raw strings and back through two tables indexed by enum
 * value; the key joins the two strings with a hyphen.
 */
#include "PhosphorIcon.h"

namespace voxlane {
namespace {

// Positions must follow the order of PhosphorIcon: appWindow is 0 and gives "app-window". Adding
// or moving a case means the same change here and, for an added one, in phosphorIconCount; a
// string too few compiles and leaves a null pointer at the end.
constexpr std::array<const char *, phosphorIconCount> kRawValues = {
    "app-window", "arrow-circle-right", "arrow-clockwise", "arrow-line-down", "arrow-square-out",
    "arrows-clockwise", "arrows-in-line-horizontal", "book-open-text", "books", "chat-text", "check",
    "check-circle", "circle", "circle-half", "clock", "credit-card", "cursor-text", "dots-three-circle",
    "envelope-simple", "file-plus", "file-text", "file-video", "gear", "gift", "hourglass", "info", "key-return",
    "keyboard", "line-vertical", "magnifying-glass", "microphone", "microphone-slash", "moon", "pause",
    "pencil-simple", "play", "plugs-connected", "plus", "puzzle-piece", "record", "seal-check",
    "speaker-high", "speaker-slash", "stop", "subtitles", "sun", "table", "text-align-left", "trash",
    "user-circle", "user-circle-plus", "video-camera-slash", "warning", "warning-circle", "waveform",
    "waveform-slash", "wifi-slash", "x", "x-circle",
};

// Same order as PhosphorIconWeight.
constexpr std::array<const char *, 3> kWeightRawValues = {"regular", "bold", "fill"};

} // namespace

QString rawValue(PhosphorIcon icon)
{
    // There is no range check, so the value must be a declared case.
    return QString::fromLatin1(kRawValues[static_cast<size_t>(icon)]);
}

QString rawValue(PhosphorIconWeight weight)
{
    return QString::fromLatin1(kWeightRawValues[static_cast<size_t>(weight)]);
}

std::optional<PhosphorIcon> phosphorIconFromRawValue(QStringView text)
{
    // The match is exact and case-sensitive: "Check" or an empty text gives nullopt.
    for (size_t i = 0; i < kRawValues.size(); ++i) {
        if (text == QLatin1StringView(kRawValues[i]))
            return static_cast<PhosphorIcon>(i);
    }
    return std::nullopt;
}

std::optional<PhosphorIconWeight> phosphorIconWeightFromRawValue(QStringView text)
{
    for (size_t i = 0; i < kWeightRawValues.size(); ++i) {
        if (text == QLatin1StringView(kWeightRawValues[i]))
            return static_cast<PhosphorIconWeight>(i);
    }
    return std::nullopt;
}

const std::array<PhosphorIcon, phosphorIconCount> &allPhosphorIcons()
{
    // Built on the first call, under the language's thread-safe static initialisation; the
    // returned reference stays valid afterwards.
    static const std::array<PhosphorIcon, phosphorIconCount> icons = [] {
        std::array<PhosphorIcon, phosphorIconCount> all{};
        // Relies on the enum running from 0 without gaps.
        for (int i = 0; i < phosphorIconCount; ++i)
            all[size_t(i)] = static_cast<PhosphorIcon>(i);
        return all;
    }();
    return icons;
}

QString phosphorIconKey(PhosphorIcon icon, PhosphorIconWeight weight)
{
    return rawValue(icon) + QLatin1Char('-') + rawValue(weight);
}

} // namespace voxlane
