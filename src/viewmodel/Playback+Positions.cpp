// Remembered media playback positions: where each media session's player last stood, kept in
// memory at every tick and written to the settings at most once a second per session (pauses and
// stops write at once). Written on the settings writer's thread, read back from it while waiting.

#include "Playback.h"

#include "model/Clock.h"
#include "model/SettingsWriter.h"
#include "model/StoredJson.h"

#include <QVariantMap>

#include <algorithm>

namespace voxlane {

namespace {
const QString kMediaPlaybackPositionsKey = QStringLiteral("voxlane.mediaPlaybackPositions.v1");
}

void Playback::readRememberedPositions()
{
    m_rememberedPositions = loadMediaPlaybackPositions();
}

QHash<QUuid, qint64> Playback::loadMediaPlaybackPositions()
{
    QHash<QUuid, qint64> positions;
    const QVariantMap stored = SettingsWriter::shared().value(kMediaPlaybackPositionsKey).toMap();
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        const QUuid id = QUuid::fromString(it.key());
        if (id.isNull())
            continue;
        // Numbers only: a text that happens to hold digits is not a stored position.
        const int type = it.value().typeId();
        if (type == QMetaType::QString || type == QMetaType::QByteArray || !it.value().canConvert<qint64>())
            continue;
        bool isNumber = false;
        const qint64 milliseconds = it.value().toLongLong(&isNumber);
        if (!isNumber)
            continue;
        // Two keys naming one session in different letter case: the larger position stays.
        positions.insert(id, std::max(positions.value(id, 0), std::max<qint64>(milliseconds, 0)));
    }
    return positions;
}

void Playback::saveMediaPlaybackPositions()
{
    QVariantMap stored;
    for (auto it = m_rememberedPositions.begin(); it != m_rememberedPositions.end(); ++it)
        stored.insert(formatStoredUuid(it.key()), std::max<qint64>(it.value(), 0));
    SettingsWriter::shared().setValue(kMediaPlaybackPositionsKey, stored);
}

void Playback::rememberMediaPlaybackPosition(qint64 milliseconds, const std::optional<QUuid> &sessionID, bool force)
{
    if (!sessionID)
        return;
    m_rememberedPositions.insert(*sessionID, std::max<qint64>(milliseconds, 0));
    const QDateTime now = m_services.clock.now();
    const auto persisted = m_positionPersistedAt.constFind(*sessionID);
    if (!force && persisted != m_positionPersistedAt.constEnd() && persisted->msecsTo(now) < 1000)
        return;
    m_positionPersistedAt.insert(*sessionID, now);
    saveMediaPlaybackPositions();
}

void Playback::rememberCurrentMediaPlaybackPosition()
{
    if (!m_mediaPlayer)
        return;
    rememberMediaPlaybackPosition(positions().latestMediaMilliseconds(),
                                  shownSession() ? std::optional<QUuid>(shownSession()->id) : std::nullopt, true);
}

void Playback::forgetRememberedPositions(const QSet<QUuid> &sessionIDs)
{
    bool forgot = false;
    for (const QUuid &id : sessionIDs) {
        if (m_rememberedPositions.remove(id) > 0) {
            m_positionPersistedAt.remove(id);
            forgot = true;
        }
    }
    if (forgot)
        saveMediaPlaybackPositions();
}

} // namespace voxlane
