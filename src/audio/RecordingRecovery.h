#pragma once

#include "model/AudioRecording.h"
#include "model/VoxlaneSession.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace voxlane {

// What an abnormal end of the program (a crash, a kill, a power cut) leaves of a session's
// recordings, made into finished segments at the next start:
//
// - a segment still under its ".partial." name becomes a finished file (an AAC file written in
//   fragments is cut to its last whole fragment and rewritten as a whole file), with a waveform
//   file measured on its audio, under the segment's final names;
// - a finished segment file that the session does not list yet (the program ended between its
//   rename and the save that lists it) is taken as it is, with its waveform (rebuilt when missing);
// - each recovered segment is listed in its recording with the duration its file holds, and the
//   recording's duration and waveform count are the sums of its segments';
// - the audio files of an input in the folder of a run that the document lists, while no recording
//   of the document is theirs (the program ended after the run was saved and before the session
//   was saved with the run's recordings), make a new recording of that run and input;
// - ".partial." files that belong to no recording and no run of the document are removed.
//
// Only files last written before `leftBefore` are touched: a run of this program that has already
// begun writes newer ones. Every step leaves the files in a state the next attempt starts from,
// so recovery can be cut off anywhere and repeated: a second pass over a recovered session finds
// nothing to do. The session folder is opened once without following a link (a folder that is a
// link is left alone) and every file is reached through what was opened, so that a name swapped
// for a link meanwhile never leads the recovery outside. Blocking file work: a worker thread.
class RecordingRecovery
{
public:
    // Whether the session folder holds what an abnormal end leaves: a ".partial." audio file, or an
    // audio file newer than the session's document. Names and times only.
    static bool needsRecovery(const QString &sessionFolder, const QDateTime &leftBefore);

    // Recovers the files of the folder of `session`. Returns the recordings of the session that
    // gained segments, complete and updated, and the recordings it did not list yet.
    static QList<AudioRecording> recoverSession(const QString &sessionFolder, const VoxlaneSession &session,
                                                const QDateTime &leftBefore);

    // Writes recovered recordings into a session document: each replaces the recording with its
    // `id`, or is added to the recordings and to its run's when there is none; the session lasts
    // at least as long as each of them. Returns whether anything changed.
    static bool apply(VoxlaneSession &session, const QList<AudioRecording> &recordings);

    // The waveform bytes of an audio file, one per 100 ms measured on its audio, as live recordings
    // have them; none when it cannot be decoded.
    static std::optional<QByteArray> measureWaveform(const QString &audioPath);
};

} // namespace voxlane
