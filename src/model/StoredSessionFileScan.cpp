/*
 * Builds a session's header from two sources: the transcript items, tallied while the file is
 * read, and the remaining document, scanned as usual. The tally then replaces the transcript
 * figures of that scan.
 */
#include "StoredSessionFileScan.h"

#include "StoredDocumentPieces.h"
#include "TranscriptItemStart.h"

#include <QIODevice>

namespace voxlane {

std::optional<StoredSessionHeader> scanStoredSessionFile(QIODevice &file)
{
    // The count and the two maxima of the items, until one does not decode.
    SessionSummary starts;
    bool decoded = true;
    JsonDecoder decoder;
    const std::optional<StoredDocumentPieces> pieces =
        readStoredDocumentPieces(file, {"transcripts"}, [&](qsizetype, const JsonTapeValue &value) {
            TranscriptItemStart item;
            // The short circuit stops decoding after the first bad item.
            decoded = decoded && decoder.read(value, item);
            if (decoded)
                countTranscriptItemStart(starts, item);
        });
    if (!pieces) {
        // The attempt above has moved the read position, so the fallback must rewind first.
        if (!file.seek(0))
            return std::nullopt;
        const QByteArray whole = file.readAll();
        return scanStoredSession(whole);
    }
    std::optional<StoredSessionHeader> header = scanStoredSession(pieces->rest);
    if (header && header->summary && pieces->handedOver.at(0)) {
        // A bad item costs only the summary; the id and owner still stand, as in
        // scanStoredSession.
        if (!decoded) {
            header->summary.reset();
        } else {
            header->summary->transcriptCount = starts.transcriptCount;
            header->summary->latestTranscriptAt = starts.latestTranscriptAt;
            header->summary->latestTranscriptMilliseconds = starts.latestTranscriptMilliseconds;
        }
    }
    return header;
}

} // namespace voxlane
