/*
 * Edits the view model's new-session form: a name, a type and, for a media session, a file. Input
 * flows one way and display the other: the widgets write to the form, and the form's change signal
 * runs refresh(), which reads the form back into the widgets. Creating goes through
 * MainViewModel::createNewSession, from the create button or from Return in the name field, which
 * eventFilter() catches. The one piece of state this code keeps for itself is m_nameEdited, which
 * tells a proposed name from one the user has typed.
 */
#include "NewSessionSheet.h"
#include "views/toolkit/FieldEdits.h"

#include "SessionHeaderBar.h"

#include "viewmodel/MainViewModel.h"
#include "views/captions/CaptionSegmentedPicker.h"
#include "views/toolkit/PhosphorIconStore.h"
#include "views/toolkit/AppearanceColors.h"
#include "views/toolkit/TextSize.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace voxlane {

namespace {

// The font is derived from the sheet and not from the new label, which has no parent yet and so
// has not inherited the sheet's font.
QLabel *makeNote(const QString &text, QWidget &owner)
{
    auto *note = new QLabel(text);
    note->setWordWrap(true);
    note->setFont(captionFont(owner.font()));
    appearance::setSecondaryText(note);
    return note;
}

} // namespace

// m_signInNote starts as null because makeNote() needs the sheet's font; it is created in the
// body, before the first refresh() uses it.
NewSessionSheet::NewSessionSheet(MainViewModel &viewModel, QWidget *parent)
    : QWidget(parent), m_viewModel(viewModel), m_name(new QLineEdit),
      m_type(new CaptionSegmentedPicker(QStringLiteral("セッションの種類"),
                                        {QStringLiteral("リアルタイム音声認識"), QStringLiteral("動画・音声ファイル")})),
      m_mediaSection(new QWidget), m_fileButton(new QPushButton), m_signInNote(nullptr),
      m_cancel(new QPushButton(QStringLiteral("キャンセル"))), m_create(new QPushButton(QStringLiteral("作成")))
{
    setObjectName(QStringLiteral("newSessionSheetContent"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);

    auto *title = new QLabel(QStringLiteral("新しいセッション"));
    QFont titleFont = withDesignTextSize(title->font(), 17);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    column->addWidget(title);

    m_name->setObjectName(QStringLiteral("newSessionNameField"));
    m_name->setPlaceholderText(QStringLiteral("セッション名"));
    m_name->setAccessibleName(QStringLiteral("セッション名"));
    // Sends the field's events through eventFilter() first, so Return can be handled before the
    // field sees it.
    m_name->installEventFilter(this);
    followFieldEdits(m_name, this, [this](const QString &text) {
        // Set before the form is changed: the form's change signal leads to refresh(), which must
        // already know that the name is the user's and leave it unselected. Nothing in this code
        // clears the flag again.
        m_nameEdited = true;
        m_viewModel.newSessionForm().setName(text);
    });
    column->addWidget(m_name);

    auto *typeRow = new QHBoxLayout;
    typeRow->addWidget(new QLabel(QStringLiteral("セッションの種類")));
    m_type->setObjectName(QStringLiteral("newSessionTypePicker"));
    connect(m_type, &CaptionSegmentedPicker::picked, this, [this](int index) {
        // Index 1 is the second label given to the picker, the file session; any other index means
        // live. refresh() maps the type back with the same numbers, so the labels and both
        // mappings have to change together.
        m_viewModel.newSessionForm().setType(index == 1 ? VoxlaneSessionType::media : VoxlaneSessionType::live);
    });
    typeRow->addWidget(m_type, 1);
    column->addLayout(typeRow);

    m_mediaSection->setObjectName(QStringLiteral("newSessionMediaSection"));
    auto *media = new QVBoxLayout(m_mediaSection);
    media->setContentsMargins(0, 0, 0, 0);
    media->setSpacing(8);
    m_fileButton->setObjectName(QStringLiteral("newSessionFileButton"));
    m_fileButton->setIconSize({16, 16});
    m_fileButton->setIcon(PhosphorIconStore::shared().icon(PhosphorIcon::filePlus, PhosphorIconWeight::regular));
    // Return on the file button (where the focus comes back after choosing) creates, as anywhere
    // else in the sheet; only a click or Space opens the chooser.
    m_fileButton->setAutoDefault(false);
    connect(m_fileButton, &QPushButton::clicked, &viewModel.newSessionForm(),
            &NewSessionForm::presentNewSessionFileChooser);
    media->addWidget(m_fileButton, 0, Qt::AlignLeft);
    media->addWidget(makeNote(QStringLiteral("ファイルを読み込んでセッションを作成するだけでは、認識時間は消費されません。"
                                             "作成後に「文字起こしを開始」を押すと、音声認識を開始します。"),
                              *this));
    m_signInNote = makeNote(QStringLiteral("セッションはこのコンピューターに保存できます。ファイル音声認識を開始するにはログインが必要です。"), *this);
    m_signInNote->setObjectName(QStringLiteral("newSessionSignInNote"));
    media->addWidget(m_signInNote);
    column->addWidget(m_mediaSection);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel->setObjectName(QStringLiteral("newSessionCancelButton"));
    // In a dialog, an auto-default button becomes the default one while it has the focus. Turning
    // this off keeps Return from cancelling when the focus is on this button.
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, &viewModel.newSessionForm(), &NewSessionForm::dismiss);
    buttons->addWidget(m_cancel);
    m_create->setObjectName(QStringLiteral("newSessionCreateButton"));
    m_create->setDefault(true);
    connect(m_create, &QPushButton::clicked, &viewModel, &MainViewModel::createNewSession);
    buttons->addWidget(m_create);
    column->addLayout(buttons);

    connect(&viewModel.newSessionForm(), &NewSessionForm::changed, this, &NewSessionSheet::refresh);
    connect(&viewModel.account(), &Account::authenticationChanged, this, &NewSessionSheet::refresh);
    refresh();
}

// Brings all widgets in line with the form and the sign-in state. It may run while the user is
// typing, as each edit goes through the form.
void NewSessionSheet::refresh()
{
    // The field is written only when its text differs. After an ordinary keystroke both sides
    // already match, so the cursor and the selection are left alone.
    if (m_name->text() != m_viewModel.newSessionForm().name()) {
        showFieldText(m_name, m_viewModel.newSessionForm().name());
        // A proposed name stays selected until the user types: typing replaces it.
        if (!m_nameEdited)
            m_name->selectAll();
    }
    const bool isMedia = m_viewModel.newSessionForm().type() == VoxlaneSessionType::media;
    m_type->setCurrentIndex(isMedia ? 1 : 0);
    m_mediaSection->setVisible(isMedia);
    const std::optional<QString> fileName = m_viewModel.newSessionForm().mediaFileName();
    // Without a chosen file the button shows the prompt to choose one. The accessible name below
    // is copied from the text, so a screen reader hears the file name as well.
    m_fileButton->setText(fileName.value_or(QStringLiteral("動画・音声ファイルを選択")));
    m_fileButton->setAccessibleName(m_fileButton->text());
    m_signInNote->setVisible(!m_viewModel.account().isAuthenticated());
    const bool hasName = !m_viewModel.newSessionForm().name().trimmed().isEmpty();
    // A name of spaces only counts as empty. A live session needs just a name; a media session
    // also needs a file. Being signed out shows the note but does not disable the button.
    m_create->setEnabled(hasName && !(isMedia && !fileName));
}

void NewSessionSheet::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The proposed name starts selected in the focused field: typing replaces it.
    m_name->setFocus(Qt::OtherFocusReason);
    // Selects the whole name each time the sheet is shown, regardless of m_nameEdited.
    m_name->selectAll();
}

bool NewSessionSheet::eventFilter(QObject *watched, QEvent *event)
{
    // Return in the name field creates, whatever the state of "作成" (the view model decides);
    // the key goes no further, so the sheet's default button does not create a second time.
    if (watched == m_name && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        // Key_Return is the main key and Key_Enter the one on the keypad. Modifiers are not looked
        // at, so Shift+Return creates as well.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            m_viewModel.createNewSession();
            return true;
        }
    }
    // Everything else takes its normal course, so typing in the field is unaffected.
    return QWidget::eventFilter(watched, event);
}

} // namespace voxlane
