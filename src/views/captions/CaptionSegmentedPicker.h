#pragma once

#include <QButtonGroup>
#include <QStringList>
#include <QWidget>

namespace voxlane {

// A row of joined, mutually exclusive buttons (a segmented picker); the index of the chosen one
// is reported when the user picks another. Its accessible name is the setting it chooses.
class CaptionSegmentedPicker : public QWidget
{
    Q_OBJECT

public:
    CaptionSegmentedPicker(const QString &accessibleName, const QStringList &labels, QWidget *parent = nullptr);
    int currentIndex() const { return m_group.checkedId(); }
    void setCurrentIndex(int index); // without reporting
    QAbstractButton *button(int index) const { return m_group.button(index); }

signals:
    void picked(int index);

private:
    QButtonGroup m_group;
};

} // namespace voxlane
