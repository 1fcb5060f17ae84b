/*
 * Shows the account form and moves it between its three steps: signing in or registering, entering
 * an e-mailed code, and asking for a password reset mail. The Account holds the typed values, the
 * mode, the messages and the request state; field edits go to it through its setters, and its
 * change signals lead back to refresh(), which writes that state into the widgets. The form itself
 * remembers whether the reset step and the resend password are open, and what it last saw, so that
 * it can tell changes apart. step() derives the step to show and stepWidget() builds it on first
 * use, so code that touches widgets of the code or reset step must call stepWidget() first or
 * check that the step exists.
 */
#include "AccountAuthenticationForm.h"
#include "views/toolkit/FieldEdits.h"

#include "AccountViewStyle.h"

#include "viewmodel/AccountFormState.h"
#include "viewmodel/Account.h"
#include "views/toolkit/PhosphorIconLabel.h"
#include "views/toolkit/SegmentChoice.h"
#include "views/toolkit/AppearanceColors.h"
#include "views/toolkit/WindowHeightForWidth.h"

#include <QApplication>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace voxlane {
namespace {

using accountstyle::TextStyle;

constexpr int kIconSize = 16;

// The code as the code field keeps it: the characters with a numeric type, at most six.
QString cleanedVerificationCode(const QString &typed)
{
    // Works on code points rather than UTF-16 units, so a digit stored as a surrogate pair counts
    // once and is never cut in half. For the digits 1234567 the loop stops at i = 6 and gives
    // 123456; a shorter code comes back whole.
    const QList<uint> digits = AccountFormState::verificationCodeDigits(typed).toUcs4();
    QString cleaned;
    for (qsizetype i = 0; i < digits.size() && i < 6; ++i) {
        // toUcs4() yields uint while fromUcs4() takes char32_t, hence the copy. The length 1 is
        // needed because a single character has no terminator.
        const char32_t character = digits[i];
        cleaned.append(QString::fromUcs4(&character, 1));
    }
    return cleaned;
}

// The title doubles as the accessible name, so code that changes the text later has to set both,
// as the refresh methods do for the submit and resend buttons, which start out untitled.
QPushButton *makeButton(const QString &title, const QString &objectName, QWidget *parent)
{
    auto *button = new QPushButton(title, parent);
    button->setObjectName(objectName);
    button->setAccessibleName(title);
    // Return is handled by the form itself (the step's default action), never by a dialog around it.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

// A text field kept equal to a view-model value without moving the caret needlessly.
void showValue(QLineEdit *field, const QString &value)
{
    showFieldText(field, value);
}

// Shows or hides a step or group of the form. One that was never shown or hidden, under a parent
// not on screen yet, comes on screen with its parent anyway: showing it now would lay out its
// wrapped texts at a width the form does not have yet, and again once it has (a sign-out builds a
// form in every window that shows one, all in one turn).
void setPartVisible(QWidget *part, bool visible)
{
    // Qt sets this attribute at the first explicit show or hide. A part that was hidden once
    // therefore fails the test and gets a real setVisible(true); without it, the part would stay
    // hidden when its parent appears.
    const bool appearsWithParent = !part->testAttribute(Qt::WA_WState_ExplicitShowHide) && part->parentWidget()
                                   && !part->parentWidget()->isVisible();
    // Only showing may be left to the parent. Hiding has to go through even before the parent is
    // on screen, or the part would appear along with it.
    if (visible && appearsWithParent)
        return;
    part->setVisible(visible);
}

// Installs the layout on the parent, which must not have one yet. The margins are zero so that the
// row lines up with the edges of its step.
QHBoxLayout *row(QWidget *parent, int spacing = 8)
{
    auto *layout = new QHBoxLayout(parent);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// The product's logo: the waveform mark and the name, within 190 × 52.
QWidget *makeLogo(QWidget *parent)
{
    auto *logo = new QWidget(parent);
    logo->setObjectName(QStringLiteral("accountLogo"));
    logo->setAccessibleName(QStringLiteral("Voxlane"));
    logo->setMaximumSize(190, 52);
    auto *layout = row(logo, 8);
    auto *mark = new PhosphorIconView(PhosphorIcon::waveform, PhosphorIconWeight::bold, 36, logo);
    mark->setColor(logo->palette().color(QPalette::Highlight));
    auto *name = new QLabel(QStringLiteral("Voxlane"), logo);
    QFont font = name->font();
    // pointSizeF() is -1 for a font sized in pixels, so 10 points stand in for it and the name
    // gets 20; an 11-point font gives 22.
    font.setPointSizeF((font.pointSizeF() > 0 ? font.pointSizeF() : 10.0) * 2.0);
    font.setWeight(QFont::Bold);
    name->setFont(font);
    layout->addWidget(mark, 0, Qt::AlignVCenter);
    layout->addWidget(name, 0, Qt::AlignVCenter);
    return logo;
}

} // namespace

// The last seen mode, messages and sign-in state start from the account's present values. The
// first refresh() thus sees no change of mode and leaves a message that is already there alone,
// and an account that is signed in already is not reported as newly authenticated.
AccountAuthenticationForm::AccountAuthenticationForm(Account &account, Options options, QWidget *parent)
    : QWidget(parent), m_account(account), m_options(std::move(options)), m_lastMode(account.accountMode()),
      m_lastErrorMessage(account.accountErrorMessageText()),
      m_lastNoticeMessage(account.accountNoticeMessageText()), m_lastAuthenticated(account.isAuthenticated())
{
    // A form created while a code is awaited starts with the code step as its last step, so the
    // first refresh() does not take it for a change and moves no focus.
    m_lastStep = step();
    setObjectName(QStringLiteral("accountAuthenticationForm"));
    // The form is 430 wide wherever it is shown; its wrapped texts take the lines they need.
    setMinimumWidth(430);
    WindowHeightForWidth::install(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);

    auto *logoRow = new QHBoxLayout;
    logoRow->addStretch(1);
    logoRow->addWidget(makeLogo(this));
    logoRow->addStretch(1);
    column->addLayout(logoRow);

    if (m_options.requiresAuthentication) {
        QLabel *headline = accountstyle::makeLabel(QStringLiteral("Voxlaneの利用にはログインが必要です。"), TextStyle::body, this);
        headline->setObjectName(QStringLiteral("accountHeadline"));
        headline->setAlignment(Qt::AlignHCenter);
        accountstyle::makeSecondary(headline);
        column->addWidget(headline);
    }

    // Both banners stand above the steps and serve them all; refresh() sets their texts and hides
    // a banner whose text is empty.
    m_errorBanner = new AccountMessageBanner(PhosphorIcon::warning, appearance::Tone::error, this);
    m_errorBanner->setObjectName(QStringLiteral("accountErrorBanner"));
    column->addWidget(m_errorBanner);
    m_noticeBanner = new AccountMessageBanner(PhosphorIcon::checkCircle, appearance::Tone::success, this);
    m_noticeBanner->setObjectName(QStringLiteral("accountNoticeBanner"));
    column->addWidget(m_noticeBanner);

    // The code and reset steps are built when first shown: most forms never leave the sign-in
    // step, and a sign-out builds a form in every window that shows one, all in one turn.
    m_signInStep = buildSignInStep(this);
    column->addWidget(m_signInStep);
    // Takes up the spare height below the steps. stepWidget() inserts later steps above it, so
    // they stay at the top as well.
    column->addStretch(1);

    // The connections come before the first refresh(): where refresh() corrects the account it
    // returns early and counts on the change signal to run it again.
    connect(&m_account, &Account::accountFormChanged, this, &AccountAuthenticationForm::refresh);
    connect(&m_account, &Account::serviceConfigurationChanged, this, &AccountAuthenticationForm::refresh);
    connect(&m_account, &Account::authenticationChanged, this,
            &AccountAuthenticationForm::refreshAuthentication);
    refresh();
}

// Puts a caption above the field only where authentication is required; elsewhere the placeholder
// has to tell what the field is for. The field moves into the group, so callers lay out and hide
// the group, not the field, as refresh() does with the password confirmation.
QWidget *AccountAuthenticationForm::fieldGroup(QWidget *parent, const QString &caption, QLineEdit *field)
{
    auto *group = new QWidget(parent);
    auto *layout = new QVBoxLayout(group);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    if (m_options.requiresAuthentication && !caption.isEmpty()) {
        QLabel *label = accountstyle::makeLabel(caption, TextStyle::body, group);
        label->setBuddy(field);
        layout->addWidget(label);
    }
    field->setParent(group);
    layout->addWidget(field);
    return group;
}

// Creates a field whose edits go to the given Account setter; the caller still has to place it in
// a layout. Two fields may share a setter: the sign-in and reset steps both write the e-mail
// input, and the sign-in and resend fields both write the password input, so what is typed in one
// shows up in the other.
QLineEdit *AccountAuthenticationForm::addField(QWidget *parent, const QString &objectName, const QString &caption,
                                               const QString &placeholder, bool secret,
                                               void (Account::*setter)(const QString &))
{
    auto *field = new QLineEdit(parent);
    field->setObjectName(objectName);
    field->setPlaceholderText(placeholder);
    field->setAccessibleName(caption.isEmpty() ? placeholder : caption);
    if (secret) {
        // Besides masking the text, the hints ask the input method not to store the password or
        // offer predictions from it.
        field->setEchoMode(QLineEdit::Password);
        field->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    }
    // The account is captured by pointer: GCC 12's sanitizer instrumentation reads outside the
    // closure for a member-function call through a reference member, and aborts sanitized runs.
    followFieldEdits(field, this, [account = &m_account, setter](const QString &text) { (account->*setter)(text); });
    return field;
}

// Serves login and registration with one set of widgets. Whatever depends on the mode or a running
// request (the confirmation group, the forgotten-password button, the submit title, the busy
// texts) is left for refresh() to set.
QWidget *AccountAuthenticationForm::buildSignInStep(QWidget *parent)
{
    auto *step = new QWidget(parent);
    step->setObjectName(QStringLiteral("accountSignInStep"));
    auto *layout = new QVBoxLayout(step);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(18);

    // 1. The segmented picker of the mode.
    auto *picker = new QWidget(step);
    picker->setObjectName(QStringLiteral("accountModePicker"));
    auto *pickerLayout = row(picker, 0);
    m_modeGroup = new QButtonGroup(picker);
    m_modeGroup->setExclusive(true);
    m_registerSegment = makeButton(QStringLiteral("アカウント作成"), QStringLiteral("accountModeRegister"), picker);
    m_loginSegment = makeButton(QStringLiteral("ログイン"), QStringLiteral("accountModeLogin"), picker);
    for (QPushButton *segment : {m_registerSegment, m_loginSegment}) {
        segment->setCheckable(true);
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        pickerLayout->addWidget(segment);
    }
    // The ids are what the handler below receives: 0 means registration, any other id login.
    m_modeGroup->addButton(m_registerSegment, 0);
    m_modeGroup->addButton(m_loginSegment, 1);
    // A choice only changes the account's mode. Leaving the reset step and clearing old messages
    // follow in refresh(), so a mode changed from elsewhere is treated the same way.
    onSegmentChosen(*m_modeGroup, this, [this](int id) {
        m_account.setAccountMode(id == 0 ? AccountMode::registerAccount : AccountMode::login);
    });
    layout->addWidget(picker);

    // 2. What a free account offers.
    const bool neutral = m_options.requiresAuthentication;
    // The fill is computed from a palette rather than fixed as a colour: 4% of the text colour
    // where authentication is required, otherwise 8% of the highlight. The flag is captured by
    // value because the function can be called after this method has returned.
    auto *guidance = new RoundedPanel(
        10,
        [neutral](const QPalette &palette) {
            QColor fill = neutral ? palette.color(QPalette::WindowText) : palette.color(QPalette::Highlight);
            fill.setAlphaF(neutral ? 0.04f : 0.08f);
            return fill;
        },
        step);
    guidance->setObjectName(QStringLiteral("accountGuidance"));
    auto *guidanceLayout = new QVBoxLayout(guidance);
    guidanceLayout->setContentsMargins(12, 12, 12, 12);
    guidanceLayout->setSpacing(10);
    QLabel *guidanceTitle = accountstyle::makeLabel(QStringLiteral("無料アカウントでできること"), TextStyle::callout, guidance);
    guidanceTitle->setFont(accountstyle::font(guidance, TextStyle::callout, QFont::DemiBold));
    guidanceLayout->addWidget(guidanceTitle);
    // Starts without a title. refresh() fills in the account's free time through m_freeTimeText
    // and gives the same text to that label's parent as its accessible name.
    auto *freeTime = new PhosphorIconLabel(QString(), PhosphorIcon::gift, PhosphorIconWeight::fill, kIconSize, guidance);
    freeTime->setObjectName(QStringLiteral("accountFreeTime"));
    appearance::setToneColor(freeTime->iconView(), appearance::Tone::success);
    freeTime->titleLabel()->setFont(accountstyle::font(guidance, TextStyle::callout));
    freeTime->titleLabel()->setWordWrap(true);
    m_freeTimeText = freeTime->titleLabel();
    guidanceLayout->addWidget(freeTime);
    auto *media = new PhosphorIconLabel(QStringLiteral("動画・音声ファイルから文字起こしできます"), PhosphorIcon::fileVideo,
                                        PhosphorIconWeight::fill, kIconSize, guidance);
    media->iconView()->setColor(guidance->palette().color(QPalette::Highlight));
    media->titleLabel()->setFont(accountstyle::font(guidance, TextStyle::callout));
    media->titleLabel()->setWordWrap(true);
    guidanceLayout->addWidget(media);
    QLabel *pricing = accountstyle::makeLabel(
        QStringLiteral("アカウント作成は無料です。月額料金や自動更新はありません。利用時間は、必要なときに必要な分だけチャージして使えます。"),
        TextStyle::caption, guidance);
    accountstyle::makeSecondary(pricing);
    guidanceLayout->addWidget(pricing);
    layout->addWidget(guidance);

    // 3.–6. The fields.
    const QString emailPlaceholder =
        m_options.requiresAuthentication ? QStringLiteral("name@example.com") : QStringLiteral("メールアドレス");
    // The caption is passed even where none is drawn, since it also becomes the accessible name;
    // the placeholder may be just a sample address.
    m_emailField = addField(step, QStringLiteral("accountEmailField"), QStringLiteral("メールアドレス"), emailPlaceholder,
                            false, &Account::setAccountEmailInput);
    m_emailField->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    layout->addWidget(fieldGroup(step, QStringLiteral("メールアドレス"), m_emailField));
    m_passwordField = addField(step, QStringLiteral("accountPasswordField"), QStringLiteral("パスワード（8文字以上）"),
                               QStringLiteral("パスワード（8文字以上）"), true, &Account::setAccountPasswordInput);
    layout->addWidget(fieldGroup(step, QStringLiteral("パスワード（8文字以上）"), m_passwordField));

    m_forgotPasswordButton = makeButton(QStringLiteral("パスワードを忘れた場合"), QStringLiteral("accountForgotPassword"), step);
    m_forgotPasswordButton->setFlat(true);
    m_forgotPasswordButton->setCursor(Qt::PointingHandCursor);
    appearance::setLinkText(m_forgotPasswordButton);
    // Only switches the step. The mail is requested by the reset step's own button.
    connect(m_forgotPasswordButton, &QPushButton::clicked, this, [this] { showPasswordReset(true); });
    layout->addWidget(m_forgotPasswordButton, 0, Qt::AlignLeft);

    m_confirmationField = addField(step, QStringLiteral("accountConfirmationField"), QStringLiteral("パスワードをもう一度入力"),
                                   QStringLiteral("パスワードをもう一度入力"), true,
                                   &Account::setAccountPasswordConfirmation);
    m_confirmationGroup = fieldGroup(step, QStringLiteral("パスワードをもう一度入力"), m_confirmationField);
    layout->addWidget(m_confirmationGroup);

    // 7. The buttons.
    auto *buttons = new QWidget(step);
    auto *buttonsLayout = row(buttons);
    // The button exists only with allowsDismiss. keyPressEvent() tests the same option before it
    // reads the pointer, so the two conditions must stay in agreement.
    if (m_options.allowsDismiss) {
        m_cancelButton = makeButton(QStringLiteral("キャンセル"), QStringLiteral("accountCancel"), buttons);
        connect(m_cancelButton, &QPushButton::clicked, this, &AccountAuthenticationForm::closeForm);
        buttonsLayout->addWidget(m_cancelButton);
    }
    buttonsLayout->addStretch(1);
    m_signInBusy = accountstyle::makeBusyIndicator(buttons);
    buttonsLayout->addWidget(m_signInBusy);
    m_signInBusyText = accountstyle::makeLabel(QString(), TextStyle::caption, buttons);
    m_signInBusyText->setObjectName(QStringLiteral("accountRequestText"));
    m_signInBusyText->setWordWrap(false);
    accountstyle::makeSecondary(m_signInBusyText);
    buttonsLayout->addWidget(m_signInBusyText);
    m_submitButton = makeButton(QString(), QStringLiteral("accountSubmit"), buttons);
    accountstyle::makeProminent(m_submitButton);
    // No values are passed: the fields have already written them to the account on each edit. The
    // same call serves both modes.
    connect(m_submitButton, &QPushButton::clicked, this, [this] { m_account.submitAccountForm(); });
    buttonsLayout->addWidget(m_submitButton);
    layout->addWidget(buttons);
    return step;
}

// Called by stepWidget() when a code is first awaited. It sets the widget pointers that
// refreshCodeStep() relies on, and leaves the address, the resend title and the enabled states to
// that method.
QWidget *AccountAuthenticationForm::buildCodeStep(QWidget *parent)
{
    auto *step = new QWidget(parent);
    step->setObjectName(QStringLiteral("accountCodeStep"));
    auto *layout = new QVBoxLayout(step);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(18);

    auto *title = new PhosphorIconLabel(QStringLiteral("認証コードを送信しました"), PhosphorIcon::envelopeSimple,
                                        PhosphorIconWeight::regular, kIconSize, step);
    title->titleLabel()->setFont(accountstyle::font(step, TextStyle::title2, QFont::DemiBold));
    layout->addWidget(title);
    QLabel *explanation = accountstyle::makeLabel(
        QStringLiteral("メールに記載された6桁のコードを入力してください。コードの有効時間は10分です。"), TextStyle::body, step);
    accountstyle::makeSecondary(explanation);
    layout->addWidget(explanation);
    m_codeEmailText = accountstyle::makeLabel(QString(), TextStyle::body, step);
    m_codeEmailText->setObjectName(QStringLiteral("accountCodeEmail"));
    m_codeEmailText->setFont(accountstyle::font(step, TextStyle::body, QFont::Medium));
    m_codeEmailText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_codeEmailText);

    m_codeField = new QLineEdit(step);
    m_codeField->setObjectName(QStringLiteral("accountCodeField"));
    m_codeField->setPlaceholderText(QStringLiteral("6桁の認証コード"));
    m_codeField->setAccessibleName(QStringLiteral("6桁の認証コード"));
    m_codeField->setAlignment(Qt::AlignCenter);
    QFont codeFont = accountstyle::font(step, TextStyle::title2);
    codeFont.setStyleHint(QFont::Monospace);
    codeFont.setFamilies({QStringLiteral("monospace")});
    m_codeField->setFont(codeFont);
    m_codeField->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhNoPredictiveText);
    // The raw text goes to the account and refresh() cleans it there. The field has no length
    // limit on purpose: a limit of six would cut a pasted "123 456" to "123 45" and lose the last
    // digit, whereas cleaning gives 123456.
    followFieldEdits(m_codeField, this, [this](const QString &text) { m_account.setAccountVerificationCode(text); });
    layout->addWidget(m_codeField);

    // Stays hidden until pressResend() finds no password to send with, because checking the code
    // needs none.
    m_resendPasswordGroup = new QWidget(step);
    auto *resendLayout = new QVBoxLayout(m_resendPasswordGroup);
    resendLayout->setContentsMargins(0, 0, 0, 0);
    resendLayout->setSpacing(18);
    m_resendPasswordField = addField(m_resendPasswordGroup, QStringLiteral("accountResendPasswordField"), QString(),
                                     QStringLiteral("コードを再送する場合のパスワード"), true,
                                     &Account::setAccountPasswordInput);
    resendLayout->addWidget(m_resendPasswordField);
    QLabel *resendNote = accountstyle::makeLabel(
        QStringLiteral("コードの確認にはパスワードは不要です。コードを再送する場合だけ入力してください。"), TextStyle::caption,
        m_resendPasswordGroup);
    accountstyle::makeSecondary(resendNote);
    resendLayout->addWidget(resendNote);
    layout->addWidget(m_resendPasswordGroup);

    auto *firstRow = new QWidget(step);
    auto *firstLayout = row(firstRow);
    if (m_options.allowsDismiss) {
        m_closeButton = makeButton(QStringLiteral("閉じる"), QStringLiteral("accountClose"), firstRow);
        connect(m_closeButton, &QPushButton::clicked, this, &AccountAuthenticationForm::closeForm);
        firstLayout->addWidget(m_closeButton);
    }
    m_backToRegisterButton =
        makeButton(QStringLiteral("アカウント作成に戻る"), QStringLiteral("accountBackToRegister"), firstRow);
    connect(m_backToRegisterButton, &QPushButton::clicked, this, [this] {
        // Cleared before the account call, whose change signal may run refresh() straight away.
        // The refresh() at the end covers the case where no signal comes.
        m_showsResendPassword = false;
        m_account.cancelPendingEmailVerification();
        refresh();
    });
    firstLayout->addWidget(m_backToRegisterButton);
    firstLayout->addStretch(1);
    layout->addWidget(firstRow);

    auto *secondRow = new QWidget(step);
    auto *secondLayout = row(secondRow);
    m_resendButton = makeButton(QString(), QStringLiteral("accountResend"), secondRow);
    connect(m_resendButton, &QPushButton::clicked, this, &AccountAuthenticationForm::pressResend);
    secondLayout->addWidget(m_resendButton);
    secondLayout->addStretch(1);
    m_codeBusy = accountstyle::makeBusyIndicator(secondRow);
    secondLayout->addWidget(m_codeBusy);
    m_verifyButton = makeButton(QStringLiteral("認証してログイン"), QStringLiteral("accountVerify"), secondRow);
    accountstyle::makeProminent(m_verifyButton);
    connect(m_verifyButton, &QPushButton::clicked, this, [this] { m_account.verifyEmailCode(); });
    secondLayout->addWidget(m_verifyButton);
    layout->addWidget(secondRow);
    return step;
}

QWidget *AccountAuthenticationForm::buildResetStep(QWidget *parent)
{
    auto *step = new QWidget(parent);
    step->setObjectName(QStringLiteral("accountResetStep"));
    auto *layout = new QVBoxLayout(step);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(18);

    auto *title = new PhosphorIconLabel(QStringLiteral("パスワードを再設定"), PhosphorIcon::keyReturn,
                                        PhosphorIconWeight::regular, kIconSize, step);
    title->titleLabel()->setFont(accountstyle::font(step, TextStyle::title2, QFont::DemiBold));
    layout->addWidget(title);
    QLabel *explanation = accountstyle::makeLabel(
        QStringLiteral("登録したメールアドレスへ、パスワード再設定用のリンクを送信します。"), TextStyle::body, step);
    accountstyle::makeSecondary(explanation);
    layout->addWidget(explanation);
    // Shares the account's e-mail input with the sign-in step, so an address typed there is
    // already filled in here and survives the way back.
    m_resetEmailField = addField(step, QStringLiteral("accountResetEmailField"), QString(), QStringLiteral("メールアドレス"),
                                 false, &Account::setAccountEmailInput);
    m_resetEmailField->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    layout->addWidget(m_resetEmailField);

    auto *buttons = new QWidget(step);
    auto *buttonsLayout = row(buttons);
    m_backToLoginButton = makeButton(QStringLiteral("ログインに戻る"), QStringLiteral("accountBackToLogin"), buttons);
    connect(m_backToLoginButton, &QPushButton::clicked, this, [this] { showPasswordReset(false); });
    buttonsLayout->addWidget(m_backToLoginButton);
    buttonsLayout->addStretch(1);
    m_resetBusy = accountstyle::makeBusyIndicator(buttons);
    buttonsLayout->addWidget(m_resetBusy);
    m_sendResetButton = makeButton(QStringLiteral("再設定メールを送信"), QStringLiteral("accountSendReset"), buttons);
    accountstyle::makeProminent(m_sendResetButton);
    connect(m_sendResetButton, &QPushButton::clicked, this, [this] { m_account.requestPasswordReset(); });
    buttonsLayout->addWidget(m_sendResetButton);
    layout->addWidget(buttons);
    return step;
}

// The order decides when both conditions hold: an awaited code wins over an open reset step. The
// reset flag can stay set underneath until showPasswordReset(false) or a change of mode clears it.
AccountAuthenticationForm::Step AccountAuthenticationForm::step() const
{
    if (m_account.isVerificationEmailSent())
        return Step::emailCode;
    if (m_showsPasswordReset)
        return Step::passwordReset;
    return Step::signIn;
}

QWidget *AccountAuthenticationForm::stepWidget(Step step)
{
    // Points at the member itself, so the assignment below fills it. The constructor has set the
    // sign-in step before the first call, so only two builders are left to choose from. The new
    // step is hidden explicitly, which makes setPartVisible() really show it later.
    QWidget **built = step == Step::emailCode ? &m_codeStep : step == Step::passwordReset ? &m_resetStep : &m_signInStep;
    if (!*built) {
        *built = step == Step::emailCode ? buildCodeStep(this) : buildResetStep(this);
        (*built)->hide();
        // Right below the sign-in step: only one step is on screen at a time.
        auto *column = static_cast<QVBoxLayout *>(layout());
        // Without a headline the column holds the logo at 0, the banners at 1 and 2 and the
        // sign-in step at 3, so a new step goes to 4, above the stretch. A second one built later
        // also takes 4 and moves the first to 5.
        column->insertWidget(column->indexOf(m_signInStep) + 1, *built);
    }
    return *built;
}

void AccountAuthenticationForm::focusFirstField()
{
    // Builds the current step if need be; until then the code and reset fields used below do not
    // exist.
    stepWidget(step());
    switch (step()) {
    case Step::signIn:
        m_emailField->setFocus();
        break;
    case Step::emailCode:
        m_codeField->setFocus();
        break;
    case Step::passwordReset:
        m_resetEmailField->setFocus();
        break;
    }
}

// The completion callback runs here too, although nobody signed in. Whoever passes it must take it
// as "the form is done" and ask the account whether it is authenticated.
void AccountAuthenticationForm::closeForm()
{
    m_account.dismissAccountSheet();
    if (m_options.onAuthenticationCompleted)
        m_options.onAuthenticationCompleted();
}

void AccountAuthenticationForm::pressResend()
{
    // With a password at hand one press sends the code again. Without one, the first press only
    // reveals the password field, and the button then stays disabled until something is typed; the
    // next press sends.
    if (!m_account.accountPasswordInput().isEmpty()) {
        m_account.resendVerificationCode();
        return;
    }
    // Without a password nothing can be sent: the field for it comes first.
    m_showsResendPassword = true;
    refresh();
    // Comes after refresh(), which has just made the field's group visible.
    m_resendPasswordField->setFocus();
}

void AccountAuthenticationForm::showPasswordReset(bool shows)
{
    // Set before the account calls below, since their change signals may run refresh() at once and
    // it has to see the new step. Opening the reset step drops the typed password, while the
    // e-mail address is kept; going back does not bring the password back.
    m_showsPasswordReset = shows;
    if (shows)
        m_account.setAccountPasswordInput(QString());
    m_account.clearAccountMessages();
    refresh();
}

// Can be entered again from within itself, because the account setters it calls raise the signals
// it is connected to. After such a call it returns at once: the nested run has updated the
// widgets, and the values read at the top would be out of date.
void AccountAuthenticationForm::refresh()
{
    const AccountMode mode = m_account.accountMode();
    const QString errorMessage = m_account.accountErrorMessageText();
    const QString noticeMessage = m_account.accountNoticeMessageText();
    const bool showsCodeStep = m_account.isVerificationEmailSent();

    // The code field keeps digits only, six at most; setting the cleaned value refreshes again.
    if (showsCodeStep) {
        const QString code = m_account.accountVerificationCode();
        const QString cleaned = cleanedVerificationCode(code);
        // Comes to rest after one correction, since a cleaned code passes unchanged: "12a3" is set
        // to "123", and the nested run finds nothing more to remove.
        if (cleaned != code) {
            m_account.setAccountVerificationCode(cleaned);
            return;
        }
    }

    // A change of mode leaves the reset step and empties both message lines, unless the change
    // came together with a message of its own (such as the end of an e-mail verification that
    // asks to sign in now): that message is meant for the form that follows.
    if (mode != m_lastMode) {
        // Recorded before the messages are cleared, so the nested refresh() no longer sees a
        // change of mode.
        m_lastMode = mode;
        m_showsPasswordReset = false;
        // Messages equal to those of the previous refresh are left over from the old mode. An
        // error A that was on screen at the switch is cleared; a notice B that arrives with the
        // switch differs from the last one and stays. With both lines empty there is nothing to
        // clear, and returning would wait for a signal that might not come.
        if (errorMessage == m_lastErrorMessage && noticeMessage == m_lastNoticeMessage
            && (!errorMessage.isEmpty() || !noticeMessage.isEmpty())) {
            m_account.clearAccountMessages();
            return;
        }
    }
    // The next change of mode compares against these, so they must be updated on each run that
    // gets this far.
    m_lastErrorMessage = errorMessage;
    m_lastNoticeMessage = noticeMessage;

    const bool running = m_account.isAccountRequestRunning();
    const bool registering = mode == AccountMode::registerAccount;
    const Step shown = step();

    m_errorBanner->setText(errorMessage);
    m_errorBanner->setVisible(!errorMessage.isEmpty());
    m_noticeBanner->setText(noticeMessage);
    m_noticeBanner->setVisible(!noticeMessage.isEmpty());
    // When the step changes under the keyboard focus, the focus moves to the new step's first field.
    QWidget *focused = QApplication::focusWidget();
    // Read before the steps are switched, because hiding the focused widget takes the focus away
    // from it. Focus outside the form does not count, so a background update never pulls the
    // keyboard out of another window.
    const bool hadFocus = focused && isAncestorOf(focused);
    // Makes sure the step to show exists before the null checks below; a step not built yet and
    // not wanted is simply skipped.
    stepWidget(shown);
    setPartVisible(m_signInStep, shown == Step::signIn);
    if (m_codeStep)
        setPartVisible(m_codeStep, shown == Step::emailCode);
    if (m_resetStep)
        setPartVisible(m_resetStep, shown == Step::passwordReset);
    if (shown != m_lastStep) {
        m_lastStep = shown;
        // Focus moves only if the widget that had it went away with its step. Steps are hidden and
        // not deleted, so the pointer is still valid here.
        if (hadFocus && !focused->isVisible())
            focusFirstField();
    }

    // The sign-in and registration step.
    {
        // Checking the segment here mirrors the account. With the group's signals blocked it is
        // not taken for a choice by the user and sent back as a new mode.
        const QSignalBlocker blocker(m_modeGroup);
        (registering ? m_registerSegment : m_loginSegment)->setChecked(true);
    }
    m_freeTimeText->setText(m_account.freeRecognitionTimeText());
    m_freeTimeText->parentWidget()->setAccessibleName(m_freeTimeText->text());
    // The sign-in fields are kept up to date even while another step is showing, so they are right
    // as soon as this step returns.
    showValue(m_emailField, m_account.accountEmailInput());
    showValue(m_passwordField, m_account.accountPasswordInput());
    showValue(m_confirmationField, m_account.accountPasswordConfirmation());
    for (QLineEdit *field : {m_emailField, m_passwordField, m_confirmationField})
        field->setEnabled(!running);
    m_forgotPasswordButton->setVisible(!registering);
    setPartVisible(m_confirmationGroup, registering);
    m_signInBusy->setVisible(running);
    m_signInBusyText->setVisible(running);
    m_signInBusyText->setText(registering ? QStringLiteral("作成中…") : QStringLiteral("ログイン中…"));
    const QString submitTitle = registering ? QStringLiteral("アカウント作成") : QStringLiteral("ログイン");
    m_submitButton->setText(submitTitle);
    m_submitButton->setAccessibleName(submitTitle);
    // Depends only on the running request, not on what the fields contain. Return clicks this same
    // button and checks that it is enabled, so neither way starts a second request meanwhile.
    m_submitButton->setEnabled(!running);

    if (m_codeStep)
        refreshCodeStep(running);
    if (m_resetStep)
        refreshResetStep(running);
}

// Needs the code step to be built. The address shown is the account's current e-mail input.
void AccountAuthenticationForm::refreshCodeStep(bool running)
{
    m_codeEmailText->setText(m_account.accountEmailInput());
    showValue(m_codeField, m_account.accountVerificationCode());
    m_codeField->setEnabled(!running);
    m_resendPasswordGroup->setVisible(m_showsResendPassword);
    showValue(m_resendPasswordField, m_account.accountPasswordInput());
    m_resendPasswordField->setEnabled(!running);
    const QString resendTitle =
        m_showsResendPassword ? QStringLiteral("コードを再送する") : QStringLiteral("コードを再送");
    m_resendButton->setText(resendTitle);
    m_resendButton->setAccessibleName(resendTitle);
    // An empty password disables the button only once its field is showing. Before that it must
    // stay enabled, since pressing it is what reveals the field.
    m_resendButton->setEnabled(!running && !(m_showsResendPassword && m_account.accountPasswordInput().isEmpty()));
    m_codeBusy->setVisible(running);
    // Counts code points, as the cleaning does, so six digits are six whatever their UTF-16
    // length. With five the button stays disabled.
    m_verifyButton->setEnabled(!running && m_account.accountVerificationCode().toUcs4().size() == 6);
}

void AccountAuthenticationForm::refreshResetStep(bool running)
{
    showValue(m_resetEmailField, m_account.accountEmailInput());
    m_resetEmailField->setEnabled(!running);
    m_resetBusy->setVisible(running);
    m_sendResetButton->setEnabled(!running);
}

// Reports only the change from signed out to signed in; signals that leave the state as it was are
// dropped. A sign-out is recorded without a callback, so the next sign-in counts as a change
// again.
void AccountAuthenticationForm::refreshAuthentication()
{
    const bool authenticated = m_account.isAuthenticated();
    if (authenticated == m_lastAuthenticated)
        return;
    // Stored before the callback runs, so a further signal raised during it is not reported a
    // second time.
    m_lastAuthenticated = authenticated;
    if (authenticated && m_options.onAuthenticationCompleted)
        m_options.onAuthenticationCompleted();
}

void AccountAuthenticationForm::keyPressEvent(QKeyEvent *event)
{
    // Shift and the keypad flag are let through: Enter on the keypad carries its own modifier and
    // would fail a comparison with NoModifier. Escape below is stricter and accepts no modifier at
    // all.
    const bool plain = !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        // The step's default action; the code step has none.
        stepWidget(step());
        QPushButton *action = nullptr;
        switch (step()) {
        case Step::signIn:
            action = m_submitButton;
            break;
        case Step::passwordReset:
            action = m_sendResetButton;
            break;
        case Step::emailCode:
            break;
        }
        if (action && action->isEnabled())
            action->click();
        // Accepted even if nothing was clicked, as on the code step or during a request; otherwise
        // the key would travel on to a surrounding dialog and could press its default button.
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && m_options.allowsDismiss) {
        // The close button of the step where it is shown; the reset step has none, and Escape
        // does nothing there.
        stepWidget(step());
        QPushButton *close = step() == Step::emailCode ? m_closeButton : (step() == Step::signIn ? m_cancelButton : nullptr);
        if (close)
            close->click();
        // Accepted on the reset step too, so that a surrounding dialog does not close on the key.
        event->accept();
        return;
    }
    // Escape also ends up here when the form may not be dismissed; the base class leaves such keys
    // to the parent widget.
    QWidget::keyPressEvent(event);
}

} // namespace voxlane
