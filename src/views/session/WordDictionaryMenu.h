#pragma once

#include <QToolButton>

#include <functional>

class QMenu;

namespace voxlane {

class MainViewModel;

// The word-dictionary pull-down of the session header (and of the file recognition's
// confirmation): "辞書" with the books icon, or "辞書 N" for N selected Lingle accounts; the
// summary as its tooltip; disabled while busy. Its menu lists the Voxlane word count, then one
// check item per Lingle account (toggling it in the view model) and the two-account limit, or
// "リングル辞書は未取得です", then "リングル辞書を設定…", which calls `openDictionarySettings`.
class WordDictionaryMenuButton : public QToolButton
{
    Q_OBJECT

public:
    WordDictionaryMenuButton(MainViewModel &viewModel, std::function<void()> openDictionarySettings,
                             QWidget *parent = nullptr);

    QMenu *dictionaryMenu() const { return m_menu; }
    // Rebuilds the title, the enabled state and the items from the view model.
    void refresh();

private:
    void rebuildItems();

    MainViewModel &m_viewModel;
    std::function<void()> m_openDictionarySettings;
    QMenu *m_menu;
};

} // namespace voxlane
