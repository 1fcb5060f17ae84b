#pragma once

class QWidget;

namespace voxlane {

// A sheet (a dialog that takes its size from its content) keeps its design width unless what it
// holds needs more (large text), and is as tall as its wrapped texts need at that width. The size
// is fixed (a person does not resize a sheet) and follows the content: the sheet is fitted again
// whenever its layout or font changes. Main thread.
void keepSheetFittedToContent(QWidget &sheet, int designWidth);

} // namespace voxlane
