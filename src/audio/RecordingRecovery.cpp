#include "RecordingRecovery.h"

#include "audio/AudioTrackRecorder.h"
#include "audio/WaveformFile.h"
#include "model/AtomicFile.h"
#include "platform/FragmentedMp4.h"
#include "platform/MediaFileReader.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMap>
#include <QSet>

#include <cstdio>
#include <vector>

namespace voxlane {

Q_DECLARE_LOGGING_CATEGORY(lcRecording)

namespace {

constexpr int kWaveformBlockMilliseconds = 100;

bool isPartialName(const QString &fileName)
{
    return fileName.contains(QLatin1StringView(".partial."));
}

bool isAudioSuffix(const QString &suffix)
{
    return suffix == QLatin1StringView("m4a") || suffix == QLatin1StringView("wav");
}

// A regular file (not a link) last written before the limit: left by an earlier run.
bool isLeftover(const QString &path, const QDateTime &leftBefore)
{
    const QFileInfo info(path);
    return info.exists() && info.isFile() && !info.isSymLink() && info.lastModified() < leftBefore;
}

bool renameOver(const QString &from, const QString &to)
{
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

struct Measured
{
    QByteArray waveform;
    std::int64_t frames = 0; // decoded
    int sampleRate = 0;
};

std::optional<Measured> measure(const QString &path)
{
    // Opened once to learn the file's own layout, then read in it.
    MediaFileReader::OpenError error;
    std::unique_ptr<MediaFileReader> probe =
        MediaFileReader::open(path, {ConverterStreamFormat::Sample::Float32, 16000, 1, false}, &error);
    if (!probe || probe->sourceSampleRate() <= 0 || probe->sourceChannelCount() <= 0)
        return std::nullopt;
    const int rate = probe->sourceSampleRate();
    const int channels = std::min(probe->sourceChannelCount(), 64);
    probe.reset();
    std::unique_ptr<MediaFileReader> reader =
        MediaFileReader::open(path, {ConverterStreamFormat::Sample::Float32, rate, channels, false}, &error);
    if (!reader)
        return std::nullopt;
    const AudioFormat format{SampleFormat::Float32, double(rate), channels, true};
    WaveformAccumulator waveform(rate, kWaveformBlockMilliseconds);
    constexpr int kFrames = 4096;
    std::vector<float> buffer(std::size_t(kFrames) * std::size_t(channels));
    Measured measured;
    measured.sampleRate = rate;
    for (;;) {
        QString reason;
        const int read = reader->read(reinterpret_cast<std::uint8_t *>(buffer.data()), kFrames, &reason);
        if (read < 0)
            return std::nullopt;
        if (read == 0)
            break;
        const std::uint8_t *planes[1] = {reinterpret_cast<const std::uint8_t *>(buffer.data())};
        waveform.addAudio(planes, format, read);
        measured.frames += read;
    }
    measured.waveform = waveform.takeSegmentBytes();
    return measured;
}

// The frames and rate a finished file holds: an MPEG-4 file as its index states them (as ffprobe
// reads it), a WAV file as decoded.
std::optional<FragmentedMp4::AudioLength> lengthOf(const QString &path, const Measured &measured)
{
    if (QFileInfo(path).suffix() == QLatin1StringView("m4a"))
        return FragmentedMp4::audioLength(path);
    return FragmentedMp4::AudioLength{measured.frames, measured.sampleRate};
}

struct RecoveredFile
{
    std::int64_t durationMilliseconds = 0;
    std::int64_t waveformSampleCount = 0;
};

void removeFiles(std::initializer_list<QString> paths)
{
    for (const QString &path : paths) {
        if (QFile::exists(path) && QFile::remove(path))
            qCInfo(lcRecording) << "removed what an interrupted recording left:" << path;
    }
}

// A segment still under its partial name: made whole, measured, given its waveform and its final
// names, in an order that a new attempt can take up at any step.
std::optional<RecoveredFile> finishPartial(const AudioRecordingLocation &audio, const AudioRecordingLocation &wave)
{
    const QString partial = audio.partialPath;
    QFile::remove(partial + QLatin1StringView(FragmentedMp4::wholeFileSuffix));
    if (QFileInfo(partial).suffix() == QLatin1StringView("m4a")) {
        const std::optional<FragmentedMp4::Layout> layout = FragmentedMp4::readLayout(partial);
        if (!layout) {
            // Not even its header reached the disk: nothing was recorded.
            removeFiles({partial, wave.partialPath});
            return std::nullopt;
        }
        if (layout->fragmented) {
            QString reason;
            if (!FragmentedMp4::replaceWithWholeFile(partial, &reason)) {
                qCWarning(lcRecording) << "could not finish the interrupted recording" << partial << reason;
                return std::nullopt; // tried again at the next start
            }
        }
    }
    const std::optional<Measured> measured = measure(partial);
    const std::optional<FragmentedMp4::AudioLength> length = measured ? lengthOf(partial, *measured) : std::nullopt;
    if (!length || length->frames <= 0 || length->sampleRate <= 0 || measured->waveform.isEmpty()) {
        removeFiles({partial, wave.partialPath});
        return std::nullopt;
    }
    if (const QString failure = writeFileAtomically(wave.partialPath, measured->waveform); !failure.isEmpty()) {
        qCWarning(lcRecording) << "could not write the waveform of" << partial << failure;
        return std::nullopt;
    }
    if (!renameOver(partial, audio.finalPath) || !renameOver(wave.partialPath, wave.finalPath)) {
        qCWarning(lcRecording) << "could not give the interrupted recording its name:" << audio.finalPath;
        return std::nullopt;
    }
    qCInfo(lcRecording) << "recovered an interrupted recording:" << audio.finalPath;
    return RecoveredFile{length->frames * 1000 / length->sampleRate, measured->waveform.size()};
}

// A finished segment file the session does not list yet, with its waveform file.
std::optional<RecoveredFile> adoptFinished(const AudioRecordingLocation &audio, const AudioRecordingLocation &wave,
                                           const QDateTime &leftBefore)
{
    const std::optional<Measured> measured = measure(audio.finalPath);
    const std::optional<FragmentedMp4::AudioLength> length = measured ? lengthOf(audio.finalPath, *measured) : std::nullopt;
    if (!length || length->frames <= 0 || length->sampleRate <= 0)
        return std::nullopt;
    // The recorder writes the waveform whole before either rename: a partial one is complete.
    if (!isLeftover(wave.finalPath, leftBefore) && isLeftover(wave.partialPath, leftBefore))
        renameOver(wave.partialPath, wave.finalPath);
    std::int64_t count = QFileInfo(wave.finalPath).size();
    if (!isLeftover(wave.finalPath, leftBefore) || count <= 0) {
        if (const QString failure = writeFileAtomically(wave.finalPath, measured->waveform); !failure.isEmpty()) {
            qCWarning(lcRecording) << "could not write the waveform of" << audio.finalPath << failure;
            return std::nullopt;
        }
        count = measured->waveform.size();
    }
    removeFiles({wave.partialPath});
    qCInfo(lcRecording) << "listed a finished recording the session did not list yet:" << audio.finalPath;
    return RecoveredFile{length->frames * 1000 / length->sampleRate, count};
}

// Whether the path lies inside the session's own audio folder.
bool isInsideAudioFolder(const QString &sessionFolder, const QString &path)
{
    const QString audio = QDir::cleanPath(sessionFolder) + QStringLiteral("/audio/");
    return QDir::cleanPath(path).startsWith(audio);
}

QString waveformRelativePathOf(const AudioRecording &recording)
{
    if (recording.waveformRelativePath && !recording.waveformRelativePath->isEmpty())
        return *recording.waveformRelativePath;
    const qsizetype dot = recording.relativePath.lastIndexOf(QLatin1Char('.'));
    return (dot > 0 ? recording.relativePath.left(dot) : recording.relativePath) + QStringLiteral(".waveform");
}

// Recovers the segments of one recording; true when it gained any.
bool recoverRecording(const QString &sessionFolder, AudioRecording &recording, const QDateTime &leftBefore,
                      QSet<QString> &claimed)
{
    if (recording.relativePath.isEmpty())
        return false;
    const AudioRecordingLocation audioBase = AudioRecordingLocation::inFolder(sessionFolder, recording.relativePath);
    const AudioRecordingLocation waveBase = AudioRecordingLocation::inFolder(sessionFolder, waveformRelativePathOf(recording));
    if (!isInsideAudioFolder(sessionFolder, audioBase.finalPath) || !isInsideAudioFolder(sessionFolder, waveBase.finalPath))
        return false;
    QMap<qint64, AudioRecordingSegment> segments;
    qint64 lastListed = -1;
    for (const AudioRecordingSegment &segment : std::as_const(recording.segments)) {
        segments.insert(segment.index, segment);
        lastListed = std::max(lastListed, segment.index);
    }
    bool changed = false;
    for (std::int64_t k = 1;; ++k) {
        const AudioRecordingLocation audio = audioBase.segment(k);
        const AudioRecordingLocation wave = waveBase.segment(k);
        claimed.insert(audio.partialPath);
        claimed.insert(wave.partialPath);
        claimed.insert(audio.partialPath + QLatin1StringView(FragmentedMp4::wholeFileSuffix));
        const qint64 index = k - 1;
        if (segments.contains(index))
            continue;
        std::optional<RecoveredFile> recovered;
        if (isLeftover(audio.partialPath, leftBefore))
            recovered = finishPartial(audio, wave);
        else if (isLeftover(audio.finalPath, leftBefore))
            recovered = adoptFinished(audio, wave, leftBefore);
        else if (index > lastListed)
            break;
        if (!recovered)
            continue;
        AudioRecordingSegment segment;
        segment.index = index;
        segment.relativePath = audio.relativePath;
        segment.waveformRelativePath = wave.relativePath;
        segment.durationMilliseconds = recovered->durationMilliseconds;
        segment.waveformSampleCount = recovered->waveformSampleCount;
        segment.codec = QFileInfo(audio.finalPath).suffix() == QLatin1StringView("m4a") ? QString(aacLcCodec)
                                                                                        : recording.codec;
        segment.bitRate = recording.bitRate;
        segments.insert(index, segment);
        changed = true;
    }
    if (!changed)
        return false;
    // In index order; a recovered segment starts where the one before it ends.
    recording.segments.clear();
    recording.durationMilliseconds = 0;
    recording.waveformSampleCount = 0;
    qint64 end = 0;
    for (AudioRecordingSegment segment : std::as_const(segments)) {
        if (segment.startMilliseconds == 0 && !recording.segments.isEmpty())
            segment.startMilliseconds = end;
        end = segment.startMilliseconds + segment.durationMilliseconds;
        recording.durationMilliseconds += segment.durationMilliseconds;
        recording.waveformSampleCount += segment.waveformSampleCount;
        recording.segments.append(segment);
    }
    return true;
}

// The audio files below the session's audio folder, links left out.
QStringList audioFiles(const QString &sessionFolder)
{
    QStringList files;
    const QString audio = sessionFolder + QStringLiteral("/audio");
    const QFileInfo folder(audio);
    if (!folder.isDir() || folder.isSymLink())
        return files;
    QDirIterator it(audio, QDir::Files | QDir::NoSymLinks | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    return files;
}

} // namespace

bool RecordingRecovery::needsRecovery(const QString &sessionFolder, const QDateTime &leftBefore)
{
    const QFileInfo document(sessionFolder + QStringLiteral("/session.json"));
    const QDateTime saved = document.exists() ? document.lastModified() : QDateTime();
    for (const QString &path : audioFiles(sessionFolder)) {
        const QFileInfo info(path);
        const QDateTime written = info.lastModified();
        if (written >= leftBefore)
            continue;
        if (isPartialName(info.fileName()))
            return true;
        if (isAudioSuffix(info.suffix()) && saved.isValid() && written > saved)
            return true;
    }
    return false;
}

QList<AudioRecording> RecordingRecovery::recoverSession(const QString &sessionFolder, const VoxlaneSession &session,
                                                        const QDateTime &leftBefore)
{
    QList<AudioRecording> recovered;
    QSet<QString> claimed;
    for (AudioRecording recording : session.recordings) {
        if (recoverRecording(sessionFolder, recording, leftBefore, claimed))
            recovered.append(recording);
    }
    // What no recording of the document names cannot be listed anywhere.
    for (const QString &path : audioFiles(sessionFolder)) {
        if (isPartialName(QFileInfo(path).fileName()) && !claimed.contains(path) && isLeftover(path, leftBefore))
            removeFiles({path});
    }
    return recovered;
}

bool RecordingRecovery::apply(VoxlaneSession &session, const QList<AudioRecording> &recordings)
{
    bool changed = false;
    for (const AudioRecording &recording : recordings) {
        for (AudioRecording &existing : session.recordings) {
            if (existing.id != recording.id || existing == recording)
                continue;
            existing = recording;
            session.durationMilliseconds = std::max(session.durationMilliseconds,
                                                    recording.timelineOffsetMilliseconds + recording.durationMilliseconds);
            changed = true;
        }
    }
    return changed;
}

std::optional<QByteArray> RecordingRecovery::measureWaveform(const QString &audioPath)
{
    const std::optional<Measured> measured = measure(audioPath);
    if (!measured)
        return std::nullopt;
    return measured->waveform;
}

} // namespace voxlane
