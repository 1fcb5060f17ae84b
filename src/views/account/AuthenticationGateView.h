#pragma once

#include "AccountAuthenticationForm.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QMainWindow;
class QScrollArea;
class QStackedLayout;

namespace voxlane {

class Account;

// Nothing of the program can be used without a signed-in account: the gate wraps the content of
// each window. While the stored account is being restored at launch it shows only
// "ログイン状態を確認しています…" and the content is not shown. Signed out, it shows the account form:
// in place of the content (settings and word windows), or on a panel over the content, which
// stays visible but inert (main window); that panel cannot be closed, it goes away only when an
// account is signed in. Signed in, it shows the content. Each time the form comes on screen it
// prepares the account form for registration (which also resumes a pending e-mail code step).
// Main thread only.
class AuthenticationGateView : public QWidget
{
    Q_OBJECT

public:
    enum class State { restoring, signedOut, signedIn };

    // `content` makes the wrapped content; it is called once, when the content is first to be
    // shown (never while the account is being restored).
    AuthenticationGateView(Account &account, bool presentsOverContent, std::function<QWidget *()> content,
                           QWidget *parent = nullptr);

    // Puts a gate around the window's central widget, which stays the same object.
    static AuthenticationGateView *wrapCentralWidget(Account &account, QMainWindow *window,
                                                     bool presentsOverContent);
    // Puts a gate in the place of a widget of its parent's layout, around that widget.
    static AuthenticationGateView *wrapLayoutWidget(Account &account, QWidget *widget,
                                                    bool presentsOverContent);

    // The height of the sign-in panel over the content of a gate `containerHeight` high:
    // 48 less than the gate, at least 320 and at most 680.
    static int sheetHeight(int containerHeight);

    // A widget outside the gate that belongs to the content (such as the window's toolbar): it
    // can be used only while the content can.
    void addCompanionWidget(QWidget *widget);

    State state() const;
    bool presentsOverContent() const { return m_presentsOverContent; }
    // The content once made (none before).
    QWidget *content() const { return m_content; }
    // The form on screen: inline or on the panel over the content; none while signed in or restoring.
    AccountAuthenticationForm *form() const { return m_form; }
    // The panel over the content (presentsOverContent only; hidden unless signed out).
    QWidget *sheet() const { return m_sheet; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void update();
    void adoptContent(QWidget *content);
    void ensureContent();
    // Makes or drops the form; true when a new form was made.
    bool showForm(bool shows);
    void layOutSheet();

    Account &m_account;
    bool m_presentsOverContent;
    std::function<QWidget *()> m_makeContent;
    QPointer<QWidget> m_content;
    QStackedLayout *m_stack;
    QWidget *m_restoringPage;
    QWidget *m_contentPage;
    QScrollArea *m_formPage = nullptr; // replacing the content
    QWidget *m_formHost = nullptr;     // the column of the inline form, or the panel's scroll content
    QWidget *m_overlay = nullptr;      // over the content: a dimmed cover with the panel
    QWidget *m_sheet = nullptr;
    QScrollArea *m_sheetScroll = nullptr;
    QPointer<AccountAuthenticationForm> m_form;
    QList<QPointer<QWidget>> m_companions;
};

} // namespace voxlane
