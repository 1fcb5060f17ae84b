#pragma once

#include "subtitles/SubtitleEditingService.h"
#include "views/toolkit/SessionHistoryCommandTarget.h"
#include "views/toolkit/SubtitleEditCommandTarget.h"
#include "views/windowstate/TranscriptPaneTypes.h"

#include <QObject>
#include <QPlainTextEdit>
#include <QUuid>

#include <functional>
#include <optional>

namespace voxlane {

// The shortcut a key press makes: Ctrl with neither Alt nor Meta (Shift ignored) and Left (-5 s),
// Right (+5 s) or Down (play/pause); anything else none.
std::optional<TranscriptEditingShortcut> transcriptEditingShortcut(int key, Qt::KeyboardModifiers modifiers);

// The one object the Edit menu listens to for a new look at the utterance commands: several
// requests within one turn of the event loop give one `changed`. Created on first use; main thread.
class SubtitleEditCommandState : public QObject
{
    Q_OBJECT
public:
    static SubtitleEditCommandState &shared();
    void scheduleRefresh();
signals:
    void changed();

private:
    SubtitleEditCommandState();
    bool m_refreshQueued = false;
};

// The editor of one utterance in the editing table. It keeps no transcript data: keys, clicks and
// input-method events become the callbacks below, which the table installs. Undo and redo go to
// the session's edit history (the editor's own undo is off), Return submits, Ctrl+Return inserts
// a line break, Up at the first and Down at the last character ask for the neighbouring row, and
// the utterance keys (Ctrl+D, Ctrl+B, Ctrl+Shift+H) act while a subtitle handler is installed.
// Main thread only.
class TranscriptEditingTextView : public QPlainTextEdit,
                                  public SubtitleEditCommandTarget,
                                  public SessionHistoryCommandTarget
{
    Q_OBJECT

public:
    explicit TranscriptEditingTextView(QWidget *parent = nullptr);

    std::function<void(bool redo)> onHistoryAction;
    // Assign through setOnSubtitleAction: the menu's commands are re-evaluated.
    const std::function<void(const SubtitleEditAction &)> &onSubtitleAction() const { return m_onSubtitleAction; }
    void setOnSubtitleAction(std::function<void(const SubtitleEditAction &)> handler);
    bool subtitleTimingAdjusted = false;
    std::optional<QUuid> transcriptID;
    // Non-empty composition text of an input method and where it starts (UTF-16).
    std::function<void(const QString &text, int location)> onTextInputStarted;
    // Text is about to replace a range (typing, a committed composition, a paste): the
    // replacement and where it goes. Announced before the document changes.
    std::function<void(const QString &replacement, int location)> onWillChangeText;
    // The text changed (or a composition step ended without changing it).
    std::function<void()> onTextDidChange;
    // The editor lost the keyboard focus.
    std::function<void()> onDidEndEditing;
    std::function<void()> onActivatedByClick;
    std::function<bool()> onSubmit;
    std::function<bool(TranscriptEditingRowDirection)> onMoveAcrossBoundary;
    std::function<void(const TranscriptEditingShortcut &)> onShortcut;

    // Bookkeeping of the table for the change under way.
    QString pendingReplacement;
    std::optional<QString> pendingInputStartedText;
    bool didNotifyInputBeforeTextChange = false;

    // The text without any composition, and whether a composition is open.
    QString text() const { return toPlainText(); }
    bool hasMarkedText() const { return !m_markedText.isEmpty(); }
    // Replaces the text without any callback (the table filling a row).
    void setTextSilently(const QString &text);
    // Caret and selection in UTF-16 units.
    int caretPosition() const;
    void setCaretPosition(int position);

    // Sends merge, or split at the caret; a split with a selection is refused with a beep unless
    // the timing was adjusted (then it splits at the selection's start).
    void performSubtitleEdit(bool merge);

    // The Edit menu's utterance commands.
    bool canPerformSubtitleEditCommand() const override;
    // The Edit menu's undo and redo: as Ctrl+Z and Ctrl+Shift+Z here.
    bool canPerformSessionHistoryAction() const override { return onHistoryAction && !hasMarkedText(); }
    void performSessionHistoryAction(bool redo) override;
    void performSubtitleEditCommand(Command command) override;
    void performSubtitleDeleteCommand() override;

    // The context menu's two session-history entries are added by this editor.
    QMenu *makeContextMenu();

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void insertFromMimeData(const QMimeData *source) override;
    void mousePressEvent(QMouseEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // Text shorter than the box sits in its middle (the margins above and below at least 7).
    void centreTextVertically();
    // Whether the key is one of the utterance keys this editor takes while a handler is set.
    bool isSubtitleKey(const QKeyEvent *event) const;
    void announce(const QString &replacement);

    std::function<void(const SubtitleEditAction &)> m_onSubtitleAction;
    QString m_markedText;
    QString m_lastText;
    bool m_isSettingText = false;
};

} // namespace voxlane
