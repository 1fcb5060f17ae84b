#pragma once

// Small values the transcript pane hands its tables and keeps for its editors.

#include <QHash>
#include <QString>
#include <QUuid>

#include <optional>

namespace voxlane {

// Scroll anchors the browsing table reports and is sent: the end, the start, or an utterance's
// row ("transcript-" and the utterance's id in upper case).
inline const QString kTranscriptBottomAnchor = QStringLiteral("transcript-bottom");
inline const QString kTranscriptTopAnchor = QStringLiteral("transcript-top");
QString transcriptScrollAnchor(const QUuid &transcriptID);
// The utterance an anchor of the third kind names; none for the other two and anything else.
std::optional<QUuid> transcriptIDFromScrollAnchor(const QString &anchor);

// A one-shot order to bring an utterance into view; a new id makes it a new order. `movement` is
// the step of the arrow-key move that raised it (0: always centre the row; otherwise a row fully in
// view stays where it is).
struct TranscriptPlaybackFollowRequest {
    QUuid id;
    QUuid sessionID;
    QUuid transcriptID;
    int movement = 0;
    bool operator==(const TranscriptPlaybackFollowRequest &) const = default;
};

// A one-shot order to focus an utterance's editor, optionally with the caret at a UTF-16 offset.
struct TranscriptEditFocusRequest {
    QUuid id;
    QUuid sessionID;
    QUuid transcriptID;
    std::optional<int> caretOffset;
    bool operator==(const TranscriptEditFocusRequest &) const = default;
};

// The active editor of the editing table and the last request to focus one.
struct TranscriptEditingState {
    std::optional<QUuid> activeTranscriptID;
    std::optional<TranscriptEditFocusRequest> focusRequest;
    bool operator==(const TranscriptEditingState &) const = default;
};

// The utterance being corrected while it played and where in it (none: from its start).
struct TranscriptEditPendingReplay {
    QUuid transcriptID;
    std::optional<qint64> startMilliseconds;
    bool operator==(const TranscriptEditPendingReplay &) const = default;
};

// Playback bookkeeping of the editing table.
struct TranscriptEditPlaybackRuntime {
    std::optional<QUuid> initialEnterPlaybackID;
    std::optional<TranscriptEditPendingReplay> pendingReplay;
};

// Which neighbouring row an arrow key past the first or last character of an editor asks for.
enum class TranscriptEditingRowDirection { previous, next };

// A playback shortcut typed in an editor: a relative jump by `milliseconds`, or play/pause.
struct TranscriptEditingShortcut {
    enum class Kind { seek, togglePlayback };
    Kind kind = Kind::togglePlayback;
    int milliseconds = 0;
    bool operator==(const TranscriptEditingShortcut &) const = default;
};

// Text the user inserted into an editor: the text, the editor's whole text before the change and
// where it went (UTF-16), when known.
struct TranscriptEditInput {
    QString insertedText;
    std::optional<QString> textBeforeEdit;
    std::optional<int> utf16Offset;
    bool operator==(const TranscriptEditInput &) const = default;
};

// One interim row of the browsing table: the text an input is still recognising.
struct TranscriptBrowsingInterimItem {
    QUuid id;
    QString label;
    QString colorHex;
    QString text;
    bool usesRealtimeTranslationSourceStyle = false;
    bool operator==(const TranscriptBrowsingInterimItem &) const = default;
};

// The editors' texts as typed and not yet saved, by utterance id; shared by the pane and the
// editing table.
class TranscriptEditDraftStore
{
public:
    QHash<QUuid, QString> values;
    std::optional<QString> draft(const QUuid &transcriptID) const
    {
        const auto found = values.constFind(transcriptID);
        return found == values.constEnd() ? std::nullopt : std::optional<QString>(*found);
    }
};

// The transcript's text size ("voxlane.transcriptTextScale.v1"): 1.0, 1.25 or 1.5; anything else
// reads as 1.0.
double currentTranscriptTextScale();

// "%02d:%02d:%02d" of whole seconds (hours not limited to two digits; negative gives 0).
QString formatTranscriptElapsedTime(qint64 milliseconds);

} // namespace voxlane
