#pragma once

namespace voxlane {

// What the Edit menu's three utterance commands act on: the utterance editor that has the
// keyboard focus implements this (besides being a QWidget). The menu asks it whether the
// commands may run now (editable, with a handler and no input-method composition open).
class SubtitleEditCommandTarget
{
public:
    enum class Command { mergeWithPrevious, splitAtCursor };
    virtual ~SubtitleEditCommandTarget() = default;
    virtual bool canPerformSubtitleEditCommand() const = 0;
    virtual void performSubtitleEditCommand(Command command) = 0;
    virtual void performSubtitleDeleteCommand() = 0;
};

} // namespace voxlane
