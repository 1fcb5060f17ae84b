/*
 * Fits a sheet to its layout through an event filter that measures once at creation and again on
 * layout, font, style and show events.
 */
#include "SheetSize.h"

#include <QEvent>
#include <QLayout>
#include <QWidget>

#include <algorithm>

namespace voxlane {

namespace {

class SheetSizer : public QObject
{
public:
    // As a child of the sheet, the sizer is deleted with it, so the reference stays valid.
    SheetSizer(QWidget &sheet, int designWidth) : QObject(&sheet), m_sheet(sheet), m_designWidth(designWidth)
    {
        sheet.installEventFilter(this);
        fit();
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Activating the layout and fixing the size can send events back here; the flag stops
        // fit() from re-entering itself.
        if (watched == &m_sheet && !m_fitting) {
            switch (event->type()) {
            case QEvent::LayoutRequest:
            case QEvent::FontChange:
            case QEvent::StyleChange:
            case QEvent::Show:
                fit();
                break;
            default:
                break;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void fit()
    {
        QLayout *layout = m_sheet.layout();
        if (!layout)
            return;
        m_fitting = true;
        // Brings the layout up to date before it is measured.
        layout->activate();
        // A design width of 400 with content needing 460 gives 460.
        const int width = std::max(m_designWidth, layout->totalMinimumSize().width());
        const int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
        m_sheet.setFixedSize(width, std::max(height, layout->totalMinimumSize().height()));
        m_fitting = false;
    }

    QWidget &m_sheet;
    int m_designWidth;
    bool m_fitting = false;
};

} // namespace

void keepSheetFittedToContent(QWidget &sheet, int designWidth)
{
    new SheetSizer(sheet, designWidth);
}

} // namespace voxlane
