#include "AlertWidth.h"

#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QSpacerItem>

#include <algorithm>

namespace voxlane {

namespace {
constexpr int kCharactersPerLine = 28;
const char *const kFittedProperty = "voxlaneAlertWidthKept";
} // namespace

void keepAlertReadable(QMessageBox &box)
{
    auto *grid = qobject_cast<QGridLayout *>(box.layout());
    if (!grid || box.property(kFittedProperty).toBool())
        return;
    box.setProperty(kFittedProperty, true);
    // The text that wraps (the informative text, else the main one) keeps that width at least:
    // the box takes its size from its labels' minimum widths.
    auto *text = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
    if (!text)
        text = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
    if (!text)
        return;
    const int width = text->fontMetrics().horizontalAdvance(QChar(0x3042)) * kCharactersPerLine;
    text->setMinimumWidth(std::min(width, text->fontMetrics().horizontalAdvance(text->text()) + 2));
}

} // namespace voxlane
