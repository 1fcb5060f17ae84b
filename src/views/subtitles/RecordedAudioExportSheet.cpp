/*
 * Lets the user choose between separate and mixed recorded audio and holds the confirmed choice
 * until a caller collects it. Two values are kept apart: m_mode follows the radio buttons, while
 * m_pendingMode is filled only by the confirm button. The caller takes the pending mode after the
 * dialog finishes, and an empty result means nothing was confirmed.
 */
#include "RecordedAudioExportSheet.h"

#include "ExportSheetHeader.h"

#include "subtitles/ExportFileName.h"
#include "views/toolkit/AppearanceColors.h"
#include "views/toolkit/SheetSize.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace voxlane {

RecordedAudioExportSheet::RecordedAudioExportSheet(QWidget *parent)
    : QDialog(parent)
    , m_header(new ExportSheetHeader({PhosphorIcon::waveform, PhosphorIconWeight::bold}, this))
    , m_separate(new QRadioButton(QStringLiteral("2チャンネルを別々に書き出す"), this))
    , m_mixed(new QRadioButton(QStringLiteral("2チャンネルを一つにまとめる"), this))
    , m_caption(new QLabel(this))
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QStringLiteral("録音音声を書き出す"));

    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(20);
    m_header->setTexts(QStringLiteral("録音音声を書き出す"), QStringLiteral("リアルタイムセッションの録音をM4A形式で保存します"));
    stack->addWidget(m_header);

    auto *group = new QGroupBox(QStringLiteral("書き出し方法"), this);
    auto *radios = new QVBoxLayout(group);
    radios->addWidget(m_separate);
    radios->addWidget(m_mixed);
    auto *buttons = new QButtonGroup(this);
    buttons->addButton(m_separate);
    buttons->addButton(m_mixed);
    // Checked before the toggled handlers are connected, so setMode does not run during
    // construction; the updateCaption call at the end fills in the first caption.
    m_separate->setChecked(true);
    stack->addWidget(group);
    connect(m_separate, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            setMode(LiveAudioExportMode::separateChannels);
    });
    connect(m_mixed, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            setMode(LiveAudioExportMode::mixed);
    });

    m_caption->setWordWrap(true);
    appearance::setSecondaryText(m_caption);
    stack->addWidget(m_caption);

    auto *row = new QHBoxLayout;
    row->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("キャンセル"), this);
    auto *confirm = new QPushButton(QStringLiteral("保存先を選ぶ"), this);
    confirm->setDefault(true);
    row->addWidget(cancel);
    row->addWidget(confirm);
    stack->addLayout(row);
    connect(cancel, &QPushButton::clicked, this, [this] {
        m_pendingMode.reset();
        reject();
    });
    connect(confirm, &QPushButton::clicked, this, [this] {
        // The mode must be stored before accept(), which emits finished, and the handler of that
        // signal takes the pending mode.
        m_pendingMode = m_mode;
        accept();
    });
    updateCaption();
    keepSheetFittedToContent(*this, 500);
}

void RecordedAudioExportSheet::setMode(LiveAudioExportMode mode)
{
    // Checking a radio button calls setMode again through toggled. The recursion ends there,
    // because setChecked on a button that is already checked emits nothing.
    m_mode = mode;
    (mode == LiveAudioExportMode::mixed ? m_mixed : m_separate)->setChecked(true);
    updateCaption();
}

std::optional<LiveAudioExportMode> RecordedAudioExportSheet::takePendingMode()
{
    // Hands the choice out once; a second call returns empty until confirm is pressed again.
    return std::exchange(m_pendingMode, std::nullopt);
}

QString RecordedAudioExportSheet::captionText() const
{
    return m_caption->text();
}

void RecordedAudioExportSheet::showEvent(QShowEvent *event)
{
    // Each showing starts with nothing pending, so a choice left uncollected earlier cannot pass
    // for a new one.
    m_pendingMode.reset();
    QDialog::showEvent(event);
}

void RecordedAudioExportSheet::updateCaption()
{
    m_caption->setText(m_mode == LiveAudioExportMode::mixed
                           ? QStringLiteral("両チャンネルを同じ時間位置で重ね、一つのファイルへ保存します。")
                           : QStringLiteral("チャンネルごとに1ファイルずつ、同じフォルダへ保存します。無音区間と認識を再開した位置も維持されます。"));
}

QString mixedAudioFileName(const QString &title)
{
    // The suffix agrees with the filter and default suffix of the save dialog that preselects this
    // name.
    return exportBaseFileName(title) + QStringLiteral(".m4a");
}

} // namespace voxlane
