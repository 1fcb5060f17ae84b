/*
 * Builds a window-modal sheet that presents the free account and hands the user's choice to one of
 * two callbacks. The sheet does not close itself: a button click sets m_isClosingByButton and runs
 * its callback, and the owner takes the sheet down in response. Escape arrives through reject and
 * is turned into a click on the postpone button, so it follows the same path. closeEvent uses the
 * flag to refuse a close that comes before a choice.
 */
#include "AccountGuidanceView.h"

#include "views/toolkit/PhosphorIconLabel.h"
#include "views/toolkit/SheetSize.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace voxlane {

namespace {

// A rounded card filled with a colour.
class Card : public QWidget
{
public:
    // The colour is fixed at construction; with an alpha value it tints whatever lies behind the
    // card.
    Card(QColor fill, QWidget *parent = nullptr) : QWidget(parent), m_fill(fill) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Without this, the painter's default pen would draw an outline round the card.
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_fill);
        painter.drawRoundedRect(QRectF(rect()), 10, 10);
    }

private:
    QColor m_fill;
};

// Builds one line of the feature list: a tinted card with an icon in a fixed 32-pixel column, so
// the texts of several rows start at the same x, and a wrapping label. The card has no parent yet;
// the layout it is added to gives it one.
QWidget *featureRow(PhosphorIcon icon, const QString &text, const QPalette &palette)
{
    QColor fill = palette.color(QPalette::WindowText);
    // 6% of the text colour gives a faint dark tint on a light palette and a faint light one on a
    // dark palette.
    fill.setAlphaF(0.06);
    auto *card = new Card(fill);
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(14);
    auto *iconView = new PhosphorIconView(icon, PhosphorIconWeight::fill, 23);
    iconView->setColor(palette.color(QPalette::Highlight));
    iconView->setFixedWidth(32);
    row->addWidget(iconView);
    auto *label = new QLabel(text);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    row->addWidget(label, 1);
    return card;
}

} // namespace

// Either callback may be empty; a click then only sets the flag.
AccountGuidanceView::AccountGuidanceView(const QString &monthlyFreeAllowanceDescription, std::function<void()> createAccount,
                                         std::function<void()> postpone, QWidget *parent)
    : QDialog(parent), m_create(new QPushButton(QStringLiteral("無料アカウントを作成"))),
      m_postpone(new QPushButton(QStringLiteral("後でする"))), m_createAccount(std::move(createAccount)),
      m_postponeAction(std::move(postpone))
{
    setObjectName(QStringLiteral("accountGuidanceSheet"));
    setWindowTitle(QStringLiteral("無料アカウントでVoxlaneを始める"));
    setWindowModality(Qt::WindowModal);
    // Only the two buttons close the sheet.
    setWindowFlags((windowFlags() | Qt::CustomizeWindowHint) & ~Qt::WindowCloseButtonHint);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(22);

    auto *logo = new QWidget;
    logo->setAccessibleName(QStringLiteral("Voxlane"));
    logo->setMinimumSize(210, 58); // larger where its name needs it (large text)
    auto *logoRow = new QHBoxLayout(logo);
    logoRow->setContentsMargins(0, 0, 0, 0);
    auto *mark = new PhosphorIconView(PhosphorIcon::waveform, PhosphorIconWeight::bold, 40);
    mark->setColor(QColor(0x2f, 0x7d, 0xe1));
    logoRow->addWidget(mark);
    auto *name = new QLabel(QStringLiteral("Voxlane"));
    QFont nameFont = name->font();
    // Relative to the font in use, so the name grows with it: 10 points become 22.
    nameFont.setPointSizeF(nameFont.pointSizeF() * 2.2);
    nameFont.setWeight(QFont::Bold);
    name->setFont(nameFont);
    logoRow->addWidget(name);
    column->addWidget(logo, 0, Qt::AlignHCenter);

    auto *heading = new QLabel(QStringLiteral("無料アカウントでVoxlaneを始める"));
    QFont headingFont = heading->font();
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.5);
    headingFont.setWeight(QFont::DemiBold);
    heading->setFont(headingFont);
    heading->setAlignment(Qt::AlignCenter);
    heading->setWordWrap(true);
    auto *subheading = new QLabel(QStringLiteral("アカウント作成は無料です。月額料金や自動更新はなく、登録時に支払い情報も必要ありません。"));
    subheading->setAlignment(Qt::AlignCenter);
    subheading->setWordWrap(true);
    auto *headingStack = new QVBoxLayout;
    headingStack->setSpacing(8);
    headingStack->addWidget(heading);
    headingStack->addWidget(subheading);
    column->addLayout(headingStack);

    auto *features = new QVBoxLayout;
    features->setSpacing(10);
    auto *featuresTitle = new QLabel(QStringLiteral("無料アカウントでできること"));
    QFont featuresFont = featuresTitle->font();
    featuresFont.setWeight(QFont::DemiBold);
    featuresTitle->setFont(featuresFont);
    features->addWidget(featuresTitle);
    features->addWidget(featureRow(PhosphorIcon::gift, monthlyFreeAllowanceDescription, palette()));
    features->addWidget(featureRow(PhosphorIcon::fileVideo, QStringLiteral("動画・音声ファイルから文字起こしできます"), palette()));
    column->addLayout(features);

    QColor noteFill = palette().color(QPalette::Highlight);
    noteFill.setAlphaF(0.08);
    auto *note = new Card(noteFill);
    auto *noteLayout = new QVBoxLayout(note);
    noteLayout->setContentsMargins(12, 12, 12, 12);
    auto *noteText = new QLabel(QStringLiteral("アカウント作成は無料です。無料枠を使い切っても自動で課金されません。"
                                               "利用時間は、必要なときに必要な分だけチャージして使えます。"));
    noteText->setWordWrap(true);
    noteLayout->addWidget(noteText);
    column->addWidget(note);

    m_create->setObjectName(QStringLiteral("createFreeAccount"));
    // Return presses this button. m_postpone gives up auto-default below, so moving the focus
    // there does not take the default role away from this one.
    m_create->setDefault(true);
    m_create->setAutoDefault(true);
    m_create->setMinimumHeight(36);
    m_postpone->setObjectName(QStringLiteral("postponeAccount"));
    m_postpone->setFlat(true);
    m_postpone->setAutoDefault(false);
    auto *buttons = new QVBoxLayout;
    buttons->setSpacing(10);
    buttons->addWidget(m_create);
    buttons->addWidget(m_postpone, 0, Qt::AlignHCenter);
    column->addLayout(buttons);

    connect(m_create, &QPushButton::clicked, this, [this] {
        // Set before the callback, which may close the sheet while it runs: closeEvent ignores a
        // close of the visible sheet as long as the flag is false.
        m_isClosingByButton = true;
        if (m_createAccount)
            m_createAccount();
    });
    // Also reached from reject, so Escape and a click run the same handler.
    connect(m_postpone, &QPushButton::clicked, this, [this] {
        m_isClosingByButton = true;
        if (m_postponeAction)
            m_postponeAction();
    });
    keepSheetFittedToContent(*this, 520);
}

// Does not call QDialog::reject, which would hide the sheet at once. It stays up until the
// callback's side takes it down.
void AccountGuidanceView::reject()
{
    // Escape is the postpone button.
    m_postpone->click();
}

// Ignoring the event keeps the sheet open. A sheet that is already hidden may be closed without a
// choice, as nobody can answer it any more.
void AccountGuidanceView::closeEvent(QCloseEvent *event)
{
    // The window system cannot close the sheet; the window closes it when the state says so.
    if (!m_isClosingByButton && isVisible())
        event->ignore();
    else
        QDialog::closeEvent(event);
}

} // namespace voxlane
