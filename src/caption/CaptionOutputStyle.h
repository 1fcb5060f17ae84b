#pragma once

#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace voxlane {

// How the caption frame's size is chosen.
enum class CaptionOutputSizeMode { fixed16x9, windowSize };
enum class CaptionOutputFontWeight { regular, medium, bold };
enum class CaptionOutputLineSpacing { narrow, wide };
enum class CaptionOutputInterimHighlight { none, colored, gray };
enum class CaptionOutputTextColor { white, yellow, black };
enum class CaptionOutputBackgroundPreset { black, white, chromaGreen, chromaBlue, transparent };
enum class CaptionOutputTextOutline { none, white, black };
enum class CaptionOutputTranslationLayout { columns, rows };
enum class CaptionOutputMarginEdge { top, right, bottom, left };

// Every case of each enumeration in declaration order (the order the settings pickers offer),
// its stored raw value (the case name) and the label the settings window shows.
template <typename E>
QList<E> allCases();
template <>
QList<CaptionOutputSizeMode> allCases();
template <>
QList<CaptionOutputFontWeight> allCases();
template <>
QList<CaptionOutputLineSpacing> allCases();
template <>
QList<CaptionOutputInterimHighlight> allCases();
template <>
QList<CaptionOutputTextColor> allCases();
template <>
QList<CaptionOutputBackgroundPreset> allCases();
template <>
QList<CaptionOutputTextOutline> allCases();
template <>
QList<CaptionOutputTranslationLayout> allCases();

QString rawValue(CaptionOutputSizeMode value);
QString rawValue(CaptionOutputFontWeight value);
QString rawValue(CaptionOutputLineSpacing value);
QString rawValue(CaptionOutputInterimHighlight value);
QString rawValue(CaptionOutputTextColor value);
QString rawValue(CaptionOutputBackgroundPreset value);
QString rawValue(CaptionOutputTextOutline value);
QString rawValue(CaptionOutputTranslationLayout value);

QString label(CaptionOutputSizeMode value);
QString label(CaptionOutputFontWeight value);
QString label(CaptionOutputLineSpacing value);
QString label(CaptionOutputInterimHighlight value);
QString label(CaptionOutputTextColor value);
QString label(CaptionOutputBackgroundPreset value);
QString label(CaptionOutputTextOutline value);
QString label(CaptionOutputTranslationLayout value);

// The colours and weights the cases stand for.
QColor color(CaptionOutputBackgroundPreset value); // transparent: alpha 0
QColor color(CaptionOutputTextColor value);
QColor color(CaptionOutputTextOutline value);      // none: invalid colour
QFont::Weight systemWeight(CaptionOutputFontWeight value);
// Line height over font size: 1.24 narrow, 1.38 wide.
double lineHeightFactor(CaptionOutputLineSpacing value);

// The caption style of one session, shared by its caption window, settings window and camera
// frames. A plain value; stored per session as JSON in the settings. Margins are percent of the
// frame (top and bottom of its height, left and right of its width) and always leave at least
// 20 % of each dimension for the display area. Main thread (load and save use QSettings).
struct CaptionOutputStyle {
    CaptionOutputSizeMode outputSizeMode = CaptionOutputSizeMode::fixed16x9;
    QString fontFamily;          // empty: the system font
    double fontSize = 48;        // stored as given; drawn clamped to 24...96
    CaptionOutputFontWeight fontWeight = CaptionOutputFontWeight::regular;
    CaptionOutputLineSpacing lineSpacing = CaptionOutputLineSpacing::narrow;
    CaptionOutputInterimHighlight interimHighlight = CaptionOutputInterimHighlight::gray;
    bool showsRuby = true;
    CaptionOutputTextColor textColor = CaptionOutputTextColor::white;
    CaptionOutputBackgroundPreset background = CaptionOutputBackgroundPreset::black;
    bool breaksAtUtterance = true;
    CaptionOutputTextOutline textOutline = CaptionOutputTextOutline::none;
    double marginTop = 5;
    double marginRight = 3.75;
    double marginBottom = 5;
    double marginLeft = 3.75;
    bool marginsLinked = false;
    CaptionOutputTranslationLayout translationLayout = CaptionOutputTranslationLayout::columns;
    bool showsTranslationDivider = false;
    bool translationMirrored = false;

    bool operator==(const CaptionOutputStyle &) const = default;

    // Restores the margin invariant: left and top clamped to 0...80 first, then right and bottom
    // to 0...(80 − the opposite margin).
    void normalizeMargins();
    // Edits one margin (percent). Linked: all four take the value clamped to 0...40. Not linked:
    // the margin takes the value clamped to 0...80, its opposite gives way, then normalizeMargins().
    void setMargin(CaptionOutputMarginEdge edge, double value);
    double margin(CaptionOutputMarginEdge edge) const;

    // The font the caption text is drawn in: the family when installed (else the system font),
    // the size clamped to 24...96 (pixels; a frame has one pixel per point), the weight.
    QFont resolvedFont() const;

    // The stored JSON: all 19 keys.
    QByteArray toJson() const;
    // Lenient reading: an unusable outputSizeMode gives fixed16x9; a missing or null key its
    // default; a present key of the wrong type, or an unknown raw value, fails the whole style.
    // Margins are normalised.
    static std::optional<CaptionOutputStyle> fromJson(const QByteArray &json);

    // The session's stored style, or the default style with the legacy background setting.
    static CaptionOutputStyle load(const QUuid &sessionID);
    static void save(const CaptionOutputStyle &style, const QUuid &sessionID);

    static QString settingsKey(const QUuid &sessionID);       // "captionOutput.style.v2.<UUID>"
    static QString legacyBackgroundKey(const QUuid &sessionID); // "captionOutput.background.v1.<UUID>"
};

// The session that feeds the camera, persisted under "captionOutput.cameraSessionID.v1" (none
// removes the key). Main thread.
inline const QString cameraSessionIDSettingsKey = QStringLiteral("captionOutput.cameraSessionID.v1");
void saveCameraSessionID(const std::optional<QUuid> &sessionID);
std::optional<QUuid> savedCameraSessionID();

} // namespace voxlane
