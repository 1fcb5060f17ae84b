#pragma once

#include "views/toolkit/PhosphorIcon.h"

#include <QWidget>

class QLabel;

namespace voxlane {

// The top row of an export sheet: the icon on a softly tinted rounded square (42 × 42) beside
// the sheet's title and a line that explains it.
class ExportSheetHeader : public QWidget
{
    Q_OBJECT
public:
    ExportSheetHeader(PhosphorIconDescriptor icon, QWidget *parent = nullptr);

    void setTexts(const QString &title, const QString &line);
    QString title() const;
    QString line() const;

private:
    QLabel *m_title;
    QLabel *m_line;
};

} // namespace voxlane
