/*
 * Turns the state of the caption windows and the camera into menu entries and a badge for one
 * session. Entries are a snapshot taken when the menu is built, while their actions call the
 * window manager or the camera when chosen. Badges are recomputed by whoever listens through
 * watchCameraBadges.
 */
#include "CaptionSessionMenuProvider.h"

#include "CaptionOutputWindowManager.h"

#include "caption/VoxlaneCameraExtensionManager.h"

#include <QPointer>

namespace voxlane {

QList<SessionCaptionMenuProvider::Entry> CaptionSessionMenuProvider::captionMenuEntries(const SessionSummary &summary)
{
    CaptionOutputWindowManager *manager = &m_manager;
    // The actions capture the id and the manager pointer by value, so they do not depend on the
    // summary after this call. The manager itself must outlive the entries.
    const QUuid id = summary.id;
    QList<Entry> entries;
    entries.append({QStringLiteral("字幕出力を開く"), PhosphorIcon::subtitles, true, false,
                    [manager, id] { manager->openCaptionWindow(id); }});
    entries.append({QStringLiteral("字幕出力の設定…"), PhosphorIcon::gear, true, false,
                    [manager, id] { manager->openSettingsWindow(id); }});
    // The selection is read once and captured, so the action does what its title announced even if
    // the selection changes while the menu is open.
    const bool selected = manager->isCameraOutputSelected(id);
    entries.append({selected ? QStringLiteral("Voxlane Cameraへの出力を停止") : QStringLiteral("Voxlane Cameraに出力"),
                    PhosphorIcon::subtitles, true, false, [manager, id, selected] {
                        manager->selectCameraOutput(selected ? std::nullopt : std::optional<QUuid>(id));
                    }});

    VoxlaneCameraExtensionManager &camera = manager->camera();
    using State = VoxlaneCameraExtensionManager::State;
    // These defaults serve the idle state; the cases below change only what differs.
    QString title = QStringLiteral("Voxlane Cameraを有効にする…");
    bool enabled = true;
    QString status;
    switch (camera.state()) {
    case State::idle: break;
    case State::requesting:
        enabled = false;
        status = QStringLiteral("有効化を要求中…");
        break;
    case State::waitingForApproval:
        enabled = false;
        status = QStringLiteral("カメラデバイスの作成を待っています");
        break;
    case State::waitingForRestart:
        enabled = false;
        status = QStringLiteral("再起動後に有効になります");
        break;
    case State::active:
        // An active camera may still need activation; the entry then stays enabled and offers an
        // update.
        if (camera.needsActivation()) {
            title = QStringLiteral("Voxlane Cameraを更新する…");
        } else {
            title = QStringLiteral("Voxlane Cameraは有効です");
            enabled = false;
        }
        break;
    // The entry stays enabled after a failure, so the user can try again with the reason shown
    // below it.
    case State::failed: status = camera.failureMessage(); break;
    }
    entries.append({title, PhosphorIcon::subtitles, enabled, false, [&camera] { camera.activateIfNeeded(); }});
    if (!status.isEmpty())
        entries.append({status, std::nullopt, false, true, nullptr});
    return entries;
}

std::optional<SessionCameraBadge> CaptionSessionMenuProvider::cameraBadge(const QUuid &sessionID)
{
    if (!m_manager.isCameraOutputSelected(sessionID))
        return std::nullopt;
    const VoxlaneCameraExtensionManager &camera = m_manager.camera();
    if (camera.state() == VoxlaneCameraExtensionManager::State::active && !camera.needsActivation())
        return SessionCameraBadge{QStringLiteral("ビデオ出力中"), QStringLiteral("Voxlane Cameraへ出力中"),
                                  QStringLiteral("Voxlane Cameraへビデオ出力中")};
    return SessionCameraBadge{QStringLiteral("ビデオ出力準備中"), QStringLiteral("Voxlane Cameraの登録を確認しています"),
                              QStringLiteral("Voxlane Cameraへのビデオ出力を準備中")};
}

void CaptionSessionMenuProvider::watchCameraBadges(QObject *context, std::function<void()> changed)
{
    // The badge depends on both the selected session and the camera's state, so either signal has
    // to trigger a new look.
    QObject::connect(&m_manager, &CaptionOutputWindowManager::selectedCameraSessionChanged, context, changed);
    QObject::connect(&m_manager.camera(), &VoxlaneCameraExtensionManager::stateChanged, context, changed);
}

} // namespace voxlane
