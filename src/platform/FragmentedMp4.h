#pragma once

#include "model/Result.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace voxlane {

// The recorder writes its AAC files as fragmented MPEG-4 while they grow: an index-free header
// ("ftyp", an empty "moov"), then one "moof" + "mdat" pair for at most a tenth of a second of audio, each
// pair complete in itself. Whatever ends the program, the file is playable up to its last whole
// fragment. A finished file is rewritten once as an ordinary MPEG-4 file with one index (the form
// every reader and every earlier file has); these functions do that and read what a cut file holds.
//
// Any thread; one caller per file.
namespace FragmentedMp4 {

// Frames of encoder delay at the start of every AAC file of ours (FFmpeg's AAC encoder): the
// fragments hold them, the rewritten file's edit list skips them.
inline constexpr std::int64_t aacPrimingFrames = 1024;
// Frames of audio in one AAC packet.
inline constexpr std::int64_t aacFrameSize = 1024;

struct Layout
{
    bool fragmented = false;      // the "moov" announces fragments ("mvex")
    std::int64_t wholeBytes = 0;  // bytes up to the end of the last complete box that is not a lone "moof"
    std::int64_t fileBytes = 0;
};

// The top-level box layout of an MPEG-4 file; none when the file cannot be read or does not start
// with "ftyp" followed by a complete "moov".
std::optional<Layout> readLayout(const QString &path);

// Rewrites the fragmented file `source` as an ordinary MPEG-4 AAC file at `target` (replaced),
// stream copy, with the priming frames marked for skipping. Only packets of whole fragments are
// taken. Returns the frames of audio the new file holds (priming excluded), or the reason it could
// not (the target is then removed).
Result<std::int64_t, QString> rewriteAsWholeFile(const QString &source, const QString &target);

// Rewrites the fragmented file at `path` as a whole file in its place: written beside it under
// wholeFileSuffix appended to the name, then renamed over it, so that the path holds one of the two
// forms at every moment. Returns the frames as rewriteAsWholeFile does; on failure the fragmented
// file stays as it was (but for a cut last fragment).
inline constexpr char wholeFileSuffix[] = ".whole";
Result<std::int64_t, QString> replaceWithWholeFile(const QString &path);

// The frames of audio an ordinary (not fragmented) MPEG-4 audio file states for its first audio
// stream, after its edit list; with its sample rate. None when it cannot be read.
struct AudioLength
{
    std::int64_t frames = 0;
    int sampleRate = 0;
};
std::optional<AudioLength> audioLength(const QString &path);

} // namespace FragmentedMp4

} // namespace voxlane
