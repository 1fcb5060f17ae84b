/*
 * Keeps a session's last waveform strips in the settings as one compact JSON object per session.
 * Saving checks the strips and hands the text to the shared settings writer; loading asks that
 * same writer, so it sees a value still waiting to be written. Both directions are all or nothing:
 * one bad entry rejects the whole map.
 */
#include "LiveWaveformHistoryStore.h"
#include "model/SettingsWriter.h"

#include "model/StoredJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace voxlane {

QString LiveWaveformHistoryStore::key(const QUuid &sessionID)
{
    return QStringLiteral("voxlane.liveWaveform.v1.") + formatStoredUuid(sessionID);
}

bool LiveWaveformHistoryStore::isValidStrip(const QList<double> &samples)
{
    if (samples.size() > maximumSampleCount)
        return false;
    // NaN needs the finite check, since it is neither below 0 nor above 1 and would pass the range
    // test alone.
    for (double value : samples) {
        if (!std::isfinite(value) || value < 0 || value > 1)
            return false;
    }
    return true;
}

void LiveWaveformHistoryStore::save(const QHash<QUuid, QList<double>> &waveforms, const QUuid &sessionID)
{
    QJsonObject object;
    for (auto it = waveforms.begin(); it != waveforms.end(); ++it) {
        // Nothing has been handed to the writer yet, so an invalid strip leaves the previously
        // stored map as it was.
        if (!isValidStrip(it.value()))
            return;
        QJsonArray values;
        for (double value : it.value())
            values.append(value);
        object.insert(formatStoredUuid(it.key()), values);
    }
    // Written off this thread (a settings write rewrites the whole file and syncs it); a load
    // meanwhile reads it back from the writer.
    SettingsWriter::shared().setValue(key(sessionID), QJsonDocument(object).toJson(QJsonDocument::Compact));
}

std::optional<QHash<QUuid, QList<double>>> LiveWaveformHistoryStore::load(const QUuid &sessionID) const
{
    // A strip still waiting to be written (or its removal) is read back from the writer.
    const QVariant stored = SettingsWriter::shared().value(key(sessionID));
    // A missing key gives none, whereas a stored empty object gives an empty map.
    if (!stored.isValid())
        return std::nullopt;
    const QByteArray bytes = stored.toByteArray();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    QHash<QUuid, QList<double>> result;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // Text that is no UUID parses to the null UUID, so this one test also catches malformed
        // keys.
        const QUuid inputID(it.key());
        if (inputID.isNull() || !it.value().isArray())
            return std::nullopt;
        QList<double> values;
        for (const QJsonValue &value : it.value().toArray()) {
            if (!value.isDouble())
                return std::nullopt;
            values.append(value.toDouble());
        }
        result.insert(inputID, values);
    }
    return result;
}

} // namespace voxlane
