/*
 * Wraps one replaceable content widget in a top-level window. The constructor nests a host widget
 * edge to edge in the window, and setContent lays the content into that host, so what surrounds
 * the host stays when the content changes.
 */
#include "UserDictionaryWindow.h"

#include <QVBoxLayout>

namespace voxlane {

UserDictionaryWindow::UserDictionaryWindow(QWidget *parent) : QWidget(parent, Qt::Window), m_contentHost(new QWidget(this))
{
    setObjectName(QStringLiteral("user-dictionary"));
    setWindowTitle(QStringLiteral("単語登録"));
    setMinimumSize(720, 520);
    resize(820, 620);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_contentHost->setObjectName(QStringLiteral("userDictionaryContent"));
    auto *hostLayout = new QVBoxLayout(m_contentHost);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_contentHost);
}

void UserDictionaryWindow::setContent(QWidget *content)
{
    // deleteLater lets the old content finish an event it may be handling right now; null content
    // just empties the host.
    if (m_content)
        m_content->deleteLater();
    m_content = content;
    if (content)
        m_contentHost->layout()->addWidget(content);
}

} // namespace voxlane
