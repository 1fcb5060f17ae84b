#pragma once

#include "NewSessionFormWorkspace.h"

#include "model/VoxlaneSession.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

namespace voxlane {

class Clock;

// The new-session sheet's fields (its name, the session's type, the media file chosen for it) and
// the main window's two file choosers: the new session's, and the one that relinks or imports
// again the shown media session's file. Each change of the sheet signals `changed`, each change
// of a chooser `fileChoosersChanged`. Creating the session it describes is the window's (it
// reads the fields). Main thread only.
class NewSessionForm : public QObject
{
    Q_OBJECT

public:
    NewSessionForm(const Clock &clock, NewSessionFormWorkspace &workspace, QObject *parent = nullptr);

    // ---- the sheet ------------------------------------------------------------------------------
    bool isPresented() const { return m_isPresented; }
    QString name() const { return m_name; }
    VoxlaneSessionType type() const { return m_type; }
    std::optional<QUrl> mediaFileURL() const { return m_mediaFileURL; }
    // The name of the new media session's chosen file.
    std::optional<QString> mediaFileName() const;
    void setName(const QString &name);
    void setType(VoxlaneSessionType type);
    void setMediaFileURL(const std::optional<QUrl> &url);
    // Opens the sheet afresh: today's date as the name, a live session, no file.
    void present();
    void setPresented(bool presented);
    // The window closed the sheet: its chooser closes, the chosen file is forgotten.
    void dismiss();
    // The session the sheet described is created and shown: the sheet closes, its file is forgotten.
    void closeAfterCreation();
    // The session the sheet described is on its way to disk (it is shown once its write and the
    // account's choice of it are done): the sheet stays up, and a second press makes no second one.
    bool isSavingSession() const { return m_isSavingSession; }
    void setSavingSession(bool saving) { m_isSavingSession = saving; }

    // ---- the file choosers -----------------------------------------------------------------------
    // The chooser that relinks or imports again the shown media session's file.
    bool isMediaFileChooserPresented() const { return m_isMediaFileChooserPresented; }
    void setMediaFileChooserPresented(bool presented);
    // The chooser of the new media session's file.
    bool isNewSessionFileChooserPresented() const { return m_isNewSessionFileChooserPresented; }
    void setNewSessionFileChooserPresented(bool presented);
    // The new-session sheet's file button: the chooser opens for the new session's file (neither
    // a relink nor a re-import).
    void presentNewSessionFileChooser();
    // Either chooser closed without a file: both close and a relink or re-import they were opened
    // for is forgotten, so that the next file chosen (say for a new session) is not taken for it.
    void dismissFileChoosers();
    // The file chosen in either chooser: the relinked or re-imported file of the shown media
    // session when the chooser was opened for that, otherwise the new media session's file (and
    // its name when the name is empty or still today's date title).
    void takeChosenFile(const QUrl &fileURL);

signals:
    void changed();
    void fileChoosersChanged();

private:
    const Clock &m_clock;
    NewSessionFormWorkspace &m_workspace;
    bool m_isPresented = false;
    QString m_name;
    VoxlaneSessionType m_type = VoxlaneSessionType::live;
    std::optional<QUrl> m_mediaFileURL;
    bool m_isMediaFileChooserPresented = false;
    bool m_isNewSessionFileChooserPresented = false;
    bool m_isSavingSession = false;
};

} // namespace voxlane
