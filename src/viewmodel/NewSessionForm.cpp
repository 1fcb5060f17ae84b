// The new-session sheet's fields and the main window's file choosers.

#include "NewSessionForm.h"

#include "InputDefaults.h"

#include "model/Clock.h"

#include <QFileInfo>

namespace voxlane {

// Both references are kept, not copied, so the clock and the workspace must outlive the form.
NewSessionForm::NewSessionForm(const Clock &clock, NewSessionFormWorkspace &workspace, QObject *parent)
    : QObject(parent), m_clock(clock), m_workspace(workspace)
{
}

std::optional<QString> NewSessionForm::mediaFileName() const
{
    // The suffix stays in this name ("talk.mp4"), unlike the session name that takeChosenFile()
    // derives from the same file.
    if (!m_mediaFileURL)
        return std::nullopt;
    return QFileInfo(m_mediaFileURL->toLocalFile()).fileName();
}

void NewSessionForm::setName(const QString &name)
{
    m_name = name;
    emit changed();
}

void NewSessionForm::setType(VoxlaneSessionType type)
{
    m_type = type;
    emit changed();
}

void NewSessionForm::setMediaFileURL(const std::optional<QUrl> &url)
{
    m_mediaFileURL = url;
    emit changed();
}

void NewSessionForm::present()
{
    m_name = sessionTitleDateText(m_clock.now());
    m_type = VoxlaneSessionType::live;
    m_mediaFileURL.reset();
    m_isPresented = true;
    emit changed();
}

// Only the visibility changes here; the fields keep their values, unlike in present() and
// dismiss(). A repeated value signals nothing.
void NewSessionForm::setPresented(bool presented)
{
    if (m_isPresented == presented)
        return;
    m_isPresented = presented;
    emit changed();
}

void NewSessionForm::dismiss()
{
    setNewSessionFileChooserPresented(false);
    m_isPresented = false;
    m_mediaFileURL.reset();
    emit changed();
}

// Unlike dismiss(), this leaves both file choosers as they are. The name and type stay too, until
// present() resets them.
void NewSessionForm::closeAfterCreation()
{
    m_isPresented = false;
    m_mediaFileURL.reset();
    emit changed();
}

void NewSessionForm::setMediaFileChooserPresented(bool presented)
{
    if (m_isMediaFileChooserPresented == presented)
        return;
    m_isMediaFileChooserPresented = presented;
    emit fileChoosersChanged();
}

void NewSessionForm::setNewSessionFileChooserPresented(bool presented)
{
    if (m_isNewSessionFileChooserPresented == presented)
        return;
    m_isNewSessionFileChooserPresented = presented;
    emit fileChoosersChanged();
}

void NewSessionForm::presentNewSessionFileChooser()
{
    // Forgotten before the chooser opens: takeChosenFile() offers each file to the workspace
    // first, and a purpose left over would claim the new session's file.
    m_workspace.forgetMediaChooserPurpose();
    setNewSessionFileChooserPresented(true);
}

void NewSessionForm::dismissFileChoosers()
{
    m_workspace.forgetMediaChooserPurpose();
    setMediaFileChooserPresented(false);
    setNewSessionFileChooserPresented(false);
}

void NewSessionForm::takeChosenFile(const QUrl &fileURL)
{
    // Both choosers close before the workspace is asked, so they are closed on the early return as
    // well.
    setMediaFileChooserPresented(false);
    setNewSessionFileChooserPresented(false);
    // A file the workspace takes leaves the sheet's fields untouched, so `changed` is not
    // signalled.
    if (m_workspace.takeChosenMediaFile(fileURL))
        return;
    m_mediaFileURL = fileURL;
    // A name the user typed is kept. Only the last suffix is dropped: "talk.part1.mp4" gives the
    // name "talk.part1".
    if (m_name.isEmpty() || m_name == sessionTitleDateText(m_clock.now()))
        m_name = QFileInfo(fileURL.toLocalFile()).completeBaseName();
    emit changed();
}

} // namespace voxlane
