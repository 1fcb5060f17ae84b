#pragma once

#include <QUrl>

namespace voxlane {

// What the main window's file choosers share with the media import of the shown session: a
// chooser opened for a relink or re-import of it, and the file chosen for that.
// MainViewModelWorkspace implements it over the view model's state. Main thread only.
class NewSessionFormWorkspace
{
public:
    // The chooser closed, or opened for something else: a relink or re-import it was opened for
    // is forgotten.
    virtual void forgetMediaChooserPurpose() = 0;
    // The chosen file relinked or imported again when the chooser was opened for that (true);
    // false: the file is the new session's.
    virtual bool takeChosenMediaFile(const QUrl &fileURL) = 0;

protected:
    ~NewSessionFormWorkspace() = default;
};

} // namespace voxlane
