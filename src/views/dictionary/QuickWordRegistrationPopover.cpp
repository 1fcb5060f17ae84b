/*
 * Lets the user add a word, as a written form and a reading, to the user dictionary. The typed
 * texts live in m_written and m_spoken: edits copy the fields into them, and refresh redraws the
 * form from them and from WordDictionaries. Enter in the first field moves on to the second; Enter
 * there, or the button, runs registerWord, which either clears the form for the next word or keeps
 * it with an error. Focus moves by raising a counter, because a field ignores a value it has
 * already handled.
 */
#include "QuickWordRegistrationPopover.h"

#include "DictionaryEntryTextField.h"
#include "LinkButton.h"

#include "viewmodel/WordDictionaries.h"
#include "views/toolkit/PhosphorIconLabel.h"
#include "views/toolkit/AppearanceColors.h"

#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

namespace voxlane {
namespace {

// Used here only for the count text and the limit row. Whether a word is accepted is decided by
// addUserDictionaryWord.
constexpr qsizetype kWordLimit = 1000;
// The rows come from the front of registeredWords, in the order that list has.
constexpr qsizetype kRecentWords = 4;

// The text points to a UTF-8 string literal, which lives as long as the program, so the struct can
// be returned and copied freely. It has to be decoded with fromUtf8.
struct StateLook {
    const char *text;
    PhosphorIcon icon;
    PhosphorIconWeight weight;
    std::optional<appearance::Tone> tone; // none: the secondary colour
};

// The switch has no default, so a compiler can warn when a new status is not handled. The return
// after it covers a value outside the enumerators and shows the same look as saved.
StateLook lookOf(UserDictionaryApplicationStatus status)
{
    switch (status) {
    case UserDictionaryApplicationStatus::saved:
        return {"保存済み", PhosphorIcon::checkCircle, PhosphorIconWeight::regular, std::nullopt};
    case UserDictionaryApplicationStatus::pending:
        return {"認識へ反映待ち", PhosphorIcon::clock, PhosphorIconWeight::regular, appearance::Tone::warning};
    case UserDictionaryApplicationStatus::applying:
        return {"認識へ反映中", PhosphorIcon::arrowsClockwise, PhosphorIconWeight::regular, appearance::Tone::warning};
    case UserDictionaryApplicationStatus::applied:
        return {"認識へ反映済み", PhosphorIcon::checkCircle, PhosphorIconWeight::fill, appearance::Tone::success};
    case UserDictionaryApplicationStatus::failed:
        return {"保存済み・認識への反映失敗", PhosphorIcon::warning, PhosphorIconWeight::fill, appearance::Tone::error};
    }
    return {"保存済み", PhosphorIcon::checkCircle, PhosphorIconWeight::regular, std::nullopt};
}

// The base must have its size in points, since pointSizeF is -1 for a font sized in pixels. A 10
// point base with factor 0.85 gives 8.5 points. The weight is always set, so a bold base becomes
// normal unless a weight is passed.
QFont scaled(const QFont &base, double factor, QFont::Weight weight = QFont::Normal)
{
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * factor);
    font.setWeight(weight);
    return font;
}

// The label is made without a parent; it gets one, and with it an owner, when its layout belongs
// to a widget.
QLabel *textLabel(const QString &text, const QFont &font, bool secondary)
{
    auto *label = new QLabel(text);
    label->setFont(font);
    if (secondary)
        label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

} // namespace

QuickWordRegistrationPopover::QuickWordRegistrationPopover(WordDictionaries &dictionaries, QWidget *parent)
    : QWidget(parent), m_dictionaries(dictionaries)
{
    setObjectName(QStringLiteral("QuickWordRegistrationPopover"));
    setAccessibleName(QStringLiteral("単語登録"));
    const QFont base = font();
    const QFont caption = scaled(base, 0.85);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0); // the host's popover gives the padding
    layout->setSpacing(14);

    // 1. Header.
    auto *header = new QHBoxLayout;
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(textLabel(QStringLiteral("単語登録"), scaled(base, 1.0, QFont::DemiBold), false));
    titles->addWidget(textLabel(QStringLiteral("すべてのセッションの認識に使用します"), caption, true));
    header->addLayout(titles);
    header->addStretch(1);
    m_stateLabel = new PhosphorIconLabel(QString(), PhosphorIcon::checkCircle, PhosphorIconWeight::regular, 16);
    m_stateLabel->titleLabel()->setFont(caption);
    header->addWidget(m_stateLabel);
    layout->addLayout(header);

    // 2. Input panel.
    auto *panel = new QFrame;
    panel->setObjectName(QStringLiteral("quickWordPanel"));
    // The style sheet holds the palette's colours as plain numbers, which do not follow a change
    // between light and dark, so it is built in a callback that can run again. The object name in
    // the selector keeps the border off the labels and other frames inside the panel.
    appearance::followAppearance(panel, [](QWidget *target) {
        const QPalette palette = QGuiApplication::palette();
        const QColor fill = palette.color(QPalette::Window);
        QColor border = palette.color(QPalette::PlaceholderText);
        border.setAlphaF(0.22);
        target->setStyleSheet(QStringLiteral("QFrame#quickWordPanel { background: rgba(%1,%2,%3,0.85); border: 1px solid "
                                             "rgba(%4,%5,%6,%7); border-radius: 10px; }")
                                  .arg(fill.red()).arg(fill.green()).arg(fill.blue())
                                  .arg(border.red()).arg(border.green()).arg(border.blue()).arg(border.alphaF()));
    });
    auto *panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(12, 12, 12, 12);
    panelLayout->setSpacing(12);
    // Adds a titled field to the panel, so the order of the calls below is the order on screen.
    // The title doubles as the field's accessible name, because the visible label is a separate
    // widget.
    const auto group = [&](const QString &title, const QString &help, DictionaryEntryTextField *field) {
        auto *column = new QVBoxLayout;
        column->setSpacing(5);
        auto *label = textLabel(title, scaled(base, 0.95, QFont::DemiBold), false);
        label->setBuddy(field);
        column->addWidget(label);
        column->addWidget(textLabel(help, caption, true));
        field->setFixedHeight(28);
        field->setAccessibleName(title);
        column->addWidget(field);
        panelLayout->addLayout(column);
    };
    // The fields start with the current counter values, which they treat as already handled.
    // Building the form therefore moves no focus; the first request comes from didAppear.
    m_writtenField = new DictionaryEntryTextField(QStringLiteral("表示例：Voxlane"), m_writtenFocusRequest);
    m_spokenField = new DictionaryEntryTextField(QStringLiteral("読み例：ボクスレーン"), m_spokenFocusRequest);
    group(QStringLiteral("書き表記"), QStringLiteral("認識結果に表示したい文字を入力します"), m_writtenField);
    auto *divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    panelLayout->addWidget(divider);
    group(QStringLiteral("読み表記"), QStringLiteral("ひらがな・カタカナで発音を入力します"), m_spokenField);
    layout->addWidget(panel);

    // 3. Hint, 4. error.
    auto *hint = new PhosphorIconLabel(QStringLiteral("読み欄へ移動すると、空欄の場合は読み候補を補完します"),
                                       PhosphorIcon::cursorText, PhosphorIconWeight::regular, 16);
    hint->titleLabel()->setFont(caption);
    appearance::setSecondaryColor(hint);
    layout->addWidget(hint);
    m_validationLabel = textLabel(QString(), caption, false);
    appearance::setToneText(m_validationLabel, appearance::Tone::error);
    m_validationLabel->setWordWrap(true);
    layout->addWidget(m_validationLabel);

    // 5. Register row.
    auto *registerRow = new QHBoxLayout;
    m_countLabel = textLabel(QString(), caption, true);
    registerRow->addWidget(m_countLabel);
    registerRow->addStretch(1);
    m_registerButton = new QPushButton(QStringLiteral("登録"));
    // Enter pressed in one of the fields is accepted there and does not travel on to this default
    // button, so one key press does not register twice.
    m_registerButton->setDefault(true);
    registerRow->addWidget(m_registerButton);
    layout->addLayout(registerRow);

    // 6. Limit row.
    m_limitRow = new QWidget;
    auto *limit = new QHBoxLayout(m_limitRow);
    limit->setContentsMargins(0, 0, 0, 0);
    limit->setSpacing(4);
    auto *warning = new PhosphorIconLabel(QStringLiteral("上限に達しました。これ以上は"), PhosphorIcon::warning,
                                          PhosphorIconWeight::fill, 16);
    appearance::setToneColor(warning, appearance::Tone::warning);
    warning->titleLabel()->setFont(caption);
    limit->addWidget(warning);
    // The sentence is split over three widgets because only its middle part is a link; the spacing
    // of 4 stands in for the gaps between them.
    auto *lingleLink = new LinkButton(QStringLiteral("リングル単語登録"));
    lingleLink->setFont(caption);
    limit->addWidget(lingleLink);
    auto *limitTail = textLabel(QStringLiteral("をご利用ください。"), caption, false);
    appearance::setToneText(limitTail, appearance::Tone::warning);
    limit->addWidget(limitTail);
    limit->addStretch(1);
    layout->addWidget(m_limitRow);

    // 7. Recent words.
    m_recentSection = new QWidget;
    auto *recent = new QVBoxLayout(m_recentSection);
    recent->setContentsMargins(0, 0, 0, 0);
    recent->setSpacing(6);
    auto *recentDivider = new QFrame;
    recentDivider->setFrameShape(QFrame::HLine);
    recentDivider->setFrameShadow(QFrame::Sunken);
    recent->addWidget(recentDivider);
    recent->addWidget(textLabel(QStringLiteral("最近登録した単語"), scaled(base, 0.85, QFont::Medium), true));
    // Left empty here: refresh fills it and replaces its rows each time.
    m_recentRows = new QVBoxLayout;
    m_recentRows->setSpacing(6);
    recent->addLayout(m_recentRows);
    layout->addWidget(m_recentSection);

    // 8. Manage.
    auto *manage = new LinkButton(QStringLiteral("単語一覧を管理…"),
                                  PhosphorIconDescriptor{PhosphorIcon::gear, PhosphorIconWeight::regular});
    layout->addWidget(manage, 0, Qt::AlignLeft);

    // Runs for typing and for a filled-in suggestion, but not for texts the popover sets itself
    // through setBoundText or showText. The refresh that follows cannot disturb the cursor, since
    // setBoundText leaves a focused field alone.
    connect(m_writtenField, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_written = text;
        refresh();
    });
    connect(m_spokenField, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_spoken = text;
        refresh();
    });
    // The written form is stored before focus moves, because the reading field asks for its
    // suggestion when it gains focus and that suggestion is made from m_written. Moving on also
    // drops the error of an earlier attempt.
    connect(m_writtenField, &DictionaryEntryTextField::submitted, this, [this] {
        m_written = m_writtenField->text();
        m_validationMessage.reset();
        m_spokenField->setFocusRequest(++m_spokenFocusRequest);
        refresh();
    });
    // Enter takes this path whether or not the register button is enabled, so registerWord can be
    // called with blank texts.
    connect(m_spokenField, &DictionaryEntryTextField::submitted, this, [this] {
        m_spoken = m_spokenField->text();
        registerWord();
    });
    m_writtenField->setReadingSuggestion([] { return std::optional<QString>(); });
    // The field asks only when its own text is blank; the stored reading is checked as well, so a
    // reading already held in m_spoken is not replaced. No value means the field stays empty.
    m_spokenField->setReadingSuggestion([this]() -> std::optional<QString> {
        if (!m_spoken.trimmed().isEmpty())
            return std::nullopt;
        return m_dictionaries.suggestedReading(m_written);
    });
    connect(m_registerButton, &QPushButton::clicked, this, &QuickWordRegistrationPopover::registerWord);
    connect(lingleLink, &QPushButton::clicked, &m_dictionaries, &WordDictionaries::openLingleWordRegistration);
    connect(manage, &QPushButton::clicked, this, &QuickWordRegistrationPopover::manage);
    // The word list and the application status can change from outside this form, so the count,
    // state and recent words are redrawn on the dictionary's signal.
    connect(&m_dictionaries, &WordDictionaries::userDictionaryChanged, this, &QuickWordRegistrationPopover::refresh);
    // Refreshed on a change of appearance too: the state's colour depends on it.
    appearance::followAppearance(this, [this](QWidget *) { refresh(); });
}

// The counter is raised on each call because the field would ignore a repeated value. The field
// takes the focus on a later turn of the event loop, after the sync has been requested.
void QuickWordRegistrationPopover::didAppear()
{
    m_writtenField->setFocusRequest(++m_writtenFocusRequest);
    m_dictionaries.syncUserDictionary();
}

// Gives the recent words as text, written form and reading joined by a tab. It uses the same bound
// as the rows built in refresh, so both list the same words: with two registered words it returns
// two lines, with none an empty list.
QStringList QuickWordRegistrationPopover::recentWordTexts() const
{
    QStringList texts;
    const QList<UserDictionaryWord> &words = m_dictionaries.registeredWords();
    for (qsizetype i = 0; i < std::min(kRecentWords, words.size()); ++i)
        texts.append(words[i].written + QLatin1Char('\t') + words[i].spoken);
    return texts;
}

// Hands both texts to the dictionary as typed. On failure they stay in place for correction and
// the returned error is shown. On success the form is emptied and focus returns to the written
// form, ready for the next word.
void QuickWordRegistrationPopover::registerWord()
{
    if (const auto added = m_dictionaries.addUserDictionaryWord(m_written, m_spoken); !added) {
        m_validationMessage = added.error();
        refresh();
        return;
    }
    m_written.clear();
    m_spoken.clear();
    // The field being cleared may still have the focus, in which case setBoundText would skip it
    // and leave the old word on screen. showText clears it regardless and does not report an edit.
    m_writtenField->showText(QString());
    m_spokenField->showText(QString());
    m_validationMessage.reset();
    m_writtenField->setFocusRequest(++m_writtenFocusRequest);
    refresh();
}

// Asks the host to close the popover first and requests the word manager on a later turn, so the
// two do not overlap. A handler of closeRequested must not delete the popover on the spot, because
// m_dictionaries is used right after the signal. If the popover is gone before the later turn, the
// request is not sent.
void QuickWordRegistrationPopover::manage()
{
    emit closeRequested();
    m_dictionaries.syncUserDictionary();
    QPointer<QuickWordRegistrationPopover> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            emit self->openWordManagerRequested();
    });
}

// Redraws from the current state and keeps none of its own, so it can be called after any change
// and as often as needed. A new varying part of the form belongs here rather than in the
// individual handlers.
void QuickWordRegistrationPopover::refresh()
{
    const StateLook look = lookOf(m_dictionaries.userDictionaryApplicationStatus());
    m_stateLabel->setTitle(QString::fromUtf8(look.text));
    m_stateLabel->iconView()->setDescriptor({look.icon, look.weight});
    m_stateLabel->setColor(look.tone ? appearance::currentToneText(*look.tone)
                                     : appearance::secondaryText(QGuiApplication::palette()));

    // A field that has the focus ignores this and keeps what the user is typing; the other one
    // takes the stored text.
    m_writtenField->setBoundText(m_written);
    m_spokenField->setBoundText(m_spoken);
    m_validationLabel->setText(m_validationMessage.value_or(QString()));
    m_validationLabel->setVisible(m_validationMessage.has_value());

    const QLocale locale;
    const QList<UserDictionaryWord> &words = m_dictionaries.registeredWords();
    // The locale groups the digits: with 12 words, 10 of them enabled, an English locale gives 登録
    // 12 / 1,000語（有効 10語）.
    m_countLabel->setText(QStringLiteral("登録 ") + locale.toString(qint64(words.size())) + QStringLiteral(" / ")
                          + locale.toString(qint64(kWordLimit)) + QStringLiteral("語（有効 ")
                          + locale.toString(m_dictionaries.enabledRegisteredWordCount()) + QStringLiteral("語）"));
    // White space alone counts as empty, so the button needs a visible character in both fields.
    m_registerButton->setEnabled(!m_written.trimmed().isEmpty() && !m_spoken.trimmed().isEmpty());
    m_limitRow->setVisible(words.size() >= kWordLimit);

    m_recentSection->setVisible(!words.isEmpty());
    // takeAt hands over the layout item, and deleting an item does not delete the widget it holds,
    // so both are deleted. The loop ends when takeAt returns null for an empty layout.
    while (QLayoutItem *item = m_recentRows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QFont callout = scaled(font(), 0.95);
    // The smaller of four and the list's size keeps the index within a short list.
    for (qsizetype i = 0; i < std::min(kRecentWords, words.size()); ++i) {
        auto *row = new QWidget;
        row->setAccessibleName(words[i].written);
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->addWidget(textLabel(words[i].written, callout, false));
        rowLayout->addStretch(1);
        rowLayout->addWidget(textLabel(words[i].spoken, callout, true));
        // A disabled word is still listed but faded to 45 percent. The effect is set on the row,
        // so it covers both labels, and the row owns it and deletes it when the rows are rebuilt.
        if (!words[i].isEnabled) {
            auto *faded = new QGraphicsOpacityEffect(row);
            faded->setOpacity(0.45);
            row->setGraphicsEffect(faded);
        }
        m_recentRows->addWidget(row);
    }
    // The popover follows the content's height (a message or the limit row comes and goes).
    if (isVisible())
        window()->adjustSize();
}

} // namespace voxlane
