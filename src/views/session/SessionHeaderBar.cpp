/*
 * Builds the bars above a session: an action row for ordinary sessions and plain labels for
 * subtitle and translation sessions. The action row holds no state of its own about the session;
 * many change signals lead to one refresh, which reads the view model again and sets every text,
 * icon and visibility from it. Clicks go the other way, to the window state or the account model,
 * and their effect comes back through those signals. The translation label follows the same
 * pattern with a single signal.
 */
#include "SessionHeaderBar.h"

#include "PaneControls.h"
#include "WordDictionaryMenu.h"

#include "viewmodel/MainViewModel.h"
#include "views/windowstate/MainWindowState.h"
#include "views/toolkit/PhosphorIconLabel.h"
#include "views/toolkit/PhosphorIconStore.h"
#include "views/toolkit/AppearanceColors.h"
#include "views/toolkit/TextSize.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace voxlane {

namespace {

// Below this many milliseconds left, an ordinary balance offers the charge button.
constexpr qint64 kChargeOfferBelowMilliseconds = 300000;

// Scales in design sizes, rounds to a whole number and stops at 9. With a factor of 10/13, a body
// of 13 gives 10 and one of 26 gives 20, while a body of 10 gives 7.7, rounded to 8 and raised to
// 9.
QFont scaledFont(const QFont &body, double factor)
{
    return withDesignTextSize(body, std::max(9.0, double(std::lround(designTextSize(body) * factor))));
}

QFont semibold(QFont font)
{
    font.setWeight(QFont::DemiBold);
    return font;
}

// The bar's material: the window colour a shade darker (lighter in a dark appearance).
void paintBarMaterial(QWidget &widget)
{
    QPainter painter(&widget);
    const QColor window = widget.palette().color(QPalette::Window);
    // Lightness runs from 0 to 255, so 128 splits dark from light. The palette is read at each
    // paint, so the bar follows a change of appearance.
    painter.fillRect(widget.rect(), window.lightness() < 128 ? window.lighter(118) : window.darker(104));
}

// The button has no parent until a layout takes it in. The icon is white because the caller still
// has to give the button its filled look with appearance::makeProminent.
QPushButton *makeProminentButton(const QString &name, PhosphorIcon icon, PhosphorIconWeight weight, const QString &title)
{
    auto *button = new QPushButton(title);
    button->setObjectName(name);
    button->setAccessibleName(title);
    button->setIconSize({16, 16});
    button->setIcon(PhosphorIconStore::shared().icon(icon, weight, QColor(Qt::white)));
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

} // namespace

QFont calloutFont(const QFont &body)
{
    return scaledFont(body, 12.0 / 13.0);
}

QFont captionFont(const QFont &body)
{
    return scaledFont(body, 10.0 / 13.0);
}

// ---- the action row -----------------------------------------------------------------------------

SessionHeaderActionRow::SessionHeaderActionRow(MainWindowState &state, QWidget *parent)
    : QWidget(parent), m_state(state), m_viewModel(state.viewModel()), m_recognitionButton(new QPushButton),
      m_dictionaryMenu(new WordDictionaryMenuButton(state.viewModel(), [&state] {
          if (state.openSettings)
              state.openSettings(VoxlaneSettingsSection::userDictionary);
      })),
      m_statusArea(new QWidget), m_statusRow(new QHBoxLayout(m_statusArea)),
      m_nextStepIcon(new PhosphorIconView(PhosphorIcon::arrowCircleRight, PhosphorIconWeight::regular, 16)),
      m_statusLabel(new QLabel), m_remainingTime(new QLabel),
      m_accountButton(makeProminentButton(QStringLiteral("accountButton"), PhosphorIcon::userCirclePlus,
                                          PhosphorIconWeight::regular, QStringLiteral("アカウント作成／ログイン"))),
      m_chargeButton(makeProminentButton(QStringLiteral("chargeButton"), PhosphorIcon::creditCard,
                                         PhosphorIconWeight::fill, QStringLiteral("時間をチャージ")))
{
    // The widgets created above without a parent are adopted when they are added to this layout,
    // or to the one of m_statusArea, and are deleted with the row.
    setObjectName(QStringLiteral("sessionHeaderActionRow"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(14);

    m_recognitionButton->setObjectName(QStringLiteral("recognitionButton"));
    // 168 wide, wider where its title needs it (large text).
    m_recognitionButton->setMinimumWidth(168);
    // Fixed makes the button take exactly its hinted width, never less than the minimum, so spare
    // room in the row isn't spent on it. The vertical policy stays that of the style.
    m_recognitionButton->setSizePolicy(QSizePolicy::Fixed, m_recognitionButton->sizePolicy().verticalPolicy());
    m_recognitionButton->setFont(semibold(font()));
    m_recognitionButton->setIconSize({16, 16});
    connect(m_recognitionButton, &QPushButton::clicked, &state, &MainWindowState::performRecognitionButtonAction);
    row->addWidget(m_recognitionButton);
    row->addWidget(m_dictionaryMenu);

    // The 22 in the minimum width below equals the 16 of the icon plus the 6 of spacing. With
    // characters 12 wide it comes to 13 * 12 + 22 = 178; the floor of 140 counts only for
    // characters of 9 or less.
    m_statusArea->setObjectName(QStringLiteral("recognitionStatusArea"));
    // Two lines of 13 characters at least: the usual hint reads whole at any text size.
    m_statusArea->setMinimumWidth(std::max(140, 13 * QFontMetrics(calloutFont(font())).horizontalAdvance(QChar(0x3042)) + 22));
    m_statusArea->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_statusRow->setContentsMargins(0, 0, 0, 0);
    m_statusRow->setSpacing(6);
    m_nextStepIcon->setColor(palette().color(QPalette::Highlight));
    m_statusRow->addWidget(m_nextStepIcon, 0, Qt::AlignVCenter);
    m_statusLabel->setObjectName(QStringLiteral("recognitionStatusText"));
    m_statusLabel->setFont(calloutFont(font()));
    m_statusLabel->setWordWrap(true);
    m_statusLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_statusLabel->setMaximumHeight(QFontMetrics(m_statusLabel->font()).lineSpacing() * 2 + 2); // two lines at most
    appearance::setSecondaryText(m_statusLabel);
    m_statusRow->addWidget(m_statusLabel, 1);
    // The only stretch in the row, so the status takes the width the buttons and the remaining
    // time leave.
    row->addWidget(m_statusArea, 1);

    m_remainingTime->setObjectName(QStringLiteral("remainingTimeText"));
    // As wide as its text (the room beside it goes to the status).
    m_remainingTime->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    m_remainingTime->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_remainingTime->setFont(captionFont(font()));
    appearance::setSecondaryText(m_remainingTime);
    row->addWidget(m_remainingTime);

    appearance::makeProminent(m_accountButton);
    appearance::makeProminent(m_chargeButton);
    connect(m_accountButton, &QPushButton::clicked, this, [this] {
        // The mode is handed over before the sheet is marked as presented.
        m_viewModel.account().presentAccountSheet(AccountMode::registerAccount);
        m_viewModel.account().setAccountSheetPresented(true);
    });
    connect(m_chargeButton, &QPushButton::clicked, this, [this] {
        if (m_state.openSettings)
            m_state.openSettings(VoxlaneSettingsSection::account);
    });
    row->addWidget(m_accountButton);
    row->addWidget(m_chargeButton);

    // The loop deduces one pointer type from the list, so a signal added here needs the same
    // signature as the others; one with different parameters needs its own connect, as below.
    for (auto signal : {&MainViewModel::activeSessionChanged, &MainViewModel::recognizingChanged,
                        &MainViewModel::recognitionStatusTextChanged, &MainViewModel::recognitionActivityChanged})
        connect(&m_viewModel, signal, this, &SessionHeaderActionRow::refresh);
    connect(&m_viewModel.statusLine(), &StatusLine::changed, this, &SessionHeaderActionRow::refresh);
    connect(&m_viewModel.mediaImportExport(), &MediaImportExport::mediaImportProgressChanged, this,
            &SessionHeaderActionRow::refresh);
    connect(&m_viewModel.account(), &Account::authenticationChanged, this, &SessionHeaderActionRow::refresh);
    connect(&m_viewModel.usageBalance(), &UsageBalance::creditChanged, this, &SessionHeaderActionRow::refresh);
    // No signal has arrived yet, so the first texts and visibilities have to be set by hand.
    refresh();
}

// Can run at any time and in any order of signals, since it sets each widget from the current
// model and doesn't build on the previous call, except for the activity icon, which it keeps or
// replaces.
void SessionHeaderActionRow::refresh()
{
    const MainViewModel &viewModel = m_viewModel;
    const std::optional<VoxlaneSession> &active = viewModel.activeSession();

    // The recognition button.
    const bool recognizing = viewModel.isRecognizing();
    m_recognitionButton->setText(viewModel.recognitionControl().title());
    m_recognitionButton->setAccessibleName(m_recognitionButton->text());
    m_recognitionButton->setIcon(PhosphorIconStore::shared().icon(
        recognizing ? PhosphorIcon::stop : PhosphorIcon::waveform,
        recognizing ? PhosphorIconWeight::fill : PhosphorIconWeight::bold, QColor(Qt::white)));
    appearance::makeProminent(m_recognitionButton, recognizing ? appearance::Tone::destructive : appearance::Tone::accent);
    // Stays enabled while recognition runs, as the same button then stops it. It is blocked just
    // for the time the stop is under way.
    m_recognitionButton->setEnabled(!viewModel.recognitionControl().isStopping());

    // Hidden for an active session of any type other than live, but shown when there is no active
    // session.
    m_dictionaryMenu->setVisible(!active || active->sessionType == VoxlaneSessionType::live);

    // The status area: the pulsing icon while busy, the next-step arrow otherwise.
    const bool busy = viewModel.recognitionControl().isBusy();
    // Created once on entering the busy state. Later refreshes find it and leave it alone; making
    // a new one at each status text would restart the pulse.
    if (busy && !m_activityIcon) {
        m_activityIcon = new RecognitionActivityIcon(active ? active->sessionType : VoxlaneSessionType::live, 15, false, false);
        m_statusRow->insertWidget(0, m_activityIcon, 0, Qt::AlignVCenter);
    } else if (!busy && m_activityIcon) {
        // Deleting the widget also takes it out of the layout and ends its animation, which is its
        // child. The pointer must be cleared, as it is what the next refresh tests.
        delete m_activityIcon;
        m_activityIcon = nullptr;
    }
    // Exactly one of the two icons shows, and a hidden widget takes no room in the layout, so the
    // text keeps its place beside it.
    m_nextStepIcon->setVisible(!busy);
    const QString status = viewModel.recognitionStatusText();
    m_statusLabel->setText(status);
    m_statusArea->setAccessibleName((busy ? QStringLiteral("進行状況: ") : QStringLiteral("次の操作: ")) + status);

    const std::optional<QString> credit = viewModel.usageBalance().creditStatusText();
    // No credit text means no label at all, rather than an empty one that would still take up
    // spacing.
    m_remainingTime->setVisible(credit.has_value());
    m_remainingTime->setText(credit.value_or(QString()));

    // Signed out: the account button; signed in with less than five minutes of an ordinary
    // balance: the charge button.
    const bool signedIn = viewModel.account().isAuthenticated();
    const std::optional<qint64> remaining = viewModel.usageBalance().remainingCreditMilliseconds();
    // Flags that aren't known yet count as an ordinary balance, but an unknown remaining time
    // offers nothing. 299999 ms shows the button, 300000 ms doesn't.
    const bool offersCharge = signedIn && !viewModel.usageBalance().isCorporateCredit().value_or(false)
                              && !viewModel.usageBalance().isCreditUnlimited().value_or(false) && remaining
                              && *remaining < kChargeOfferBelowMilliseconds;
    // The two buttons can't show together, because offersCharge requires a signed-in account.
    m_accountButton->setVisible(!signedIn);
    m_chargeButton->setVisible(offersCharge);
}

void SessionHeaderActionRow::paintEvent(QPaintEvent *)
{
    paintBarMaterial(*this);
}

// ---- the labels of child sessions ---------------------------------------------------------------

SubtitleSessionHeaderLabel::SubtitleSessionHeaderLabel(QWidget *parent) : QWidget(parent)
{
    // Fixed content: nothing here depends on the session, so there is no refresh and no connection
    // to the view model.
    setObjectName(QStringLiteral("subtitleSessionHeaderLabel"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(10);
    auto *icon = new PhosphorIconView(PhosphorIcon::subtitles, PhosphorIconWeight::fill, 18);
    icon->setColor(palette().color(QPalette::Highlight));
    row->addWidget(icon);
    auto *title = new QLabel(QStringLiteral("字幕版"));
    title->setFont(semibold(font()));
    row->addWidget(title);
    auto *note = new QLabel(QStringLiteral("分割結果を編集できます"));
    note->setFont(captionFont(font()));
    appearance::setSecondaryText(note);
    row->addWidget(note);
    row->addStretch(1);
}

void SubtitleSessionHeaderLabel::paintEvent(QPaintEvent *)
{
    paintBarMaterial(*this);
}

TranslationSessionHeaderLabel::TranslationSessionHeaderLabel(MainViewModel &viewModel, QWidget *parent)
    : QWidget(parent), m_viewModel(viewModel), m_title(new QLabel), m_state(new QLabel)
{
    setObjectName(QStringLiteral("translationSessionHeaderLabel"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(10);
    auto *icon = new PhosphorIconView(PhosphorIcon::chatText, PhosphorIconWeight::fill, 18);
    icon->setColor(palette().color(QPalette::Highlight));
    row->addWidget(icon);
    auto *stack = new QVBoxLayout;
    stack->setSpacing(2);
    // This stretch and the one after the state line centre the text vertically, also when the
    // state line is hidden and the title stands alone.
    stack->addStretch(1);
    m_title->setObjectName(QStringLiteral("translationHeaderTitle"));
    m_title->setFont(semibold(font()));
    stack->addWidget(m_title);
    m_state->setObjectName(QStringLiteral("translationHeaderState"));
    m_state->setFont(captionFont(font()));
    appearance::setSecondaryText(m_state);
    stack->addWidget(m_state);
    stack->addStretch(1);
    row->addLayout(stack);
    row->addStretch(1);
    // The only signal followed, so a new generation state appears here once the active session is
    // reported as changed.
    connect(&viewModel, &MainViewModel::activeSessionChanged, this, &TranslationSessionHeaderLabel::refresh);
    refresh();
}

void TranslationSessionHeaderLabel::refresh()
{
    const std::optional<VoxlaneSession> &active = m_viewModel.activeSession();
    const std::optional<TranslationSessionMetadata> metadata = active ? active->translationMetadata : std::nullopt;
    // Without metadata the title falls back to 翻訳版 and the state line is hidden. With it the title
    // is the target language and the line below tells the state, where a completed translation
    // reads 翻訳版.
    m_title->setText(metadata ? metadata->targetLanguageName : QStringLiteral("翻訳版"));
    m_state->setVisible(metadata.has_value());
    if (!metadata)
        return;
    // There is no default branch: a state added to the enumeration would leave the previous text
    // standing until it gets a case here.
    switch (metadata->generationState) {
    case TranslationGenerationState::generating:
        m_state->setText(QStringLiteral("翻訳中"));
        break;
    case TranslationGenerationState::completed:
        m_state->setText(QStringLiteral("翻訳版"));
        break;
    case TranslationGenerationState::failed:
        m_state->setText(QStringLiteral("翻訳失敗"));
        break;
    case TranslationGenerationState::updating:
        m_state->setText(QStringLiteral("更新中"));
        break;
    }
}

void TranslationSessionHeaderLabel::paintEvent(QPaintEvent *)
{
    paintBarMaterial(*this);
}

} // namespace voxlane
