/*
 * Builds the transcript search window and manages the dialog that hosts it. Typing goes from the
 * field to the model, the model's change signal leads to refresh, and refresh redraws the widgets
 * from the model, so the window keeps no search state of its own. The controller creates the model
 * before the window, which holds a reference to it, and deletes the panel before the model. While
 * both exist, showing again reuses them and only swaps the session's data.
 */
#include "TranscriptSearchWindow.h"
#include "views/toolkit/FieldEdits.h"

#include "TranscriptBrowsingDelegate.h"
#include "TranscriptSearchWindowModel.h"
#include "TranscriptTimeFormats.h"

#include "views/toolkit/PhosphorIconStore.h"
#include "views/toolkit/AppearanceColors.h"
#include "views/toolkit/SheetSize.h"
#include "views/toolkit/ScreenPlacement.h"
#include "views/toolkit/TextSize.h"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace voxlane {

namespace {

void setSecondary(QWidget *widget)
{
    appearance::setSecondaryText(widget);
}

// A throwaway widget supplies the default widget font. The result is 2 smaller but not below 10: a
// size of 13 gives 11, and 11 gives 10.
QFont captionFont()
{
    const QFont font = QWidget().font();
    return withDesignTextSize(font, std::max(10.0, designTextSize(font) - 2));
}

} // namespace

// The initializers create the widgets without a parent; each gets its owner when it is added to a
// layout or to the box, so a widget left out of both would leak.
TranscriptSearchWindow::TranscriptSearchWindow(TranscriptSearchWindowModel &model, QWidget *parent)
    : QWidget(parent), m_model(model), m_title(new QLabel), m_field(new QLineEdit), m_counter(new QLabel),
      m_box(new QStackedWidget), m_message(new QLabel), m_hitChannel(new QLabel), m_hitTime(new QLabel),
      m_hitText(new QLabel), m_previous(new QPushButton(QStringLiteral("前へ"))), m_next(new QPushButton(QStringLiteral("次へ")))
{
    setObjectName(QStringLiteral("transcriptSearchWindow"));
    // 500 by 238 (the window's sizing keeps the width), larger where its texts need more.
    setMinimumHeight(238);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);

    QFont headline = m_title->font();
    headline.setBold(true);
    m_title->setFont(headline);
    // Titles, channel names and utterances are data, so their labels take plain text: a "<" in
    // them is shown and not read as markup.
    m_title->setTextFormat(Qt::PlainText);
    column->addWidget(m_title);

    auto *searchRow = new QHBoxLayout;
    searchRow->setSpacing(8);
    auto *icon = new QLabel;
    icon->setPixmap(PhosphorIconStore::shared()
                        .image(PhosphorIcon::magnifyingGlass, PhosphorIconWeight::regular)
                        .pixmap(15, palette().color(QPalette::PlaceholderText), devicePixelRatioF()));
    searchRow->addWidget(icon);
    m_field->setPlaceholderText(QStringLiteral("検索する文字列"));
    m_field->setAccessibleName(QStringLiteral("検索する文字列"));
    m_field->setClearButtonEnabled(false);
    searchRow->addWidget(m_field, 1);
    m_counter->setFont(captionFont());
    // The minimum width keeps the field from changing its width as long as the counter's text fits
    // in it.
    m_counter->setMinimumWidth(72);
    m_counter->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setSecondary(m_counter);
    searchRow->addWidget(m_counter);
    column->addLayout(searchRow);

    auto *frame = new QFrame;
    frame->setFrameShape(QFrame::StyledPanel);
    auto *frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(10, 8, 10, 8);
    frameLayout->addWidget(m_box);
    m_message->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_message->setContentsMargins(0, 12, 0, 12);
    setSecondary(m_message);
    m_box->addWidget(m_message);
    auto *hit = new QWidget;
    auto *hitColumn = new QVBoxLayout(hit);
    hitColumn->setContentsMargins(2, 2, 2, 2);
    hitColumn->setSpacing(6);
    auto *hitRow = new QHBoxLayout;
    QFont channelFont = captionFont();
    channelFont.setWeight(QFont::DemiBold);
    m_hitChannel->setFont(channelFont);
    m_hitChannel->setTextFormat(Qt::PlainText);
    // The channel's colour, made readable on the window colour of the appearance in use.
    appearance::followAppearance(m_hitChannel, [](QWidget *label) {
        // refresh stores the hit's colour in this property, so a change of appearance can
        // recompute the readable colour without asking the model. Until a hit has been shown it is
        // empty and the palette stays as it is.
        const QString hex = label->property("channelColorHex").toString();
        if (hex.isEmpty())
            return;
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, appearance::readableTextColor(colorFromHexText(hex),
                                                                             QGuiApplication::palette().color(QPalette::Window)));
        label->setPalette(palette);
    });
    hitRow->addWidget(m_hitChannel);
    hitRow->addStretch(1);
    m_hitTime->setFont(captionFont());
    setSecondary(m_hitTime);
    hitRow->addWidget(m_hitTime);
    hitColumn->addLayout(hitRow);
    m_hitText->setTextFormat(Qt::PlainText);
    m_hitText->setWordWrap(true);
    m_hitText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    limitHitTextToTwoLines();
    hitColumn->addWidget(m_hitText);
    m_box->addWidget(hit);
    column->addWidget(frame);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    // "次へ" is the prominent default button; "前へ" never becomes the default, not even with the
    // focus on it (Return always steps to the next hit).
    m_previous->setAutoDefault(false);
    buttons->addWidget(m_previous);
    appearance::makeProminent(m_next);
    m_next->setDefault(true);
    buttons->addWidget(m_next);
    column->addLayout(buttons);
    column->addStretch(1);

    followFieldEdits(m_field, this, [this](const QString &text) { m_model.setQuery(text); });
    // Return in the field steps to the next hit (the field takes the key; elsewhere in the window
    // the default button does the same).
    m_field->installEventFilter(this);
    connect(m_previous, &QPushButton::clicked, &m_model, &TranscriptSearchWindowModel::selectPreviousHit);
    connect(m_next, &QPushButton::clicked, &m_model, &TranscriptSearchWindowModel::selectNextHit);
    connect(&m_model, &TranscriptSearchWindowModel::changed, this, &TranscriptSearchWindow::refresh);
    showFieldText(m_field, m_model.query());
    // The model may already hold a query, so the first state is drawn here without waiting for a
    // signal.
    refresh();
}

void TranscriptSearchWindow::refresh()
{
    m_title->setText(m_model.sessionTitle());
    // This also runs in the middle of typing: the edit reaches setQuery, whose signal comes
    // straight back here.
    showFieldText(m_field, m_model.query());
    m_counter->setText(m_model.hitCounterText());
    const bool hasHits = !m_model.hits().isEmpty();
    m_previous->setEnabled(hasHits);
    m_next->setEnabled(hasHits);
    if (const std::optional<TranscriptItem> hit = m_model.currentHit()) {
        m_hitChannel->setText(hit->label);
        // The property must follow the hit, or the next change of appearance would bring back the
        // previous channel's colour.
        m_hitChannel->setProperty("channelColorHex", hit->colorHex);
        QPalette palette = m_hitChannel->palette();
        // Computed here as well as in the appearance callback, because stepping to another
        // channel's hit changes the colour while the appearance stays the same.
        palette.setColor(QPalette::WindowText, appearance::readableTextColor(colorFromHexText(hit->colorHex),
                                                                             QGuiApplication::palette().color(QPalette::Window)));
        m_hitChannel->setPalette(palette);
        m_hitTime->setText(formatTranscriptItemTime(*hit, m_model.sessionType()));
        m_hitText->setText(hit->displayText());
        // Pages are numbered in the order the constructor added them: 0 is the message, 1 the hit.
        m_box->setCurrentIndex(1);
    } else {
        m_message->setText(m_model.query().isEmpty() ? QStringLiteral("検索する文字列を入力してください。")
                                                     : QStringLiteral("一致する認識結果はありません。"));
        m_box->setCurrentIndex(0);
    }
}

bool TranscriptSearchWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            m_model.selectNextHit();
            // Consuming the key keeps it from reaching the dialog, whose default button would step
            // a second time.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TranscriptSearchWindow::limitHitTextToTwoLines()
{
    // The limit is two line spacings plus 2 pixels: with lines of 17 pixels the label stops at 36.
    m_hitText->setMaximumHeight(2 * m_hitText->fontMetrics().lineSpacing() + 2);
}

void TranscriptSearchWindow::changeEvent(QEvent *event)
{
    // The limit is a fixed number of pixels taken from the old font, so a new font needs it
    // computed again.
    if (event->type() == QEvent::FontChange)
        limitHitTextToTwoLines();
    QWidget::changeEvent(event);
}

void TranscriptSearchWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Made before it was put in its dialog, the button tells the dialog now.
    m_next->setDefault(true);
    // Typing can start at once each time the window appears.
    m_field->setFocus(Qt::OtherFocusReason);
}

TranscriptSearchWindowController::TranscriptSearchWindowController(QWidget *owner) : QObject(owner), m_owner(owner) {}

TranscriptSearchWindowController::~TranscriptSearchWindowController()
{
    // The panel goes first because its content refers to the model. If the main window has already
    // destroyed the panel as its child, the guarded pointer is null and this delete does nothing.
    delete m_panel;
    delete m_model;
}

TranscriptSearchWindow *TranscriptSearchWindowController::content() const
{
    // The dialog's layout made the window a child of the dialog, so it can be found there and is
    // deleted along with it.
    return m_panel ? m_panel->findChild<TranscriptSearchWindow *>() : nullptr;
}

void TranscriptSearchWindowController::show(const QString &sessionTitle, VoxlaneSessionType sessionType,
                                            const QList<TranscriptItem> &transcripts,
                                            const std::optional<QUuid> &selectedTranscriptID)
{
    if (m_model) {
        m_model->replaceSession(sessionTitle, sessionType, transcripts);
        // Has to follow replaceSession, which leaves the old index in place; this sets it anew for
        // the hits in the new data.
        m_model->selectHit(selectedTranscriptID);
    } else {
        // A new model has an empty query and therefore no hits, so the selected utterance is not
        // looked up here.
        m_model = new TranscriptSearchWindowModel(sessionTitle, sessionType, transcripts);
    }
    if (!m_panel) {
        // A floating tool window of the main window: stays in front of it, not resizable.
        m_panel = new QDialog(m_owner ? m_owner->window() : nullptr, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
        m_panel->setObjectName(QStringLiteral("transcriptSearchPanel"));
        m_panel->setWindowTitle(QStringLiteral("認識結果を検索"));
        m_panel->setModal(false);
        auto *layout = new QVBoxLayout(m_panel);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new TranscriptSearchWindow(*m_model));
        keepSheetFittedToContent(*m_panel, 500);
        if (m_owner) {
            const QRect frame = m_owner->window()->geometry();
            // Centres the panel on the main window: 500 wide over a centre at x = 800, its left
            // edge goes to 550. This is done only on creation; a panel that was merely closed is
            // not centred again.
            m_panel->move(frame.center() - QPoint(m_panel->width() / 2, m_panel->height() / 2));
            keepWindowOnScreen(*m_panel);
        }
    }
    m_panel->show();
    // A panel that is already visible is not brought forward by show alone, so it is raised and
    // activated as well.
    m_panel->raise();
    m_panel->activateWindow();
}

void TranscriptSearchWindowController::close()
{
    if (m_panel)
        m_panel->close();
    // Deletion turns both guarded pointers null, so a second close does nothing and the next show
    // builds a new panel and model with an empty query.
    delete m_panel;
    delete m_model;
}

} // namespace voxlane
