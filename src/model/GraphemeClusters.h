#pragma once

#include <QString>
#include <QStringList>

namespace voxlane {

// The user-perceived characters (extended grapheme clusters) of a text, in order; joined they give
// the text back. An empty text gives an empty list. Pure function, any thread.
QStringList graphemeClusters(const QString &text);

// True when the text is empty or holds only white space and line breaks.
bool isBlankText(const QString &text);

} // namespace voxlane
