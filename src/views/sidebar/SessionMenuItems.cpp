/*
 * Builds the menu of one session in two steps: the session's summary, the view model's present
 * state and an optional caption provider become a list of plain items, and that list then becomes
 * actions in a QMenu. What is enabled is worked out once, while the list is built, so an open menu
 * does not follow later changes. The editing commands carry their own copy of the summary and
 * reach the window state through a guarded pointer, so a click needs nothing from the row it came
 * from.
 */
#include "SessionMenuItems.h"

#include "viewmodel/MainViewModel.h"
#include "views/toolkit/PhosphorIconStore.h"
#include "views/windowstate/MainWindowState.h"

#include <QMenu>
#include <QPointer>

namespace voxlane {

namespace {

SessionMenuItem divider()
{
    SessionMenuItem item;
    item.kind = SessionMenuItem::Kind::divider;
    return item;
}

SessionMenuItem command(const QString &title, std::optional<PhosphorIcon> icon, bool enabled, std::function<void()> action)
{
    SessionMenuItem item;
    item.title = title;
    item.icon = icon;
    item.enabled = enabled;
    item.action = std::move(action);
    return item;
}

} // namespace

QList<SessionMenuItem> sessionMenuItems(MainWindowState &state, const SessionSummary &summary,
                                       SessionCaptionMenuProvider *captionProvider)
{
    MainViewModel &viewModel = state.viewModel();
    const bool isSource = summary.sessionRole == VoxlaneSessionRole::source;
    const bool hasChildren = isSource && !viewModel.childSessionSummaries(summary.id).isEmpty();
    // Set when the view model refuses changes altogether, or when this very session is being
    // recognised or translated. It disables the versions, renaming and deletion below.
    const bool isBusy = !viewModel.canModifySessions() || viewModel.isSessionRecognizing(summary.id)
                        || viewModel.translation().translatingSessionIDs().contains(summary.id);
    // An action may be triggered after the window state has gone: the pointer is null by then and
    // the click does nothing, where a captured reference would dangle.
    QPointer<MainWindowState> target(&state);
    const auto run = [target](std::function<void(MainWindowState &)> step) {
        return [target, step = std::move(step)] {
            if (target)
                step(*target);
        };
    };

    QList<SessionMenuItem> items;
    // These entries bring their own action and enabled flag, so neither isBusy nor the guard in
    // `run` applies to them.
    if (isSource && summary.sessionType == VoxlaneSessionType::live && captionProvider) {
        for (const SessionCaptionMenuProvider::Entry &entry : captionProvider->captionMenuEntries(summary)) {
            SessionMenuItem item = command(entry.title, entry.icon, entry.enabled, entry.action);
            if (entry.isStatusText)
                item.kind = SessionMenuItem::Kind::statusText;
            items.append(item);
        }
        items.append(divider());
    }
    // With a transcriptCount of 0 both versions and their divider are left out, not just disabled.
    // Translation also needs a signed-in account; the subtitle version does not.
    if (isSource && summary.transcriptCount >= 1) {
        items.append(command(QStringLiteral("翻訳版を作成・更新…"), PhosphorIcon::chatText,
                             viewModel.account().isAuthenticated() && !isBusy,
                             run([summary](MainWindowState &s) { s.beginFormalTranslation(summary); })));
        items.append(command(QStringLiteral("字幕編集版を作成…"), PhosphorIcon::subtitles, !isBusy,
                             run([summary](MainWindowState &s) { s.beginSubtitleEditVersion(summary); })));
        items.append(divider());
    }
    items.append(command(QStringLiteral("名前を変更…"), PhosphorIcon::pencilSimple, !isBusy,
                         run([summary](MainWindowState &s) { s.beginSessionRename(summary); })));
    items.append(divider());
    // Archiving goes by canModifySessionFamily instead of isBusy, so its state can differ from
    // that of the commands around it.
    if (isSource) {
        items.append(command(QStringLiteral("アーカイブ"), std::nullopt, viewModel.canModifySessionFamily(summary.id),
                             run([summary](MainWindowState &s) { s.requestSessionArchive(summary); })));
    }
    // A source with children keeps this item, but disabled and with a title that says to delete
    // the children first. For a child session hasChildren is false without asking the view model,
    // so only isBusy counts.
    SessionMenuItem remove = command(hasChildren ? QStringLiteral("削除（子セッションを先に削除）") : QStringLiteral("削除…"),
                                     PhosphorIcon::trash, !isBusy && !hasChildren,
                                     run([summary](MainWindowState &s) { s.requestSessionDeletion(summary); }));
    remove.destructive = true;
    items.append(remove);
    return items;
}

void fillSessionMenu(QMenu &menu, const QList<SessionMenuItem> &items)
{
    const QColor textColor = menu.palette().color(QPalette::WindowText);
    for (const SessionMenuItem &item : items) {
        switch (item.kind) {
        case SessionMenuItem::Kind::divider:
            menu.addSeparator();
            break;
        // Disabled and left unconnected, so it reads as text; an action set on the item is
        // ignored.
        case SessionMenuItem::Kind::statusText: {
            QAction *action = menu.addAction(item.title);
            action->setEnabled(false);
            break;
        }
        case SessionMenuItem::Kind::command: {
            QAction *action = menu.addAction(item.title);
            if (item.icon)
                action->setIcon(PhosphorIconStore::shared().icon(*item.icon, PhosphorIconWeight::regular,
                                                                 item.destructive ? QColor(Qt::red) : textColor));
            action->setEnabled(item.enabled);
            // Holding a key down must not run the command again and again.
            action->setAutoRepeat(false);
            if (item.destructive)
                action->setProperty("destructive", true);
            // The menu is the context object, so the connection ends with it. An item without an
            // action is still listed, but choosing it does nothing.
            if (item.action)
                QObject::connect(action, &QAction::triggered, &menu, item.action);
            break;
        }
        }
    }
}

} // namespace voxlane
