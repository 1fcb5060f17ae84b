#pragma once

// Helpers of the account view tests: a real view model and the backend stand-in, controls found by
// their object names, typing and clicking with QTest.

#include "ViewsTestSupport.h"

#include "views/account/AccountAuthenticationForm.h"
#include "views/account/AccountAuthenticationView.h"
#include "views/account/AccountSheetPresenter.h"
#include "views/account/AccountViewStyle.h"
#include "views/account/AuthenticationGateView.h"
#include "views/account/DeleteAccountConfirmationView.h"
#include "views/dictionary/UserDictionaryWindow.h"
#include "views/mainwindow/MainWindow.h"
#include "views/settings/AccountSettingsView.h"
#include "views/settings/SettingsWindow.h"
#include "views/toolkit/PhosphorIconLabel.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimeZone>
#include <QToolBar>

namespace voxlane::test {

template <typename Widget = QWidget>
Widget *child(QWidget &root, const char *objectName)
{
    Widget *found = root.findChild<Widget *>(QString::fromLatin1(objectName));
    EXPECT_NE(found, nullptr) << objectName;
    return found;
}

inline QLineEdit *field(QWidget &root, const char *objectName)
{
    return child<QLineEdit>(root, objectName);
}

inline QPushButton *button(QWidget &root, const char *objectName)
{
    return child<QPushButton>(root, objectName);
}

inline QString bannerText(QWidget &form, const char *objectName)
{
    auto *banner = child<AccountMessageBanner>(form, objectName);
    return banner && banner->isVisibleTo(&form) ? banner->text() : QString();
}

// Types as a person would: focus, select what is there, then the keys.
inline void type(QLineEdit *edit, const QString &text)
{
    edit->setFocus();
    edit->selectAll();
    if (text.isEmpty())
        QTest::keyClick(edit, Qt::Key_Backspace);
    else
        QTest::keyClicks(edit, text);
}

// Pastes text into a field the way the clipboard would: one edit of the whole text.
inline void paste(QLineEdit *edit, const QString &text)
{
    edit->setFocus();
    edit->selectAll();
    edit->insert(text);
}

inline void click(QAbstractButton *control)
{
    ASSERT_NE(control, nullptr);
    ASSERT_TRUE(control->isEnabled()) << control->objectName().toStdString();
    QTest::mouseClick(control, Qt::LeftButton);
}

// Clicks a checkbox on its box (a click beside the text does nothing).
inline void tick(QCheckBox *box)
{
    ASSERT_NE(box, nullptr);
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
}

class AccountViewsTest : public ShellTest
{
protected:
    bool waitForRequest() { return waitUntil([&] { return !m_viewModel->account().isAccountRequestRunning(); }); }

    QString mailedCode(const QString &email)
    {
        return backend().state()[QStringLiteral("accounts")][email][QStringLiteral("verificationCode")].toString();
    }

    void setBalance(const QJsonObject &balance)
    {
        backend().mergeState({{QStringLiteral("balances"), QJsonObject{{QStringLiteral("user-demo"), balance}}}});
    }

    AuthenticationGateView *gateOf(QWidget *window)
    {
        return window ? window->findChild<AuthenticationGateView *>() : nullptr;
    }
};

} // namespace voxlane::test
