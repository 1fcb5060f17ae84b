/*
 * Builds one checkable button per label and lets a button group keep a single one checked. A
 * label's position in the list is its button's id, so ids, labels and the reported index stay in
 * step.
 */
#include "CaptionSegmentedPicker.h"

#include "views/toolkit/SegmentChoice.h"

#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QToolButton>

namespace voxlane {

CaptionSegmentedPicker::CaptionSegmentedPicker(const QString &accessibleName, const QStringList &labels, QWidget *parent)
    : QWidget(parent)
{
    setAccessibleName(accessibleName);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (int i = 0; i < labels.size(); ++i) {
        auto *button = new QToolButton(this);
        button->setText(labels[i]);
        button->setAccessibleName(labels[i]);
        button->setCheckable(true);
        button->setAutoRaise(false);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        m_group.addButton(button, i);
        layout->addWidget(button);
    }
    m_group.setExclusive(true);
    onSegmentChosen(m_group, this, [this](int index) { emit picked(index); });
}

void CaptionSegmentedPicker::setCurrentIndex(int index)
{
    // Blocking the group's signals keeps a change made by the owner from coming back as picked. An
    // index without a button leaves the choice as it was.
    const QSignalBlocker blocker(&m_group);
    if (QAbstractButton *chosen = m_group.button(index))
        chosen->setChecked(true);
}

} // namespace voxlane
