#pragma once

#include <QString>

class QFileDialog;
class QWidget;

namespace voxlane {

// What a file dialog is opened for; each purpose remembers its own last folder.
enum class FileDialogPurpose { transcriptExport, mixedAudioExport, channelAudioExport, mediaFile };

// A file dialog of the program: Qt's own dialog (so its texts are Japanese with the program's
// translations, whatever the desktop's language), titled `title`, with `message` (when given) on a
// line above its controls, opening in the folder last used for `purpose`, else the documents
// folder, else the home folder (never the working directory). The folder of what the user picks is
// remembered for the purpose. The caller sets modes and filters and opens it. Main thread only.
QFileDialog *newFileDialog(QWidget *parent, FileDialogPurpose purpose, const QString &title,
                           const QString &message = QString());

// The folder a dialog for `purpose` opens in.
QString fileDialogStartFolder(FileDialogPurpose purpose);

} // namespace voxlane
