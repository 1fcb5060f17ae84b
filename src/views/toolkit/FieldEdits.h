#pragma once

#include <QString>

#include <functional>

class QLineEdit;
class QObject;

namespace voxlane {

// A one-line field bound to a value of the program. The person changes its text by typing,
// pasting, undoing, or through assistive technology, whose "set text" replaces the whole text
// the way QLineEdit::setText does (Qt's accessible line edit reports no textEdited for it); the
// program shows its own value with showFieldText. Main thread.

// Calls `edited` with the new text for every change of the field's text that showFieldText did
// not make, for as long as `context` lives.
void followFieldEdits(QLineEdit *field, QObject *context, std::function<void(const QString &)> edited);

// Shows the program's `text` in the field (nothing happens when it shows it already); not an edit.
void showFieldText(QLineEdit *field, const QString &text);

} // namespace voxlane
