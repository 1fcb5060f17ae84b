/*
 * Shows whether recognitions are running as a tray icon with a tooltip and a menu. The view
 * model's signals and the opening of the menu lead to refresh, which reads the count through
 * recognizingSessionCount and rewrites icon, tooltip and status line together. The menu's two
 * commands run the callbacks given to the constructor.
 */
#include "VoxlaneTray.h"

#include "viewmodel/MainViewModel.h"
#include "views/toolkit/PhosphorIconStore.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

namespace voxlane {
namespace {

// Red for a running recognition; the idle symbol is a neutral grey that reads on light and dark
// panels alike (the panel's own colour is not known to the program).
const QColor kRecordingRed(0xff, 0x3b, 0x30);
const QColor kIdleGrey(0x8e, 0x8e, 0x93);

} // namespace

VoxlaneTray::VoxlaneTray(MainViewModel &viewModel, std::function<void()> openMainWindow, std::function<void()> quit,
                         QObject *parent)
    : QObject(parent), m_viewModel(viewModel), m_menu(new QMenu), m_tray(new QSystemTrayIcon(this))
{
    // Set first, because the refresh at the end of this constructor already calls it.
    recognizingSessionCount = [this] { return m_viewModel.recognizingSessionCount(); };
    m_menu->setAccessibleName(QStringLiteral("Voxlane"));
    // The status is a line to read, not a command: it cannot be chosen, like the note below it.
    m_status = m_menu->addAction(QString());
    m_status->setEnabled(false);
    m_note = m_menu->addAction(QStringLiteral("ウィンドウを閉じても認識を継続します"));
    m_note->setEnabled(false);
    m_menu->addSeparator();
    m_openMain = m_menu->addAction(PhosphorIconStore::shared().icon(PhosphorIcon::appWindow, PhosphorIconWeight::regular),
                                   QStringLiteral("メイン画面を開く"));
    m_menu->addSeparator();
    m_quit = m_menu->addAction(QStringLiteral("Voxlaneを終了"));
    m_quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // The menu shows the key, but it does not act across the window, where it would make the main
    // menu's own Ctrl+Q ambiguous.
    m_quit->setShortcutContext(Qt::WidgetShortcut);

    connect(m_openMain, &QAction::triggered, this, [openMainWindow = std::move(openMainWindow)] { openMainWindow(); });
    connect(m_quit, &QAction::triggered, this, [quit = std::move(quit)] { quit(); });
    connect(m_menu, &QMenu::aboutToShow, this, &VoxlaneTray::refresh);
    connect(&m_viewModel, &MainViewModel::recognitionActivityChanged, this, &VoxlaneTray::refresh);
    connect(&m_viewModel, &MainViewModel::recognizingChanged, this, &VoxlaneTray::refresh);
    m_tray->setContextMenu(m_menu);
    refresh();
}

VoxlaneTray::~VoxlaneTray()
{
    // QSystemTrayIcon does not own its context menu, so the menu is deleted here. The icon, a
    // child object, is destroyed only afterwards and must let go of it first.
    m_tray->setContextMenu(nullptr);
    delete m_menu;
}

QString VoxlaneTray::statusTitle(int recognizingSessionCount)
{
    // A count of 0 or less gives "待機中"; 2 gives "音声認識中（2件）".
    if (recognizingSessionCount <= 0)
        return QStringLiteral("待機中");
    return QStringLiteral("音声認識中（") + QString::number(recognizingSessionCount) + QStringLiteral("件）");
}

bool VoxlaneTray::isRecognizing() const
{
    return recognizingSessionCount() > 0;
}

QString VoxlaneTray::accessibleLabel() const
{
    return isRecognizing() ? QStringLiteral("Voxlane 音声認識中") : QStringLiteral("Voxlane 待機中");
}

void VoxlaneTray::show()
{
    // Looks for a tray only at the time of the call; if none is there yet, show has to be called
    // again later.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        m_tray->show();
}

void VoxlaneTray::refresh()
{
    PhosphorIconStore &icons = PhosphorIconStore::shared();
    const bool recognizing = isRecognizing();
    m_tray->setIcon(recognizing ? icons.icon(PhosphorIcon::record, PhosphorIconWeight::fill, kRecordingRed)
                                : icons.icon(PhosphorIcon::waveform, PhosphorIconWeight::regular, kIdleGrey));
    m_tray->setToolTip(accessibleLabel());
    m_status->setText(statusTitle(recognizingSessionCount()));
    m_status->setIcon(recognizing ? icons.icon(PhosphorIcon::record, PhosphorIconWeight::fill)
                                  : icons.icon(PhosphorIcon::waveform, PhosphorIconWeight::regular));
    // The note speaks of recognition going on, so the idle menu leaves it out.
    m_note->setVisible(recognizing);
}

} // namespace voxlane
