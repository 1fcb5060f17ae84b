// Remembered media playback positions: where each media session's player last stood, kept in
// memory at every tick and written to the settings at most once a second per session (pauses and
// stops write at once).

#include "MainViewModel.h"

#include "model/StoredJson.h"

#include <QSettings>
#include <QVariantMap>

#include <algorithm>

namespace voxlane {

namespace {
const QString kMediaPlaybackPositionsKey = QStringLiteral("voxlane.mediaPlaybackPositions.v1");
}

QHash<QUuid, qint64> MainViewModel::loadMediaPlaybackPositions() const
{
    QHash<QUuid, qint64> positions;
    const QVariantMap stored = QSettings().value(kMediaPlaybackPositionsKey).toMap();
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

void MainViewModel::saveMediaPlaybackPositions()
{
    QVariantMap stored;
    for (auto it = m_playback->m_rememberedPositions.begin(); it != m_playback->m_rememberedPositions.end(); ++it)
        stored.insert(formatStoredUuid(it.key()), std::max<qint64>(it.value(), 0));
    QSettings().setValue(kMediaPlaybackPositionsKey, stored);
}

void MainViewModel::rememberMediaPlaybackPosition(qint64 milliseconds, const std::optional<QUuid> &sessionID, bool force)
{
    if (!sessionID)
        return;
    m_playback->m_rememberedPositions.insert(*sessionID, std::max<qint64>(milliseconds, 0));
    const QDateTime now = m_services.clock->now();
    const auto persisted = m_playback->m_positionPersistedAt.constFind(*sessionID);
    if (!force && persisted != m_playback->m_positionPersistedAt.constEnd() && persisted->msecsTo(now) < 1000)
        return;
    m_playback->m_positionPersistedAt.insert(*sessionID, now);
    saveMediaPlaybackPositions();
}

void MainViewModel::rememberCurrentMediaPlaybackPosition()
{
    if (!m_playback->m_mediaPlayer)
        return;
    rememberMediaPlaybackPosition(m_playback->positions().latestMediaMilliseconds(),
                                  m_activeSession ? std::optional<QUuid>(m_activeSession->id) : std::nullopt, true);
}

} // namespace voxlane
