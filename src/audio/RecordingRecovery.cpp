#include "RecordingRecovery.h"

#include "audio/AudioTrackRecorder.h"
#include "audio/ImaAdpcmWav.h"
#include "audio/LinearPcmWavWriter.h"
#include "audio/UnwrittenAudio.h"
#include "audio/WaveformFile.h"
#include "model/AtomicFile.h"
#include "model/FolderDescriptor.h"
#include "model/StoredJson.h"
#include "platform/FragmentedMp4.h"
#include "platform/MediaFileReader.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMap>
#include <QSet>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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

// The session folder held open (never through a link) and a path that reaches its entries through
// the descriptor, so that every file the recovery reads, finishes, renames or removes lies in the
// folder that was checked, even when its name is swapped for a link meanwhile. None when the folder
// is missing or a link.
struct HeldSessionFolder
{
    FolderDescriptor folder;
    QString path; // "/proc/self/fd/N": the held folder itself
};
std::optional<HeldSessionFolder> holdSessionFolder(const QString &sessionFolder)
{
    FolderDescriptor::Opened opened = FolderDescriptor::open(sessionFolder);
    if (!opened.folder.isOpen()) {
        if (opened.refusal == FolderDescriptor::Refusal::Link)
            qCWarning(lcRecording) << "leaving a session folder that is a symbolic link alone:" << sessionFolder;
        return std::nullopt;
    }
    HeldSessionFolder held{std::move(opened.folder), {}};
    held.path = QStringLiteral("/proc/self/fd/%1").arg(held.folder.fd());
    return held;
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
    int channelCount = 0;
};

std::optional<Measured> measure(const QString &path)
{
    // Opened once to learn the file's own layout, then read in it. A file that cannot be read
    // holds nothing to recover, whatever the reason.
    int rate = 0;
    int channels = 0;
    {
        const auto probe = MediaFileReader::open(path, {ConverterStreamFormat::Sample::Float32, 16000, 1, false});
        if (!probe || (*probe)->sourceSampleRate() <= 0 || (*probe)->sourceChannelCount() <= 0)
            return std::nullopt;
        rate = (*probe)->sourceSampleRate();
        channels = std::min((*probe)->sourceChannelCount(), 64);
    }
    auto opened = MediaFileReader::open(path, {ConverterStreamFormat::Sample::Float32, rate, channels, false});
    if (!opened)
        return std::nullopt;
    const std::unique_ptr<MediaFileReader> reader = std::move(opened).value();
    const AudioFormat format{SampleFormat::Float32, double(rate), channels, true};
    WaveformAccumulator waveform(rate, kWaveformBlockMilliseconds);
    constexpr int kFrames = 4096;
    std::vector<float> buffer(std::size_t(kFrames) * std::size_t(channels));
    Measured measured;
    measured.sampleRate = rate;
    measured.channelCount = channels;
    for (;;) {
        const auto next = reader->read(reinterpret_cast<std::uint8_t *>(buffer.data()), kFrames);
        if (!next)
            return std::nullopt;
        const int read = *next;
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
    int sampleRate = 0;
    int channelCount = 0;
};

void removeFiles(std::initializer_list<QString> paths)
{
    for (const QString &path : paths) {
        if (QFile::exists(path) && QFile::remove(path))
            qCInfo(lcRecording) << "removed what an interrupted recording left:" << path;
    }
}

std::uint32_t readU32(const QByteArray &bytes, int at)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | std::uint8_t(bytes[at + i]);
    return value;
}

std::uint16_t readU16(const QByteArray &bytes, int at)
{
    return std::uint16_t(std::uint8_t(bytes[at]) | (std::uint16_t(std::uint8_t(bytes[at + 1])) << 8));
}

// A WAV file of the recorder that was never finished still has the sizes its writer put in the
// header at the start (0): they are set to the whole frames (linear PCM) or blocks (IMA-ADPCM) on
// disk, and what follows them (a frame or block cut short) is cut off.
enum class WavClosing { closed, notRecorded, failed };
WavClosing closeUnfinishedWav(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
        return WavClosing::failed;
    const qint64 size = file.size();
    const QByteArray header = file.read(ImaAdpcm::kHeaderBytes);
    // Not even the header reached the disk: nothing was recorded.
    if (header.size() < 44 || !header.startsWith("RIFF") || header.mid(8, 8) != "WAVEfmt ")
        return WavClosing::notRecorded;
    QByteArray closed;
    qint64 keep = 0;
    if (readU16(header, 20) == 1 && header.mid(36, 4) == "data") {
        const int channels = readU16(header, 22);
        const int blockAlign = readU16(header, 32);
        if (channels <= 0 || readU16(header, 34) != 16 || blockAlign != channels * 2)
            return WavClosing::notRecorded;
        const qint64 data = std::min<qint64>(std::max<qint64>(size - 44, 0), 0xFFFFFFFFLL - 36) / blockAlign * blockAlign;
        closed = LinearPcmWavWriter::makeHeader(int(readU32(header, 24)), channels, std::uint32_t(data));
        keep = 44 + data;
    } else if (readU16(header, 20) == 0x11 && header.size() == ImaAdpcm::kHeaderBytes) {
        const qint64 blocks = std::min<qint64>(std::max<qint64>(size - ImaAdpcm::kHeaderBytes, 0) / ImaAdpcm::kBlockBytes,
                                               (0xFFFFFFFFLL - 52) / ImaAdpcm::kBlockBytes);
        closed = ImaAdpcm::makeClosedHeader(std::uint32_t(blocks * ImaAdpcm::kSamplesPerBlock),
                                            std::uint32_t(blocks * ImaAdpcm::kBlockBytes));
        keep = ImaAdpcm::kHeaderBytes + blocks * ImaAdpcm::kBlockBytes;
    } else {
        return WavClosing::notRecorded;
    }
    if (closed == header.left(closed.size()) && keep == size)
        return WavClosing::closed;
    const bool written = file.seek(0) && file.write(closed) == closed.size() && file.resize(keep) && file.flush();
    return written ? WavClosing::closed : WavClosing::failed;
}

// An empty file where a segment the recorder marked was to be written, the user's alone from its
// creation; false when one is there already or it cannot be made.
bool makeEmptyPartial(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// A segment still under its partial name: made whole, given the audio its recorder had been handed
// and not yet written (`unwritten`, when the recorder kept it for this segment), measured, given
// its waveform and its final names, in an order that a new attempt can take up at any step.
std::optional<RecoveredFile> finishPartial(const AudioRecordingLocation &audio, const AudioRecordingLocation &wave,
                                           const UnwrittenAudio::Left *unwritten)
{
    const QString partial = audio.partialPath;
    QFile::remove(partial + QLatin1StringView(FragmentedMp4::wholeFileSuffix));
    QFile::remove(partial + QLatin1StringView(UnwrittenAudio::joinedSuffix));
    if (QFileInfo(partial).suffix() == QLatin1StringView("wav")) {
        const WavClosing closing = closeUnfinishedWav(partial);
        if (closing == WavClosing::failed) {
            qCWarning(lcRecording) << "could not finish the interrupted recording" << partial;
            return std::nullopt; // tried again at the next start
        }
        // Added after the data once: a second attempt finds the file holding it already. A file
        // whose header never reached the disk is made of that audio alone.
        std::int64_t added = 0;
        if (unwritten) {
            if (const auto appended = unwritten->appendToWav(partial); !appended)
                qCWarning(lcRecording) << "could not add the unwritten audio to" << partial << appended.error();
            else if ((added = *appended) > 0)
                qCInfo(lcRecording) << "added" << added << "frames its recorder had not written yet to" << partial;
        }
        if (closing == WavClosing::notRecorded && added == 0) {
            removeFiles({partial, wave.partialPath});
            return std::nullopt;
        }
    }
    if (QFileInfo(partial).suffix() == QLatin1StringView("m4a")) {
        const std::optional<FragmentedMp4::Layout> layout = FragmentedMp4::readLayout(partial);
        if (layout && layout->fragmented) {
            if (const auto rewritten = FragmentedMp4::replaceWithWholeFile(partial); !rewritten) {
                qCWarning(lcRecording) << "could not finish the interrupted recording" << partial << rewritten.error();
                return std::nullopt; // tried again at the next start
            }
        }
        // Added once: a second attempt finds the file holding it already. A file whose header did
        // not even reach the disk is made of that audio alone.
        std::int64_t added = 0;
        if (unwritten) {
            const std::int64_t bitRate = unwritten->format.channelCount >= 2 ? 192000 : 128000;
            if (const auto joined = unwritten->appendTo(partial, bitRate); !joined)
                qCWarning(lcRecording) << "could not add the unwritten audio to" << partial << joined.error();
            else if ((added = *joined) > 0)
                qCInfo(lcRecording) << "added" << added << "frames its recorder had not written yet to" << partial;
        }
        if (!layout && added == 0) {
            // Not even its header reached the disk, and nothing else was kept: nothing was recorded.
            removeFiles({partial, wave.partialPath});
            return std::nullopt;
        }
    }
    const std::optional<Measured> measured = measure(partial);
    const std::optional<FragmentedMp4::AudioLength> length = measured ? lengthOf(partial, *measured) : std::nullopt;
    if (!length || length->frames <= 0 || length->sampleRate <= 0 || measured->waveform.isEmpty()) {
        removeFiles({partial, wave.partialPath});
        return std::nullopt;
    }
    if (const auto written = writeFileAtomically(wave.partialPath, measured->waveform); !written) {
        qCWarning(lcRecording) << "could not write the waveform of" << partial << written.error();
        return std::nullopt;
    }
    if (!renameOver(partial, audio.finalPath) || !renameOver(wave.partialPath, wave.finalPath)) {
        qCWarning(lcRecording) << "could not give the interrupted recording its name:" << audio.finalPath;
        return std::nullopt;
    }
    qCInfo(lcRecording) << "recovered an interrupted recording:" << audio.finalPath;
    return RecoveredFile{length->frames * 1000 / length->sampleRate, measured->waveform.size(), measured->sampleRate,
                         measured->channelCount};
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
        if (const auto written = writeFileAtomically(wave.finalPath, measured->waveform); !written) {
            qCWarning(lcRecording) << "could not write the waveform of" << audio.finalPath << written.error();
            return std::nullopt;
        }
        count = measured->waveform.size();
    }
    removeFiles({wave.partialPath});
    qCInfo(lcRecording) << "listed a finished recording the session did not list yet:" << audio.finalPath;
    return RecoveredFile{length->frames * 1000 / length->sampleRate, count, measured->sampleRate, measured->channelCount};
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

// Recovers the segments of one recording; true when it gained any. `namedFolder` is the session
// folder's path as the program names it (the recorder's kept audio goes by it), `sessionFolder`
// the same folder reached through its descriptor.
bool recoverRecording(const QString &namedFolder, const QString &sessionFolder, AudioRecording &recording,
                      const QDateTime &leftBefore, QSet<QString> &claimed)
{
    if (recording.relativePath.isEmpty())
        return false;
    // The audio a live recorder was handed and had not written when the program ended (AAC, or
    // linear PCM when its AAC file could not be opened).
    const QString recordingPath = QDir(namedFolder).filePath(recording.relativePath);
    std::optional<UnwrittenAudio::Left> unwritten;
    if (isAudioSuffix(QFileInfo(recording.relativePath).suffix()))
        unwritten = UnwrittenAudio::readLeft(recordingPath);
    bool partialKept = false;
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
        claimed.insert(audio.partialPath + QLatin1StringView(UnwrittenAudio::joinedSuffix));
        const qint64 index = k - 1;
        if (segments.contains(index))
            continue;
        std::optional<RecoveredFile> recovered;
        const bool keptForThis = unwritten && unwritten->segmentIndex == k;
        if (isLeftover(audio.partialPath, leftBefore)) {
            recovered = finishPartial(audio, wave, keptForThis ? &*unwritten : nullptr);
            partialKept = partialKept || QFileInfo::exists(audio.partialPath);
        } else if (isLeftover(audio.finalPath, leftBefore)) {
            recovered = adoptFinished(audio, wave, leftBefore);
        } else if (keptForThis && unwritten->changedAt < leftBefore && !QFileInfo::exists(audio.finalPath)
                   && makeEmptyPartial(audio.partialPath)) {
            // The recorder marked the segment and was killed before its file was made (a writer
            // opens its encoder first): the segment is made of the kept audio alone.
            recovered = finishPartial(audio, wave, &*unwritten);
            partialKept = partialKept || QFileInfo::exists(audio.partialPath);
        } else if (index > lastListed) {
            break;
        }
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
        if (recording.sampleRate <= 0) {
            // A recording the document did not list: its format as its first file holds it, and
            // the bit rate the recorder gives that format.
            recording.sampleRate = recovered->sampleRate;
            if (recording.codec == aacLcCodec)
                recording.bitRate = recovered->sampleRate == 16000 && recovered->channelCount == 1
                    ? 32000
                    : (recovered->channelCount >= 2 ? 192000 : 128000);
            else if (recording.codec == linearPcmCodec)
                recording.bitRate = std::int64_t(recovered->sampleRate) * recovered->channelCount * 16;
            else
                recording.bitRate = 65000;
        }
        segment.bitRate = recording.bitRate;
        segments.insert(index, segment);
        changed = true;
    }
    // The kept audio is gone with the recording's last partial file (a recording of this run,
    // whose files are newer, changes nothing here and keeps it).
    if (unwritten && changed && !partialKept)
        UnwrittenAudio::removeLeft(recordingPath);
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

// The codec of a WAV file the recorder wrote, from its format tag: IMA-ADPCM or linear PCM.
QString wavCodecOf(const QString &path)
{
    QFile file(path);
    const QByteArray header = file.open(QIODevice::ReadOnly) ? file.read(22) : QByteArray();
    if (header.size() == 22 && std::uint8_t(header[20]) == 0x11 && header[21] == 0)
        return QString(imaAdpcmCodec);
    return QString(linearPcmCodec);
}

// The recordings that a run of the document began but that the document does not list yet (the
// program ended before the session was saved with them): one for each input whose audio files
// lie in the run's folder ("audio/<RUN>/<INPUT>.m4a", its later segments "<INPUT>-0002.m4a", or
// the ".wav" fallback), described by the run and the input. The id comes from the run and the
// input, so that a recovery cut off and repeated describes the same recording.
QList<AudioRecording> unlistedRecordings(const QString &sessionFolder, const VoxlaneSession &session,
                                         const QDateTime &leftBefore, const QSet<QString> &claimed)
{
    QList<AudioRecording> found;
    for (const RecognitionRun &run : session.recognitionRuns) {
        const QString runRelative = QStringLiteral("audio/") + formatStoredUuid(run.id);
        const QString runFolder = sessionFolder + u'/' + runRelative;
        const QFileInfo folder(runFolder);
        if (!folder.isDir() || folder.isSymLink())
            continue;
        QMap<QString, QString> suffixOfInput; // upper-case input UUID -> "m4a" or "wav"
        for (const QString &name : QDir(runFolder).entryList(QDir::Files | QDir::NoSymLinks | QDir::Hidden, QDir::Name)) {
            const QString suffix = QFileInfo(name).suffix();
            if (!isAudioSuffix(suffix) || name.size() <= 36 || (name[36] != u'.' && name[36] != u'-')
                || !isLeftover(runFolder + u'/' + name, leftBefore))
                continue;
            const QString stem = name.left(36);
            const std::optional<QUuid> input = parseStoredUuid(stem);
            if (!input || formatStoredUuid(*input) != stem)
                continue;
            // The fallback is written only when the AAC file cannot be opened.
            if (suffixOfInput.value(stem) != QLatin1StringView("m4a"))
                suffixOfInput.insert(stem, suffix);
        }
        for (auto it = suffixOfInput.cbegin(); it != suffixOfInput.cend(); ++it) {
            const QString audioRelative = runRelative + u'/' + it.key() + u'.' + it.value();
            const AudioRecordingLocation base = AudioRecordingLocation::inFolder(sessionFolder, audioRelative);
            const QString wavePartial =
                AudioRecordingLocation::inFolder(sessionFolder, runRelative + u'/' + it.key() + QStringLiteral(".waveform")).partialPath;
            if (claimed.contains(base.partialPath) || claimed.contains(wavePartial))
                continue; // a recording of the document
            const QUuid inputID = *parseStoredUuid(it.key());
            AudioRecording recording;
            recording.id = QUuid::createUuidV5(run.id, it.key());
            recording.recognitionRunID = run.id;
            recording.inputID = inputID;
            recording.recognitionStartedAt = run.startedAt;
            recording.relativePath = audioRelative;
            recording.waveformRelativePath = runRelative + u'/' + it.key() + QStringLiteral(".waveform");
            if (it.value() == QLatin1StringView("m4a"))
                recording.codec = QString(aacLcCodec);
            else
                recording.codec = wavCodecOf(QFileInfo::exists(base.partialPath) ? base.partialPath : base.finalPath);
            recording.role = QString(liveChannelRecordingRole);
            for (const InputConfiguration &input : session.inputs) {
                if (input.id == inputID) {
                    recording.label = input.label;
                    recording.colorHex = input.colorHex;
                }
            }
            found.append(recording);
        }
    }
    return found;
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

bool RecordingRecovery::needsRecovery(const QString &folder, const QDateTime &leftBefore)
{
    const std::optional<HeldSessionFolder> held = holdSessionFolder(folder);
    if (!held)
        return false;
    const QString &sessionFolder = held->path;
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

QList<AudioRecording> RecordingRecovery::recoverSession(const QString &folder, const VoxlaneSession &session,
                                                        const QDateTime &leftBefore)
{
    const std::optional<HeldSessionFolder> held = holdSessionFolder(folder);
    if (!held)
        return {};
    qCInfo(lcRecording) << "recovering the interrupted recordings of" << folder << "as" << held->path;
    const QString &sessionFolder = held->path;
    QList<AudioRecording> recovered;
    QSet<QString> claimed;
    for (AudioRecording recording : session.recordings) {
        if (recoverRecording(folder, sessionFolder, recording, leftBefore, claimed))
            recovered.append(recording);
    }
    // Listed even when nothing of their audio reached the disk, as the run would have listed them.
    for (AudioRecording recording : unlistedRecordings(sessionFolder, session, leftBefore, claimed)) {
        recoverRecording(folder, sessionFolder, recording, leftBefore, claimed);
        qCInfo(lcRecording) << "listed a recording its run had not listed yet:" << recording.relativePath;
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
        const auto existing = std::find_if(session.recordings.begin(), session.recordings.end(),
                                           [&](const AudioRecording &candidate) { return candidate.id == recording.id; });
        if (existing != session.recordings.end() && *existing == recording)
            continue;
        if (existing != session.recordings.end()) {
            *existing = recording;
        } else {
            // One the document did not list yet: it joins its run's recordings.
            session.recordings.append(recording);
            for (RecognitionRun &run : session.recognitionRuns) {
                if (run.id == recording.recognitionRunID && !run.audioRecordingIDs.contains(recording.id))
                    run.audioRecordingIDs.append(recording.id);
            }
        }
        session.durationMilliseconds = std::max(session.durationMilliseconds,
                                                recording.timelineOffsetMilliseconds + recording.durationMilliseconds);
        changed = true;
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
