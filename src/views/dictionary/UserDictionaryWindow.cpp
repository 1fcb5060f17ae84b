#include "UserDictionaryWindow.h"

#include <QVBoxLayout>

namespace voxlane {

UserDictionaryWindow::UserDictionaryWindow(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("user-dictionary"));
    setWindowTitle(QStringLiteral("単語登録"));
    setMinimumSize(720, 520);
    resize(820, 620);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void UserDictionaryWindow::setContent(QWidget *content)
{
    if (m_content)
        m_content->deleteLater();
    m_content = content;
    if (content)
        layout()->addWidget(content);
}

} // namespace voxlane
