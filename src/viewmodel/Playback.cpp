/*
 * Sets up playback with its two observable state objects and no player yet, then derives the
 * previewed file and the output options from what it holds.
 */
#include "Playback.h"

namespace voxlane {

Playback::Playback(Services services, PlaybackSession &session, QObject *parent)
    : QObject(parent),
      m_services(std::move(services)),
      m_session(session),
      m_positions(std::make_unique<PlaybackPositionState>()),
      m_activeTranscripts(std::make_unique<PlaybackActiveTranscriptState>())
{
}

Playback::~Playback() = default;

QString Playback::mediaVideoPath() const
{
    if (!m_mediaPlayer)
        return {};
    const PlaybackComposition &composition = m_mediaPlayer->composition();
    // first() needs a non-empty list, so the tracks and then the first track's pieces are checked
    // before either is read.
    if (composition.tracks.isEmpty() || composition.tracks.first().pieces.isEmpty())
        return {};
    return composition.tracks.first().pieces.first().path;
}

MediaPlayer::Options Playback::outputOptions() const
{
    MediaPlayer::Options options;
    options.outputNodeName = m_services.outputNodeName;
    return options;
}

} // namespace voxlane
