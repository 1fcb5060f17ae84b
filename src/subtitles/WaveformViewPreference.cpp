/*
 * Converts a session's waveform view choice to and from JSON and keeps it in the settings under a
 * key per session. Checking happens in two stages: parsing accepts any whole-number span, and the
 * store then compares it with the zoom spans, both before writing and after reading. Whatever
 * fails on reading is replaced by a default, so callers of the store get a usable preference
 * without handling errors. The transcript's text scale is read directly from the settings in the
 * same forgiving way.
 */
#include "WaveformViewPreference.h"

#include "SubtitleTimingViewport.h"

#include "model/SettingsWriter.h"
#include "model/StoredJson.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>

#include <algorithm>
#include <cmath>

namespace voxlane {

bool WaveformViewPreference::isValid() const
{
    return !spanMilliseconds || std::find(std::begin(kWaveformZoomSpans), std::end(kWaveformZoomSpans), *spanMilliseconds)
                                    != std::end(kWaveformZoomSpans);
}

QByteArray WaveformViewPreference::toJson() const
{
    QJsonObject object;
    if (spanMilliseconds)
        object.insert(QStringLiteral("spanMilliseconds"), *spanMilliseconds);
    object.insert(QStringLiteral("pages"), pages);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<WaveformViewPreference> WaveformViewPreference::fromJson(const QByteArray &data)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue pages = object.value(QStringLiteral("pages"));
    if (!pages.isBool())
        return std::nullopt;
    WaveformViewPreference preference;
    preference.pages = pages.toBool();
    const QJsonValue span = object.value(QStringLiteral("spanMilliseconds"));
    // A missing span and an explicit null both mean that the whole recording shows; neither is an
    // error.
    if (span.isUndefined() || span.isNull())
        return preference;
    // A span must be a whole number that fits the timeline's integers.
    const double number = span.toDouble(std::nan(""));
    // The limit lies just below 2^53, where a double still holds every whole number exactly, so
    // the conversion below neither rounds nor overflows. 5000.5 or a string rejects the whole
    // object, "pages" included.
    if (!span.isDouble() || !std::isfinite(number) || std::trunc(number) != number || std::fabs(number) > 9.0e15)
        return std::nullopt;
    preference.spanMilliseconds = qint64(number);
    return preference;
}

QString WaveformViewPreferenceStore::key(const QUuid &sessionID)
{
    return QStringLiteral("voxlane.waveformView.v1.") + formatStoredUuid(sessionID);
}

WaveformViewPreference WaveformViewPreferenceStore::load(const QUuid &sessionID, bool zoomedByDefault)
{
    const WaveformViewPreference fallback{zoomedByDefault ? std::optional<qint64>(5000) : std::nullopt, false};
    // Written off this thread; read back from the writer while it waits.
    const QVariant stored = SettingsWriter::shared().value(key(sessionID));
    if (!stored.isValid())
        return fallback;
    const auto decoded = WaveformViewPreference::fromJson(stored.toByteArray());
    // A span that parses but is not a zoom span discards the stored "pages" as well; the two are
    // not mixed with the default.
    return decoded && decoded->isValid() ? *decoded : fallback;
}

void WaveformViewPreferenceStore::save(const WaveformViewPreference &preference, const QUuid &sessionID)
{
    // An invalid preference leaves the value stored earlier untouched.
    if (preference.isValid())
        SettingsWriter::shared().setValue(key(sessionID), preference.toJson());
}

double TranscriptTextScale::current()
{
    bool ok = false;
    const double value = QSettings().value(QLatin1String(key)).toDouble(&ok);
    // Exact comparison works because 1.0, 1.25 and 1.5 have exact binary forms; a stored 1.3 reads
    // as 1.0.
    return ok && (value == 1.0 || value == 1.25 || value == 1.5) ? value : 1.0;
}

} // namespace voxlane
