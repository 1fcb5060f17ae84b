// What the session operations need of playback: stopping it, and the remembered media positions.
// Playback replaces this file with its own; keep the calls.

#include "MainViewModel.h"

#include "model/StoredJson.h"

#include <QSettings>
#include <QVariantMap>

namespace voxlane {

namespace {
const QString kMediaPlaybackPositionsKey = QStringLiteral("voxlane.mediaPlaybackPositions.v1");
}

void MainViewModel::stopPlayback(bool, bool)
{
    // No player exists before playback is built.
}

void MainViewModel::tearDownMediaPlayback()
{
}

void MainViewModel::tearDownLiveTimelinePlayback()
{
    if (const TaskHandle task = std::exchange(m_liveTimelineConfigurationTask, {}))
        task->cancel();
}

void MainViewModel::configureLiveTimeline(const VoxlaneSession &, const QList<LiveTimelineRun> &,
                                          const QList<InputConfiguration> &)
{
    // The live timeline player is built by playback.
}

void MainViewModel::openMediaPlayer(const VoxlaneSession &)
{
}

QHash<QUuid, qint64> MainViewModel::loadMediaPlaybackPositions() const
{
    QHash<QUuid, qint64> positions;
    const QVariantMap stored = QSettings().value(kMediaPlaybackPositionsKey).toMap();
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        const QUuid id(it.key());
        bool isNumber = false;
        const qint64 milliseconds = it.value().toLongLong(&isNumber);
        if (!id.isNull() && isNumber)
            positions.insert(id, milliseconds);
    }
    return positions;
}

void MainViewModel::saveMediaPlaybackPositions()
{
    QVariantMap stored;
    for (auto it = m_rememberedMediaPlaybackPositions.begin(); it != m_rememberedMediaPlaybackPositions.end(); ++it)
        stored.insert(formatStoredUuid(it.key()), it.value());
    QSettings().setValue(kMediaPlaybackPositionsKey, stored);
}

} // namespace voxlane
