/*
 * Lays out the about page once, in the constructor, as a scrolling column of cards, and afterwards
 * changes only the parts that depend on the update service and the clock. refresh() reads the
 * service's check status and available release and sets texts and visibility from them; it runs at
 * the end of construction, on the service's change signal and when the page is shown. The button
 * starts a check in the service, whose change signal brings the outcome back to refresh().
 */
#include "AboutSettingsView.h"

#include "OpenSourceLicenseDisclosure.h"
#include "SettingsCard.h"

#include "viewmodel/AppUpdateService.h"
#include "views/toolkit/PhosphorIconLabel.h"
#include "views/toolkit/ProductInfo.h"
#include "views/toolkit/AppearanceColors.h"
#include "views/toolkit/TextSize.h"

#include <QDate>
#include <QDesktopServices>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace voxlane {
namespace {

// Makes a label without a parent; the layout it is added to gives it one. Plain text format means
// that markup in a message from the service shows as typed. `scale` multiplies the label's own
// point size: 0.88 on a 10-point font gives 8.8 points.
QLabel *textLabel(const QString &text, double scale = 1.0, QFont::Weight weight = QFont::Normal, bool secondary = false)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    font.setWeight(weight);
    label->setFont(font);
    // A palette role instead of a fixed colour lets the text follow a change of palette.
    if (secondary)
        label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// Text and address are escaped because they go into rich text, where a quote would end the href
// and an ampersand could start an entity. Both go in with one arg() call, which fills the
// placeholders in a single pass: with two chained calls, the "%2" of a "%2F" in the encoded
// address would be taken for the second placeholder.
void setLink(QLabel *label, const QString &text, const QUrl &url)
{
    label->setText(QStringLiteral("<a href=\"%1\">%2</a>").arg(url.toString(QUrl::FullyEncoded).toHtmlEscaped(),
                                                               text.toHtmlEscaped()));
}

// A link that opens its address in the browser; only https addresses are opened.
QLabel *linkLabel(const QString &text, const QUrl &url)
{
    auto *label = new QLabel;
    label->setTextFormat(Qt::RichText);
    setLink(label, text, url);
    // Without setOpenExternalLinks() the label only emits linkActivated, so the handler below
    // decides what is opened.
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    label->setAccessibleName(text);
    label->setCursor(Qt::PointingHandCursor);
    QObject::connect(label, &QLabel::linkActivated, label, [](const QString &link) {
        const QUrl target(link);
        if (target.scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) == 0 && !target.host().isEmpty())
            QDesktopServices::openUrl(target);
    });
    return label;
}

// Puts a heading over a card. The block's layout makes the block the card's parent, so the caller
// no longer owns the card.
QWidget *section(const QString &heading, QWidget *card)
{
    auto *block = new QWidget;
    auto *layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(textLabel(heading, 1.3, QFont::DemiBold));
    layout->addWidget(card);
    return block;
}

QFrame *divider()
{
    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    // A plain line frame is drawn in the foreground colour, so this role sets the colour of the
    // line.
    line->setForegroundRole(QPalette::Mid);
    return line;
}

} // namespace

// The widgets made in the initialiser list have no parent yet. Each gets one as its layout becomes
// part of the page, and the page then deletes them. m_downloadLink is null until the release block
// is filled, and refresh() uses it unchecked when there is a release, so the first refresh() has
// to come after the layout.
AboutSettingsView::AboutSettingsView(AppUpdateService &appUpdateService, QWidget *parent)
    : QWidget(parent), m_service(appUpdateService), m_updateButton(new QPushButton(QStringLiteral("アップデートを確認"))),
      m_statusText(textLabel(QString(), 1.0, QFont::Normal, true)), m_checkingIndicator(new QProgressBar),
      m_failure(new PhosphorIconLabel(QString(), PhosphorIcon::warningCircle, PhosphorIconWeight::fill, 16)),
      m_releaseBlock(new QWidget), m_releaseMessage(textLabel(QString(), 0.88, QFont::Normal, true)),
      m_downloadLink(nullptr), m_copyright(textLabel(QString(), 0.88, QFont::Normal, true))
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(24);

    // Header card: the program's picture, name, version, update row, release, maker, web site.
    auto *header = new SettingsCard(SettingsCard::Margins::all);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(20, 20, 20, 20);
    headerRow->setSpacing(20);
    auto *picture = new PhosphorIconView(PhosphorIcon::waveform, PhosphorIconWeight::bold, 96);
    picture->setColor(QColor(0x2f, 0x7d, 0xe1));
    headerRow->addWidget(picture, 0, Qt::AlignTop);
    auto *details = new QVBoxLayout;
    details->setSpacing(9);
    auto *name = textLabel(QStringLiteral("Voxlane"));
    QFont nameFont = withDesignTextSize(name->font(), 32);
    nameFont.setWeight(QFont::DemiBold);
    name->setFont(nameFont);
    details->addWidget(name);
    details->addWidget(textLabel(QStringLiteral("バージョン ") + m_service.installedVersion().displayVersion, 1.15,
                                 QFont::Normal, true));

    auto *updateRow = new QHBoxLayout;
    updateRow->setSpacing(12);
    m_updateButton->setAccessibleName(m_updateButton->text());
    m_updateButton->setMinimumHeight(32);
    m_updateButton->setMinimumWidth(m_updateButton->sizeHint().width() + 24);
    updateRow->addWidget(m_updateButton);
    // A range of 0 to 0 turns the bar into a moving busy indicator with no percentage.
    m_checkingIndicator->setRange(0, 0);
    m_checkingIndicator->setFixedSize(48, 10);
    m_checkingIndicator->setTextVisible(false);
    updateRow->addWidget(m_checkingIndicator);
    updateRow->addSpacing(-4);
    updateRow->addWidget(m_statusText, 1);
    appearance::setToneColor(m_failure, appearance::Tone::error);
    m_failure->titleLabel()->setWordWrap(true);
    // The failure label and the status text both stretch over the rest of the row; refresh() shows
    // exactly one of them at a time.
    updateRow->addWidget(m_failure, 1);
    details->addLayout(updateRow);

    auto *release = new QVBoxLayout(m_releaseBlock);
    release->setContentsMargins(0, 0, 0, 0);
    release->setSpacing(4);
    release->addWidget(m_releaseMessage);
    // The address is empty for now. refresh() sets it when there is a release, and hides the block
    // around the link while there is none.
    m_downloadLink = linkLabel(QStringLiteral("ダウンロード"), QUrl());
    release->addWidget(m_downloadLink);
    details->addWidget(m_releaseBlock);

    details->addWidget(textLabel(QString::fromUtf8(productMakerName), 1.0, QFont::Normal, true));
    details->addWidget(linkLabel(QStringLiteral("Voxlane公式サイト"), QUrl(QString::fromUtf8(productWebsiteURL))));
    headerRow->addLayout(details, 1);
    column->addWidget(header);

    // The speech service.
    auto *speech = new SettingsCard(SettingsCard::Margins::all);
    auto *speechLayout = new QVBoxLayout(speech);
    speechLayout->setContentsMargins(20, 20, 20, 20);
    speechLayout->addWidget(textLabel(QStringLiteral("音声認識にはACPを使用しています。")));
    column->addWidget(section(QStringLiteral("音声認識"), speech));

    // The licences: the icon set and the echo canceller first, then the libraries the program
    // runs on.
    auto *licences = new SettingsCard(SettingsCard::Margins::horizontal);
    auto *licenceLayout = new QVBoxLayout(licences);
    licenceLayout->setContentsMargins(20, 0, 20, 0);
    licenceLayout->setSpacing(0);
    // One licence entry. The last three fields go on to OpenSourceLicenseDisclosure, where a null
    // extension or subdirectory arrives as nullopt.
    struct Row {
        const char *title;
        const char *name;
        const char *extension;
        const char *subdirectory;
    };
    const Row rows[] = {
        {"Phosphor Icons — MIT License", "LICENSE-PHOSPHOR", "txt", "PhosphorIcons"},
        {"WebRTC Audio Processing — BSD License", "webrtc-audio-processing-COPYING", nullptr, nullptr},
        {"Qt — LGPL v3", "Qt", nullptr, "Licenses"},
        {"FFmpeg — LGPL v2.1", "FFmpeg", nullptr, "Licenses"},
        {"QtKeychain — BSD License", "QtKeychain", nullptr, "Licenses"},
        {"MeCab — BSD License", "MeCab", nullptr, "Licenses"},
        {"IPADIC — IPADIC License", "IPADIC", nullptr, "Licenses"},
        {"PipeWire — MIT License", "PipeWire", nullptr, "Licenses"},
    };
    // Dividers go between the entries only: eight entries get seven.
    bool first = true;
    for (const Row &row : rows) {
        if (!first)
            licenceLayout->addWidget(divider());
        first = false;
        // QString::fromUtf8() makes a null string of a null pointer, and an optional holding that
        // would still count as set. This keeps "none given" as nullopt.
        const auto optional = [](const char *text) {
            return text ? std::optional<QString>(QString::fromUtf8(text)) : std::nullopt;
        };
        licenceLayout->addWidget(new OpenSourceLicenseDisclosure(QString::fromUtf8(row.title),
                                                                 QString::fromUtf8(row.name), optional(row.extension),
                                                                 optional(row.subdirectory)));
    }
    column->addWidget(section(QStringLiteral("オープンソースライセンス"), licences));

    m_copyright->setAlignment(Qt::AlignHCenter);
    column->addWidget(m_copyright);
    // Takes up the spare height, so the cards stay at the top of a tall window.
    column->addStretch(1);

    auto *scroll = new QScrollArea;
    scroll->setAccessibleName(QStringLiteral("アプリについて"));
    scroll->setWidget(content);
    // The content takes the width of the viewport, so long labels wrap. With the horizontal scroll
    // bar switched off, wider content would be cut off.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);

    connect(m_updateButton, &QPushButton::clicked, this, [this] {
        // Cleared before the check starts, so the flag is already reset when the service reports a
        // result.
        m_service.setBannerDismissedForCurrentLaunch(false);
        m_service.checkForUpdates(true);
    });
    connect(&m_service, &AppUpdateService::changed, this, &AboutSettingsView::refresh);
    refresh();
}

void AboutSettingsView::showEvent(QShowEvent *event)
{
    refresh();
    QWidget::showEvent(event);
}

QString AboutSettingsView::copyrightLine() const
{
    return QStringLiteral("© %1 %2").arg(QDate::currentDate().year()).arg(QString::fromUtf8(productMakerName));
}

// An available release comes before the check status, so this text stays even while a later check
// runs or after it has failed. refresh() shows a failure through m_failure and does not ask for
// this text then.
QString AboutSettingsView::updateStatusText() const
{
    if (m_service.availableUpdate())
        return QStringLiteral("新しいアップデートがあります。");
    switch (m_service.checkStatus().kind) {
    case AppUpdateCheckStatus::Kind::idle:
        return QStringLiteral("起動時に更新を自動確認します。");
    case AppUpdateCheckStatus::Kind::checking:
        return QStringLiteral("更新を確認しています…");
    case AppUpdateCheckStatus::Kind::upToDate:
        return QStringLiteral("最新バージョンです。");
    case AppUpdateCheckStatus::Kind::failed:
        return m_service.checkStatus().message;
    }
    // Reached only by a value outside the kinds above. Without a default case the compiler can
    // warn when a new kind is not handled.
    return {};
}

// Sets every changing part from the service, so it can run at any time after construction. For
// example, with a release known and a new check running, the button is disabled, the indicator
// stays hidden, the status text announces the update and the release block is shown.
void AboutSettingsView::refresh()
{
    const AppUpdateCheckStatus &status = m_service.checkStatus();
    const bool checking = status.kind == AppUpdateCheckStatus::Kind::checking;
    // A failed check counts as a failure only while no release is known; otherwise the
    // announcement of the release stays.
    const bool failed = !m_service.availableUpdate() && status.kind == AppUpdateCheckStatus::Kind::failed;
    m_updateButton->setEnabled(!checking);
    m_checkingIndicator->setVisible(!m_service.availableUpdate() && checking);
    m_statusText->setVisible(!failed);
    m_failure->setVisible(failed);
    if (failed)
        m_failure->setTitle(status.message);
    else
        m_statusText->setText(updateStatusText());

    const std::optional<AppUpdateRelease> &release = m_service.availableUpdate();
    // The link and message keep their old content while the block is hidden, and are written again
    // before the next release can be seen.
    m_releaseBlock->setVisible(release.has_value());
    if (release) {
        m_releaseMessage->setText(release->message);
        setLink(m_downloadLink, QStringLiteral("ダウンロード"), release->downloadURL);
    }
    m_copyright->setText(copyrightLine());
}

} // namespace voxlane
