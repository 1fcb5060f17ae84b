/*
 * Stores the normalized text with its kind and signals each call, even an unchanged one.
 */
#include "StatusLine.h"

#include "StatusText.h"

namespace voxlane {

void StatusLine::set(const QString &text, ApplicationStatusKind kind)
{
    m_text = normalizedStatusText(text);
    m_kind = kind;
    emit changed();
}

} // namespace voxlane
