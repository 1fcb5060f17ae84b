/*
 * Plays a span of one recording by one of two routes, chosen by codec. create() checks that the
 * file can be opened and learns its duration. play() first calls stop(), then either seeks the
 * file player that create() made, or decodes the span into a temporary WAV and starts a fresh file
 * player on it. m_temporaryPlaybackPath ties the calls together: play() sets it once playback has
 * started, and stop() deletes the file it names.
 */
#include "AudioSegmentPlayer.h"

#include "audio/ImaAdpcmWav.h"
#include "audio/LinearPcmWavWriter.h"
#include "model/AudioRecording.h"
#include "platform/AudioFilePlayer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <mutex>

#include <unistd.h>

namespace voxlane {

namespace {

constexpr QFileDevice::Permissions kOwnerOnlyFolder = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions kOwnerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Makes the folder private to the user; refuses a folder that is a link or not ours.
AudioStatus preparePrivateFolder(const QString &folder)
{
    // The link test stands on its own because exists() follows links and is false for a dangling
    // one.
    const QFileInfo info(folder);
    if (info.isSymLink() || (info.exists() && !info.isDir()))
        return AudioRecordingError::fileSystem(folder + QStringLiteral(": not a private folder"));
    if (!QDir().mkpath(folder))
        return AudioRecordingError::fileSystem(folder + QStringLiteral(": cannot be created"));
    // A fresh QFileInfo is needed, since `info` may hold what was true before mkpath. The owner is
    // compared first, so the mode of another user's folder is left alone.
    if (QFileInfo(folder).ownerId() != ::getuid() || !QFile::setPermissions(folder, kOwnerOnlyFolder))
        return AudioRecordingError::fileSystem(folder + QStringLiteral(": not a private folder"));
    return {};
}

// Empties the folder the first time this process uses it. Later calls must not, because the folder
// may by then hold the WAV of a slice that is playing; play() therefore calls this before it
// creates its own file.
void removeStaleFilesOnce(const QString &folder)
{
    static std::mutex mutex;
    static QStringList cleaned; // guarded by mutex
    // Held through the deletion, so a second caller with the same folder cannot go on to create a
    // file that is then swept away.
    std::lock_guard lock(mutex);
    if (cleaned.contains(folder))
        return;
    cleaned.append(folder);
    QDir dir(folder);
    // QDir::Files alone would leave out hidden entries and special ones such as broken links.
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
        dir.remove(name);
}

// The samples [start, end) of a span given in seconds, as IMAADPCMWaveReader::readSamples counts
// them: non-finite times are the ends of the recording, the start rounds down and the end up (a
// millionth of a sample is taken as rounding), an end not after the start takes one sample.
struct SampleSpan
{
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

// At 16000 samples a second, 0.5 s to 0.50001 s gives 8000 and 8000.16, so the span is [8000,
// 8001). NaN fails the `> 0` test and counts as 0, and the infinities become 0 or `total`.
SampleSpan sampleSpan(double startSeconds, double endSeconds, std::uint32_t total)
{
    constexpr double kSampleTolerance = 1e-6;
    const double rate = ImaAdpcm::kSampleRate;
    const double startFrames = std::isfinite(startSeconds) ? std::trunc(startSeconds * rate + kSampleTolerance)
                                                           : (startSeconds > 0 ? double(total) : 0);
    const double endFrames = std::isfinite(endSeconds) ? std::ceil(endSeconds * rate - kSampleTolerance)
                                                       : (endSeconds > 0 ? double(total) : 0);
    SampleSpan span;
    span.start = std::uint64_t(std::clamp(startFrames, 0.0, double(total)));
    // Also catches an empty recording (total 0). The result {0, 0} is what play() refuses as an
    // empty span.
    if (span.start >= total)
        return {};
    // start is below total here, so start + 1 still fits and the span holds at least one sample.
    // Clamping before the cast keeps negative or huge values out of the unsigned conversion.
    span.end = std::uint64_t(std::clamp(std::max(endFrames, double(span.start + 1)), 0.0, double(total)));
    return span;
}

// The most audio bytes a WAV file can state.
constexpr std::uint64_t kLargestWavDataBytes = 0xFFFFFFFFu - 44;

} // namespace

QString AudioSegmentPlayer::defaultTemporaryFolder()
{
    // The runtime location can be empty, for example when the session sets no runtime directory;
    // the cache folder then serves.
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        runtime = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    return QDir(runtime).filePath(QStringLiteral("VoxlanePlayback"));
}

AudioSegmentPlayer::~AudioSegmentPlayer()
{
    stop();
}

AudioResult<std::unique_ptr<AudioSegmentPlayer>> AudioSegmentPlayer::create(const QString &path, const QString &codec,
                                                                            const Options &options)
{
    // Plain new, because the constructor is private and make_unique cannot reach it.
    std::unique_ptr<AudioSegmentPlayer> player(new AudioSegmentPlayer);
    player->m_path = path;
    player->m_codec = codec;
    player->m_options = options;
    if (player->m_options.temporaryFolder.isEmpty())
        player->m_options.temporaryFolder = defaultTemporaryFolder();
    if (codec == imaAdpcmCodec) {
        // This reader serves to validate the file and read its duration; play() opens its own for
        // each slice.
        auto reader = IMAADPCMWaveReader::open(path);
        if (!reader)
            return reader.error();
        player->m_duration = reader->durationSeconds();
    } else {
        auto opened = AudioFilePlayer::open(path, options.outputNodeName);
        if (!opened)
            return AudioRecordingError::fileSystem(opened.error());
        player->m_compressedPlayer = std::move(opened).value();
        player->m_duration = player->m_compressedPlayer->duration();
    }
    return player;
}

AudioStatus AudioSegmentPlayer::play(double startSeconds, double endSeconds)
{
    // Stopping first means that an error further down leaves nothing playing, and that the
    // previous slice's WAV is gone before a new one is made.
    stop();
    if (m_codec == imaAdpcmCodec || !m_compressedPlayer) {
        auto reader = IMAADPCMWaveReader::open(m_path);
        if (!reader)
            return reader.error();
        // The span in whole samples, as the reader counts them; read and written a minute at a
        // time, so that a long span is never held whole. One the WAV cannot hold is refused.
        const SampleSpan span = sampleSpan(startSeconds, endSeconds, reader->totalSampleCount());
        // Two bytes per sample, multiplied in 64 bits so the product cannot wrap. At 16000 samples
        // a second the limit is a little over 37 hours.
        if (span.end <= span.start || (span.end - span.start) * 2 > kLargestWavDataBytes)
            return AudioRecordingError::invalidRecording();

        const QString &folder = m_options.temporaryFolder;
        if (AudioStatus status = preparePrivateFolder(folder); !status.ok())
            return status;
        removeStaleFilesOnce(folder);
        // A random name keeps the slices of several players in the same folder apart.
        const QString path = QDir(folder).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".wav"));
        auto writer = LinearPcmWavWriter::create(path, AudioFormat{SampleFormat::Int16, 16000, 1, true});
        if (!writer)
            return writer.error();
        // Done before the first samples are written, so the audio is not readable by others while
        // the file grows.
        QFile::setPermissions(path, kOwnerOnlyFile);
        constexpr std::uint64_t kPieceSamples = std::uint64_t(ImaAdpcm::kSampleRate) * 60;
        // At 16000 samples a second a piece is 960000 samples, so a span of 150 s from 0 is read
        // as [0, 960000), [960000, 1920000) and [1920000, 2400000).
        for (std::uint64_t from = span.start; from < span.end; from += kPieceSamples) {
            const std::uint64_t to = std::min(span.end, from + kPieceSamples);
            // The reader takes seconds, so whole sample positions are divided by the rate and
            // multiplied back inside it. Its rounding tolerance absorbs the floating-point error,
            // without which a piece could gain or lose a sample at its edges.
            auto samples = reader->readSamples(double(from) / ImaAdpcm::kSampleRate, double(to) / ImaAdpcm::kSampleRate);
            if (!samples) {
                (*writer)->abandon();
                QFile::remove(path);
                return samples.error();
            }
            // The writer takes a list of buffers; mono audio has just one, and its length is given
            // in samples, not bytes.
            const auto *bytes = reinterpret_cast<const std::uint8_t *>(samples->data());
            if (AudioStatus status = (*writer)->write(&bytes, std::uint32_t(samples->size())); !status.ok()) {
                (*writer)->abandon();
                QFile::remove(path);
                return status;
            }
        }
        if (AudioStatus status = (*writer)->finish(); !status.ok())
            return status;

        // Opened only after finish() has succeeded, since the player reads the WAV by its path.
        auto opened = AudioFilePlayer::open(path, m_options.outputNodeName);
        if (!opened) {
            QFile::remove(path);
            return AudioRecordingError::fileSystem(opened.error());
        }
        std::unique_ptr<AudioFilePlayer> player = std::move(opened).value();
        m_sourceOffset = startSeconds;
        player->setRate(m_playbackRate);
        if (auto playing = player->play(); !playing) {
            QFile::remove(path);
            return AudioRecordingError::fileSystem(playing.error());
        }
        // Stored only after playback has started. On the failures above the local player is
        // destroyed and the members still say that nothing is playing.
        m_compressedPlayer = std::move(player);
        m_temporaryPlaybackPath = path;
        return {};
    }
    // The file player plays the recording itself here, so its time needs no offset. endSeconds is
    // not used on this route.
    m_sourceOffset = 0;
    m_compressedPlayer->setRate(m_playbackRate);
    m_compressedPlayer->setCurrentTime(startSeconds);
    if (auto playing = m_compressedPlayer->play(); !playing) {
        m_compressedPlayer->stop();
        return AudioRecordingError::fileSystem(playing.error());
    }
    return {};
}

// The order matters: the player is stopped and, for IMA-ADPCM, destroyed before the WAV it reads
// is deleted. Other codecs keep their player, because play() uses it again. Clearing the path
// makes a repeated call skip the deletion.
void AudioSegmentPlayer::stop()
{
    if (m_compressedPlayer)
        m_compressedPlayer->stop();
    if (m_codec == imaAdpcmCodec)
        m_compressedPlayer.reset();
    if (!m_temporaryPlaybackPath.isEmpty()) {
        QFile::remove(m_temporaryPlaybackPath);
        m_temporaryPlaybackPath.clear();
    }
}

} // namespace voxlane
