/*
 * Turns the caption style into stored JSON, display labels, colours and a font, and back from JSON
 * into a style. Enumerations are stored by name: rawValue writes the name, and reading searches
 * allCases for the case whose name matches. Loading tries the session's JSON first and falls back
 * to a default style with the older background setting. Margin edits and loaded styles pass
 * through the same limits, so that opposite margins together take at most 80 percent. The session
 * chosen for the camera is kept under a settings key of its own.
 */
#include "CaptionOutputStyle.h"

#include "model/StoredJson.h"

#include <QFontDatabase>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include <algorithm>
#include <cmath>

namespace voxlane {

namespace {

// The font Japanese text falls back to (fonts-noto-cjk).
const QString japaneseFontFamily = QStringLiteral("Noto Sans CJK JP");

// Finds the case by comparing the text with rawValue of each entry in allCases, so the two
// directions cannot drift apart. The match is exact and case-sensitive: "gray" is found, "Gray"
// gives nullopt.
template <typename E>
std::optional<E> caseForRawValue(const QString &text)
{
    for (const E value : allCases<E>()) {
        if (rawValue(value) == text)
            return value;
    }
    return std::nullopt;
}

// Reads one optional key: absent or null keeps the default; a wrong type fails.
class StyleReader
{
public:
    // Keeps a reference to the object, which therefore has to outlive the reader; a temporary must
    // not be passed.
    explicit StyleReader(const QJsonObject &object) : m_object(object) {}
    bool failed() const { return m_failed; }

    void read(const char *key, QString &field)
    {
        const QJsonValue value = m_object.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull())
            return;
        // A wrong type leaves the field untouched and sets a flag that stays set. Later keys are
        // still read, so the caller needs to check failed() only once, after the last read.
        if (!value.isString())
            m_failed = true;
        else
            field = value.toString();
    }
    void read(const char *key, double &field)
    {
        const QJsonValue value = m_object.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull())
            return;
        // JSON numbers written without a fraction count as doubles too, so 48 is accepted while
        // "48" in quotes fails.
        if (!value.isDouble())
            m_failed = true;
        else
            field = value.toDouble();
    }
    void read(const char *key, bool &field)
    {
        const QJsonValue value = m_object.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull())
            return;
        if (!value.isBool())
            m_failed = true;
        else
            field = value.toBool();
    }
    template <typename E>
    void readCase(const char *key, E &field)
    {
        const QJsonValue value = m_object.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull())
            return;
        // A value that is not a string and a string that names no case both end up as nullopt, and
        // so fail in the same way.
        const auto parsed = value.isString() ? caseForRawValue<E>(value.toString()) : std::nullopt;
        if (!parsed)
            m_failed = true;
        else
            field = *parsed;
    }

private:
    const QJsonObject &m_object;
    bool m_failed = false;
};

} // namespace

// These lists are kept by hand. A new enumerator must be added here as well as to rawValue: if it
// is missing, a style using it can be saved, but caseForRawValue will not find its name on
// reading.
template <>
QList<CaptionOutputSizeMode> allCases()
{
    return {CaptionOutputSizeMode::fixed16x9, CaptionOutputSizeMode::windowSize};
}
template <>
QList<CaptionOutputFontWeight> allCases()
{
    return {CaptionOutputFontWeight::regular, CaptionOutputFontWeight::medium, CaptionOutputFontWeight::bold};
}
template <>
QList<CaptionOutputLineSpacing> allCases()
{
    return {CaptionOutputLineSpacing::narrow, CaptionOutputLineSpacing::wide};
}
template <>
QList<CaptionOutputInterimHighlight> allCases()
{
    return {CaptionOutputInterimHighlight::none, CaptionOutputInterimHighlight::colored,
            CaptionOutputInterimHighlight::gray};
}
template <>
QList<CaptionOutputTextColor> allCases()
{
    return {CaptionOutputTextColor::white, CaptionOutputTextColor::yellow, CaptionOutputTextColor::black};
}
template <>
QList<CaptionOutputBackgroundPreset> allCases()
{
    return {CaptionOutputBackgroundPreset::black, CaptionOutputBackgroundPreset::white,
            CaptionOutputBackgroundPreset::chromaGreen, CaptionOutputBackgroundPreset::chromaBlue,
            CaptionOutputBackgroundPreset::transparent};
}
template <>
QList<CaptionOutputTextOutline> allCases()
{
    return {CaptionOutputTextOutline::none, CaptionOutputTextOutline::white, CaptionOutputTextOutline::black};
}
template <>
QList<CaptionOutputTranslationLayout> allCases()
{
    return {CaptionOutputTranslationLayout::columns, CaptionOutputTranslationLayout::rows};
}

// The returned names are the stored format. Renaming one makes styles saved with the old name
// unreadable, except for this size mode, which falls back to fixed16x9. The order of the
// enumerators, in contrast, does not affect stored styles.
QString rawValue(CaptionOutputSizeMode value)
{
    return value == CaptionOutputSizeMode::fixed16x9 ? QStringLiteral("fixed16x9") : QStringLiteral("windowSize");
}
QString rawValue(CaptionOutputFontWeight value)
{
    // No default branch, so a compiler can warn when an enumerator is added without a name. The
    // return after the switch is reached only by a value outside the enumeration.
    switch (value) {
    case CaptionOutputFontWeight::regular: return QStringLiteral("regular");
    case CaptionOutputFontWeight::medium: return QStringLiteral("medium");
    case CaptionOutputFontWeight::bold: return QStringLiteral("bold");
    }
    return {};
}
QString rawValue(CaptionOutputLineSpacing value)
{
    return value == CaptionOutputLineSpacing::narrow ? QStringLiteral("narrow") : QStringLiteral("wide");
}
QString rawValue(CaptionOutputInterimHighlight value)
{
    switch (value) {
    case CaptionOutputInterimHighlight::none: return QStringLiteral("none");
    case CaptionOutputInterimHighlight::colored: return QStringLiteral("colored");
    case CaptionOutputInterimHighlight::gray: return QStringLiteral("gray");
    }
    return {};
}
QString rawValue(CaptionOutputTextColor value)
{
    switch (value) {
    case CaptionOutputTextColor::white: return QStringLiteral("white");
    case CaptionOutputTextColor::yellow: return QStringLiteral("yellow");
    case CaptionOutputTextColor::black: return QStringLiteral("black");
    }
    return {};
}
QString rawValue(CaptionOutputBackgroundPreset value)
{
    switch (value) {
    case CaptionOutputBackgroundPreset::black: return QStringLiteral("black");
    case CaptionOutputBackgroundPreset::white: return QStringLiteral("white");
    case CaptionOutputBackgroundPreset::chromaGreen: return QStringLiteral("chromaGreen");
    case CaptionOutputBackgroundPreset::chromaBlue: return QStringLiteral("chromaBlue");
    case CaptionOutputBackgroundPreset::transparent: return QStringLiteral("transparent");
    }
    return {};
}
QString rawValue(CaptionOutputTextOutline value)
{
    switch (value) {
    case CaptionOutputTextOutline::none: return QStringLiteral("none");
    case CaptionOutputTextOutline::white: return QStringLiteral("white");
    case CaptionOutputTextOutline::black: return QStringLiteral("black");
    }
    return {};
}
QString rawValue(CaptionOutputTranslationLayout value)
{
    return value == CaptionOutputTranslationLayout::columns ? QStringLiteral("columns") : QStringLiteral("rows");
}

// Labels play no part in toJson or fromJson, so their wording can change without touching stored
// styles.
QString label(CaptionOutputSizeMode value)
{
    return value == CaptionOutputSizeMode::fixed16x9 ? QStringLiteral("16:9固定") : QStringLiteral("ウィンドウサイズ");
}
QString label(CaptionOutputFontWeight value)
{
    switch (value) {
    case CaptionOutputFontWeight::regular: return QStringLiteral("標準");
    case CaptionOutputFontWeight::medium: return QStringLiteral("中太");
    case CaptionOutputFontWeight::bold: return QStringLiteral("太字");
    }
    return {};
}
QString label(CaptionOutputLineSpacing value)
{
    return value == CaptionOutputLineSpacing::narrow ? QStringLiteral("狭め") : QStringLiteral("広め");
}
QString label(CaptionOutputInterimHighlight value)
{
    switch (value) {
    case CaptionOutputInterimHighlight::none: return QStringLiteral("しない");
    case CaptionOutputInterimHighlight::colored: return QStringLiteral("色付き");
    case CaptionOutputInterimHighlight::gray: return QStringLiteral("グレー");
    }
    return {};
}
QString label(CaptionOutputTextColor value)
{
    switch (value) {
    case CaptionOutputTextColor::white: return QStringLiteral("白");
    case CaptionOutputTextColor::yellow: return QStringLiteral("黄");
    case CaptionOutputTextColor::black: return QStringLiteral("黒");
    }
    return {};
}
QString label(CaptionOutputBackgroundPreset value)
{
    switch (value) {
    case CaptionOutputBackgroundPreset::black: return QStringLiteral("黒");
    case CaptionOutputBackgroundPreset::white: return QStringLiteral("白");
    case CaptionOutputBackgroundPreset::chromaGreen: return QStringLiteral("クロマキー緑");
    case CaptionOutputBackgroundPreset::chromaBlue: return QStringLiteral("クロマキー青");
    case CaptionOutputBackgroundPreset::transparent: return QStringLiteral("透明");
    }
    return {};
}
QString label(CaptionOutputTextOutline value)
{
    switch (value) {
    case CaptionOutputTextOutline::none: return QStringLiteral("なし");
    case CaptionOutputTextOutline::white: return QStringLiteral("白");
    case CaptionOutputTextOutline::black: return QStringLiteral("黒");
    }
    return {};
}
QString label(CaptionOutputTranslationLayout value)
{
    return value == CaptionOutputTranslationLayout::columns ? QStringLiteral("2列（原文左・翻訳右）")
                                                            : QStringLiteral("2段（原文上・翻訳下）");
}

QColor color(CaptionOutputBackgroundPreset value)
{
    switch (value) {
    case CaptionOutputBackgroundPreset::black: return QColor(0, 0, 0);
    case CaptionOutputBackgroundPreset::white: return QColor(255, 255, 255);
    case CaptionOutputBackgroundPreset::chromaGreen: return QColor(0, 255, 0);
    case CaptionOutputBackgroundPreset::chromaBlue: return QColor(0, 0, 255);
    // A valid colour with alpha 0, unlike the invalid colour that stands for a missing outline.
    case CaptionOutputBackgroundPreset::transparent: return QColor(0, 0, 0, 0);
    }
    return {};
}
QColor color(CaptionOutputTextColor value)
{
    switch (value) {
    case CaptionOutputTextColor::white: return QColor(255, 255, 255);
    case CaptionOutputTextColor::yellow: return QColor(255, 255, 0);
    case CaptionOutputTextColor::black: return QColor(0, 0, 0);
    }
    return {};
}
QColor color(CaptionOutputTextOutline value)
{
    switch (value) {
    // A default-constructed QColor is invalid, so isValid() can tell "no outline" from a black
    // one; comparing the RGB parts could not.
    case CaptionOutputTextOutline::none: return QColor();
    case CaptionOutputTextOutline::white: return QColor(255, 255, 255);
    case CaptionOutputTextOutline::black: return QColor(0, 0, 0);
    }
    return {};
}
QFont::Weight systemWeight(CaptionOutputFontWeight value)
{
    switch (value) {
    case CaptionOutputFontWeight::regular: return QFont::Normal;
    case CaptionOutputFontWeight::medium: return QFont::Medium;
    case CaptionOutputFontWeight::bold: return QFont::Bold;
    }
    return QFont::Normal;
}
double lineHeightFactor(CaptionOutputLineSpacing value)
{
    // At a font size of 48 this gives line heights of 59.52 and 66.24.
    return value == CaptionOutputLineSpacing::narrow ? 1.24 : 1.38;
}

void CaptionOutputStyle::normalizeMargins()
{
    // Left and top come first because the limits of right and bottom are computed from them. With
    // left already in 0...80, 80 minus left cannot be negative. Example: left 70 and right 30
    // become left 70 and right 10, so the left and top edges win a conflict.
    marginLeft = std::clamp(marginLeft, 0.0, 80.0);
    marginTop = std::clamp(marginTop, 0.0, 80.0);
    marginRight = std::min(std::max(marginRight, 0.0), 80.0 - marginLeft);
    marginBottom = std::min(std::max(marginBottom, 0.0), 80.0 - marginTop);
}

double CaptionOutputStyle::margin(CaptionOutputMarginEdge edge) const
{
    switch (edge) {
    case CaptionOutputMarginEdge::top: return marginTop;
    case CaptionOutputMarginEdge::right: return marginRight;
    case CaptionOutputMarginEdge::bottom: return marginBottom;
    case CaptionOutputMarginEdge::left: return marginLeft;
    }
    return 0;
}

void CaptionOutputStyle::setMargin(CaptionOutputMarginEdge edge, double value)
{
    // Linked edges are equal, so 40 each is the most that keeps an opposite pair within 80.
    const double limit = marginsLinked ? 40.0 : 80.0;
    value = std::min(std::max(value, 0.0), limit);
    // NaN survives the clamp above: its comparisons are false, and std::max and std::min then
    // return their first argument, which is the value. It is still visible here and becomes 0.
    if (std::isnan(value))
        value = 0; // a value that is no number edits nothing into the style
    // No normalizing is needed on this path, since two equal margins of at most 40 already add up
    // to no more than 80.
    if (marginsLinked) {
        marginTop = marginRight = marginBottom = marginLeft = value;
        return;
    }
    // Returns a reference to the member, so that the edited margin and its opposite can both be
    // changed through it. Left is handled after the switch, which gives every path a member to
    // return.
    auto field = [this](CaptionOutputMarginEdge e) -> double & {
        switch (e) {
        case CaptionOutputMarginEdge::top: return marginTop;
        case CaptionOutputMarginEdge::right: return marginRight;
        case CaptionOutputMarginEdge::bottom: return marginBottom;
        case CaptionOutputMarginEdge::left: break;
        }
        return marginLeft;
    };
    auto opposite = [](CaptionOutputMarginEdge e) {
        switch (e) {
        case CaptionOutputMarginEdge::top: return CaptionOutputMarginEdge::bottom;
        case CaptionOutputMarginEdge::right: return CaptionOutputMarginEdge::left;
        case CaptionOutputMarginEdge::bottom: return CaptionOutputMarginEdge::top;
        case CaptionOutputMarginEdge::left: break;
        }
        return CaptionOutputMarginEdge::right;
    };
    field(edge) = value;
    double &other = field(opposite(edge));
    // The opposite margin has to shrink before normalizeMargins runs, because that function
    // favours left and top. Example: left is 50 and right is set to 60. Left drops to 20 here and
    // right stays 60. Without this line, left would stay 50 and the new right value would be cut
    // to 30.
    other = std::min(other, 80.0 - value);
    normalizeMargins();
}

QFont CaptionOutputStyle::resolvedFont() const
{
    // NaN is replaced before the clamp, which would let it through to the rounding below. Other
    // sizes go to the nearest limit: 12 becomes 24 and 200 becomes 96. The stored fontSize is not
    // changed.
    const double size = std::clamp(std::isnan(fontSize) ? 48.0 : fontSize, 24.0, 96.0);
    QString family;
    // Checking for the family first makes the fallback the system's general font, instead of
    // leaving the substitute for an unknown name to Qt's font matching.
    if (!fontFamily.isEmpty() && QFontDatabase::hasFamily(fontFamily))
        family = fontFamily;
    else
        family = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    QFont font;
    // The order matters: Qt takes glyphs from the first family and turns to the second for
    // characters the first lacks, so Latin text keeps the chosen font.
    font.setFamilies({family, japaneseFontFamily});
    // setPixelSize takes whole pixels, so a fractional size is rounded to the nearest: 30.4 gives
    // 30 and 30.5 gives 31. Pixel sizes do not depend on the screen's DPI, as point sizes would.
    font.setPixelSize(std::max(1, int(std::lround(size))));
    font.setWeight(systemWeight(fontWeight));
    return font;
}

QByteArray CaptionOutputStyle::toJson() const
{
    // These key names must match the ones fromJson reads. A key that differs is not reported
    // there; the field just keeps its default.
    QJsonObject object{
        {QStringLiteral("outputSizeMode"), rawValue(outputSizeMode)},
        {QStringLiteral("fontFamily"), fontFamily},
        {QStringLiteral("fontSize"), fontSize},
        {QStringLiteral("fontWeight"), rawValue(fontWeight)},
        {QStringLiteral("lineSpacing"), rawValue(lineSpacing)},
        {QStringLiteral("interimHighlight"), rawValue(interimHighlight)},
        {QStringLiteral("showsRuby"), showsRuby},
        {QStringLiteral("textColor"), rawValue(textColor)},
        {QStringLiteral("background"), rawValue(background)},
        {QStringLiteral("breaksAtUtterance"), breaksAtUtterance},
        {QStringLiteral("textOutline"), rawValue(textOutline)},
        {QStringLiteral("marginTop"), marginTop},
        {QStringLiteral("marginRight"), marginRight},
        {QStringLiteral("marginBottom"), marginBottom},
        {QStringLiteral("marginLeft"), marginLeft},
        {QStringLiteral("marginsLinked"), marginsLinked},
        {QStringLiteral("translationLayout"), rawValue(translationLayout)},
        {QStringLiteral("showsTranslationDivider"), showsTranslationDivider},
        {QStringLiteral("translationMirrored"), translationMirrored},
    };
    const StoredJsonResult written = writeStoredJson(object, StoredJsonStyle::Compact);
    // An empty array signals that writing failed; save() relies on this to skip the store.
    return written.ok() ? written.value() : QByteArray();
}

std::optional<CaptionOutputStyle> CaptionOutputStyle::fromJson(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // Valid JSON whose top level is an array is rejected as well.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    // Starts from the member defaults, which is how a key missing from older JSON gets its value.
    CaptionOutputStyle style;
    // outputSizeMode alone falls back on any failure.
    const QJsonValue mode = object.value(QLatin1String("outputSizeMode"));
    // Read outside the StyleReader, because an unknown mode there would set the failure flag and
    // discard the other settings too. A missing mode or one that is not a string leaves the
    // default in place.
    if (mode.isString())
        style.outputSizeMode = caseForRawValue<CaptionOutputSizeMode>(mode.toString()).value_or(CaptionOutputSizeMode::fixed16x9);
    StyleReader reader(object);
    reader.read("fontFamily", style.fontFamily);
    reader.read("fontSize", style.fontSize);
    reader.readCase("fontWeight", style.fontWeight);
    reader.readCase("lineSpacing", style.lineSpacing);
    reader.readCase("interimHighlight", style.interimHighlight);
    reader.read("showsRuby", style.showsRuby);
    reader.readCase("textColor", style.textColor);
    reader.readCase("background", style.background);
    reader.read("breaksAtUtterance", style.breaksAtUtterance);
    reader.readCase("textOutline", style.textOutline);
    reader.read("marginTop", style.marginTop);
    reader.read("marginRight", style.marginRight);
    reader.read("marginBottom", style.marginBottom);
    reader.read("marginLeft", style.marginLeft);
    reader.read("marginsLinked", style.marginsLinked);
    reader.readCase("translationLayout", style.translationLayout);
    reader.read("showsTranslationDivider", style.showsTranslationDivider);
    reader.read("translationMirrored", style.translationMirrored);
    // One bad key discards everything read so far, so the caller gets either a complete style or
    // none, not a mixture.
    if (reader.failed())
        return std::nullopt;
    // Has to wait until all four margins are read, because the limit of right and bottom depends
    // on the opposite margin. The font size is not limited here; resolvedFont does that when
    // drawing.
    style.normalizeMargins();
    return style;
}

// The prefix differs from that of the background key, so both entries can exist for one session;
// load() looks at this one first.
QString CaptionOutputStyle::settingsKey(const QUuid &sessionID)
{
    return QStringLiteral("captionOutput.style.v2.") + formatStoredUuid(sessionID);
}

QString CaptionOutputStyle::legacyBackgroundKey(const QUuid &sessionID)
{
    return QStringLiteral("captionOutput.background.v1.") + formatStoredUuid(sessionID);
}

CaptionOutputStyle CaptionOutputStyle::load(const QUuid &sessionID)
{
    // The default constructor finds the store through the application's organization and
    // application names, so these must be set before any load or save.
    QSettings settings;
    const QVariant stored = settings.value(settingsKey(sessionID));
    // save() writes a QByteArray, so a value of another type is treated like a missing one.
    if (stored.typeId() == QMetaType::QByteArray) {
        // JSON that cannot be read falls through to the defaults and the legacy background below,
        // just as when nothing is stored.
        if (auto style = fromJson(stored.toByteArray()))
            return *style;
    }
    CaptionOutputStyle style;
    const QVariant legacy = settings.value(legacyBackgroundKey(sessionID));
    // A missing key gives an invalid QVariant, which fails this test and keeps the default
    // background. An unknown preset name gives black. Nothing is written back here, so the legacy
    // entry keeps being used until a style is saved for the session.
    if (legacy.typeId() == QMetaType::QString)
        style.background = caseForRawValue<CaptionOutputBackgroundPreset>(legacy.toString())
                               .value_or(CaptionOutputBackgroundPreset::black);
    return style;
}

void CaptionOutputStyle::save(const CaptionOutputStyle &style, const QUuid &sessionID)
{
    const QByteArray json = style.toJson();
    if (json.isEmpty())
        return; // a value that cannot be coded (not a number) leaves the stored style as it was
    // The legacy background entry stays in the settings, but load() no longer reaches it once this
    // value reads back successfully.
    QSettings().setValue(settingsKey(sessionID), json);
}

void saveCameraSessionID(const std::optional<QUuid> &sessionID)
{
    QSettings settings;
    // No session is stored as an absent key and not as an empty text, which savedCameraSessionID()
    // then reads as nullopt through its type check.
    if (sessionID)
        settings.setValue(cameraSessionIDSettingsKey, formatStoredUuid(*sessionID));
    else
        settings.remove(cameraSessionIDSettingsKey);
}

std::optional<QUuid> savedCameraSessionID()
{
    const QVariant stored = QSettings().value(cameraSessionIDSettingsKey);
    // Covers the removed key as well as a value of another type; only text goes on to be parsed as
    // a UUID.
    if (stored.typeId() != QMetaType::QString)
        return std::nullopt;
    return parseStoredUuid(stored.toString());
}

} // namespace voxlane
