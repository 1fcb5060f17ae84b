/*
 * Lays out two groups, one that opens the word manager and one for the Lingle access token and the
 * accounts cached from it. The data lives in WordDictionaries; the view itself keeps only the last
 * save error, in m_lingleMessage. Showing the page syncs the user dictionary and loads the stored
 * token. Both Lingle buttons run saveAndRefresh(), which saves the token first and starts the
 * download only after that has worked. refresh() then redraws the state, and runs again on each
 * lingleDictionaryChanged.
 */
#include "UserDictionarySettingsView.h"

#include "viewmodel/DisplayDates.h"
#include "viewmodel/WordDictionaries.h"
#include "views/dictionary/LinkButton.h"
#include "views/toolkit/PhosphorIconLabel.h"
#include "views/toolkit/PhosphorIconStore.h"
#include "views/toolkit/AppearanceColors.h"
#include "views/toolkit/VerticalScrollArea.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace voxlane {
namespace {

// The refresh message in red when it tells of a failure, else in the secondary colour.
void colourRefreshMessage(QWidget *label)
{
    // The state is read from a property on the label because this function is given nothing but
    // the widget. Before the first refresh() the property is missing, which counts as no failure.
    const QColor color = label->property("failure").toBool() ? appearance::currentToneText(appearance::Tone::error)
                                                              : appearance::secondaryText(QGuiApplication::palette());
    QPalette palette = label->palette();
    // The disabled colours are left as they are.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        palette.setColor(group, QPalette::WindowText, color);
    label->setPalette(palette);
}

QFont captionFont(const QFont &base)
{
    QFont font = base;
    // A base of 10 points gives 8.5.
    font.setPointSizeF(base.pointSizeF() * 0.85);
    return font;
}

QLabel *secondaryLabel(const QString &text, const QFont &font)
{
    // Created without a parent; the layout it is added to puts it under the right widget.
    auto *label = new QLabel(text);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setWordWrap(true);
    return label;
}

// A button whose face is a layout of its own (the icon and title, or the progress bar): as large as
// that face needs, with the text of the font it has now.
class FaceButton : public QPushButton
{
public:
    using QPushButton::QPushButton;

    // QPushButton's own hint covers only its text and icon, which are not used here, so the face
    // has to be measured too.
    QSize sizeHint() const override { return QPushButton::sizeHint().expandedTo(faceSize()); }
    QSize minimumSizeHint() const override { return QPushButton::minimumSizeHint().expandedTo(faceSize()); }

private:
    // At least 104 wide.
    QSize faceSize() const { return (layout() ? layout()->totalSizeHint() : QSize()).expandedTo(QSize(104, 0)); }
};

} // namespace

// Judges by the wording alone: "更新に失敗しました" counts as a failure, a text with neither phrase does
// not. Rewording the messages of WordDictionaries can therefore change their colour.
bool UserDictionarySettingsView::isFailureMessage(const QString &text)
{
    return text.contains(QStringLiteral("失敗")) || text.contains(QStringLiteral("できません"));
}

UserDictionarySettingsView::UserDictionarySettingsView(WordDictionaries &dictionaries, std::function<void()> openWordManager,
                                                       QWidget *parent)
    : QWidget(parent), m_dictionaries(dictionaries), m_openWordManager(std::move(openWordManager))
{
    setObjectName(QStringLiteral("UserDictionarySettingsView"));
    const QFont base = font();
    const QFont caption = captionFont(base);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new VerticalScrollArea;
    scroll->setAccessibleName(QStringLiteral("単語登録"));
    outer->addWidget(scroll);
    auto *content = new QWidget;
    scroll->setWidget(content);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(8, 12, 8, 12);
    layout->setSpacing(12);

    // Section 1: the user's own words.
    auto *own = new QGroupBox(QStringLiteral("Voxlaneの単語"));
    auto *ownLayout = new QVBoxLayout(own);
    ownLayout->addWidget(secondaryLabel(
        QStringLiteral("単語数が増えても検索・絞り込み・修正しやすい専用ウィンドウで管理します。"), base));
    auto *openManager = new QPushButton(PhosphorIconStore::shared().icon(PhosphorIcon::bookOpenText, PhosphorIconWeight::regular),
                                        QStringLiteral("単語管理ウィンドウを開く"));
    openManager->setIconSize(QSize(16, 16));
    // Makes this the button that Enter presses in a dialog.
    openManager->setDefault(true);
    ownLayout->addWidget(openManager, 0, Qt::AlignLeft);
    layout->addWidget(own);

    // Section 2: Lingle.
    auto *lingle = new QGroupBox(QStringLiteral("リングル辞書"));
    auto *lingleLayout = new QVBoxLayout(lingle);
    lingleLayout->setSpacing(10);
    auto *tokenRow = new QHBoxLayout;
    tokenRow->setSpacing(8);
    auto *tokenLabel = new QLabel(QStringLiteral("アクセストークン"));
    // A column 120 wide, wider where the caption needs it (large text).
    auto *tokenCaption = new QVBoxLayout;
    tokenCaption->addWidget(tokenLabel);
    tokenCaption->addSpacerItem(new QSpacerItem(120, 0, QSizePolicy::Fixed, QSizePolicy::Minimum));
    tokenRow->addLayout(tokenCaption);
    m_tokenField = new QLineEdit;
    // Shows dots instead of the token's characters.
    m_tokenField->setEchoMode(QLineEdit::Password);
    m_tokenField->setMinimumWidth(260);
    m_tokenField->setAccessibleName(QStringLiteral("アクセストークン"));
    tokenLabel->setBuddy(m_tokenField);
    tokenRow->addWidget(m_tokenField, 1);
    m_saveButton = new QPushButton(QStringLiteral("保存"));
    m_saveButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    tokenRow->addWidget(m_saveButton);
    m_refreshButton = new FaceButton;
    // The button has no text of its own, so a screen reader needs the name from here.
    m_refreshButton->setAccessibleName(QStringLiteral("辞書を更新"));
    auto *faceLayout = new QHBoxLayout(m_refreshButton);
    faceLayout->setContentsMargins(10, 5, 10, 5);
    // Holds both faces at once: page 0 is the icon and title, page 1 the progress bar, and
    // refresh() chooses by these numbers. The stack's size hint covers its largest page, so the
    // button keeps its size when they change places.
    m_refreshFace = new QStackedWidget;
    // Without this the face would take the clicks meant for the button around it.
    m_refreshFace->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *idleFace = new PhosphorIconLabel(QStringLiteral("辞書を更新"), PhosphorIcon::arrowClockwise,
                                           PhosphorIconWeight::regular, 16);
    auto *busy = new QProgressBar;
    // An empty range makes the bar show activity without a percentage.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setMaximumSize(60, 8);
    m_refreshFace->addWidget(idleFace);
    m_refreshFace->addWidget(busy);
    faceLayout->addWidget(m_refreshFace, 0, Qt::AlignCenter);
    tokenRow->addWidget(m_refreshButton);
    lingleLayout->addLayout(tokenRow);

    auto *linkRow = new QHBoxLayout;
    auto *registration = new LinkButton(QStringLiteral("リングル単語登録を開く"),
                                        PhosphorIconDescriptor{PhosphorIcon::arrowSquareOut, PhosphorIconWeight::regular});
    linkRow->addWidget(registration);
    linkRow->addStretch(1);
    m_saveMessageLabel = secondaryLabel(QString(), caption);
    m_saveMessageLabel->setWordWrap(false);
    linkRow->addWidget(m_saveMessageLabel);
    lingleLayout->addLayout(linkRow);

    m_refreshMessageLabel = new QLabel;
    // Hands over the same function that refresh() calls directly, so the colour is worked out in
    // one place.
    appearance::followAppearance(m_refreshMessageLabel, colourRefreshMessage);
    m_refreshMessageLabel->setFont(caption);
    m_refreshMessageLabel->setWordWrap(true);
    lingleLayout->addWidget(m_refreshMessageLabel);
    // Stays empty here; refresh() fills it with one row per account.
    m_accountRows = new QVBoxLayout;
    m_accountRows->setSpacing(4);
    lingleLayout->addLayout(m_accountRows);
    m_noAccountsLabel = secondaryLabel(QStringLiteral("アクセストークンを保存して「辞書を更新」を押すと、利用できるアカウントと単語を端末へ保存します。"),
                                       caption);
    lingleLayout->addWidget(m_noAccountsLabel);
    lingleLayout->addWidget(secondaryLabel(QStringLiteral("更新はアカウント単位の全置換です。失敗した場合は前回のキャッシュを維持します。"
                                                          "詳しい使い方はマニュアルで案内します。"),
                                           caption));
    layout->addWidget(lingle);
    layout->addStretch(1);

    connect(openManager, &QPushButton::clicked, this, [this] {
        // Syncs before the window opens. The callback may be empty, in which case only the sync
        // happens.
        m_dictionaries.syncUserDictionary();
        if (m_openWordManager)
            m_openWordManager();
    });
    connect(m_saveButton, &QPushButton::clicked, this, &UserDictionarySettingsView::saveAndRefresh);
    // The same slot as the save button, so a token just typed is saved before it is used for the
    // download.
    connect(m_refreshButton, &QPushButton::clicked, this, &UserDictionarySettingsView::saveAndRefresh);
    connect(registration, &QPushButton::clicked, &m_dictionaries, &WordDictionaries::openLingleWordRegistration);
    connect(&m_dictionaries, &WordDictionaries::lingleDictionaryChanged, this, &UserDictionarySettingsView::refresh);
    // Sets the texts, the visibility and the account rows for the first time, since no signal has
    // arrived yet.
    refresh();
}

// Runs each time the page is shown, not just once. When the stored token arrives it replaces what
// the field holds, including text typed but not saved.
void UserDictionarySettingsView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_dictionaries.syncUserDictionary();
    m_dictionaries.loadStoredLingleAccessToken(this, [this](const QString &token) { m_tokenField->setText(token); });
}

void UserDictionarySettingsView::saveAndRefresh()
{
    // The result may arrive after the page is gone; the callback checks this pointer before it
    // touches any member.
    QPointer<UserDictionarySettingsView> self(this);
    const QString token = m_tokenField->text().trimmed();
    m_dictionaries.saveLingleSettings(token, [self, token](const Result<void, QString> &saved) {
        if (!self)
            return;
        // On failure the field keeps what was typed, the error is shown beside the link, and no
        // download starts.
        if (!saved) {
            self->m_lingleMessage = saved.error();
            self->refresh();
            return;
        }
        // Puts the saved form in the field: "  abc " becomes "abc".
        self->m_tokenField->setText(token);
        self->m_lingleMessage.reset();
        self->refresh();
        // An empty token is saved like any other, but there is nothing to download with it.
        if (!token.isEmpty())
            self->m_dictionaries.refreshLingleDictionaries();
    });
}

// Redraws everything from the current state and asks for nothing new, so it can be called at any
// time on the main thread.
void UserDictionarySettingsView::refresh()
{
    const bool refreshing = m_dictionaries.isLingleDictionaryRefreshing();
    // Both buttons are locked during a download, so a second save cannot start from here
    // meanwhile.
    m_saveButton->setEnabled(!refreshing);
    m_refreshButton->setEnabled(!refreshing);
    m_refreshFace->setCurrentIndex(refreshing ? 1 : 0);

    // Two separate messages: this one is the error of the last save, the one below comes from
    // WordDictionaries.
    m_saveMessageLabel->setText(m_lingleMessage.value_or(QString()));
    m_saveMessageLabel->setVisible(m_lingleMessage.has_value());
    const std::optional<QString> message = m_dictionaries.lingleDictionaryMessage();
    m_refreshMessageLabel->setVisible(message.has_value());
    m_refreshMessageLabel->setText(message.value_or(QString()));
    const bool failure = message && isFailureMessage(*message);
    // Must be set before the colour is worked out, because colourRefreshMessage() reads it.
    m_refreshMessageLabel->setProperty("failure", failure);
    colourRefreshMessage(m_refreshMessageLabel);

    // takeAt() hands over the item, and deleting an item does not delete its widget, so both are
    // deleted. The loop ends when the layout is empty and takeAt() returns null.
    while (QLayoutItem *item = m_accountRows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // Taken from the view's font at this moment, so rebuilt rows follow a changed text size.
    const QFont caption = captionFont(font());
    const QLocale locale;
    const QList<LingleDictionaryAccount> &accounts = m_dictionaries.lingleDictionaryAccounts();
    for (const LingleDictionaryAccount &account : accounts) {
        auto *row = new QWidget;
        row->setAccessibleName(account.displayName);
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        auto *name = new PhosphorIconLabel(account.displayName, PhosphorIcon::checkCircle, PhosphorIconWeight::fill, 16);
        appearance::setToneColor(name->iconView(), appearance::Tone::success);
        name->titleLabel()->setFont(caption);
        rowLayout->addWidget(name);
        rowLayout->addStretch(1);
        // The locale groups the digits: 1234 reads "1,234語" where the comma is the separator.
        auto *count = new QLabel(locale.toString(account.wordCount) + QStringLiteral("語"));
        count->setFont(caption);
        rowLayout->addWidget(count);
        auto *cachedAt = new QLabel(displayDateTime(account.cachedAt));
        cachedAt->setFont(caption);
        cachedAt->setForegroundRole(QPalette::PlaceholderText);
        rowLayout->addWidget(cachedAt);
        m_accountRows->addWidget(row);
    }
    // The hint on how to begin shows only while no account is cached.
    m_noAccountsLabel->setVisible(accounts.isEmpty());
}

} // namespace voxlane
