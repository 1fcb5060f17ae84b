#pragma once

namespace voxlane {

// What the Edit menu's 元に戻す and やり直す act on when the widget with the keyboard focus keeps
// its changes in the session's edit history rather than its own (the utterance editors, the empty
// editing table): it implements this besides being a QWidget. Any other focused field undoes its
// own typing.
class SessionHistoryCommandTarget
{
public:
    virtual ~SessionHistoryCommandTarget() = default;
    virtual bool canPerformSessionHistoryAction() const = 0;
    virtual void performSessionHistoryAction(bool redo) = 0;
};

} // namespace voxlane
