#pragma once

class QMessageBox;

namespace voxlane {

// A message box takes the narrowest width its texts allow, and Japanese text (which may break
// between any two characters) lets it shrink to a column of a few characters per line. This gives
// the text that wraps the width of about 28 full-width characters of its font (less for a shorter
// text), so that it wraps into a few lines read at a glance. Call once its texts and buttons
// are set, before it is shown; calling again changes nothing. Main thread.
void keepAlertReadable(QMessageBox &box);

} // namespace voxlane
