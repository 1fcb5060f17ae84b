/*
 * Builds Qt file dialogs that open in the folder last used for the same purpose. The start folder
 * is read from QSettings when a dialog is made, and an accepted choice writes it back under the
 * same key, so each purpose keeps its own folder between runs. The caller gets the dialog unshown,
 * owned by the parent if there is one.
 */
#include "FileDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QSettings>
#include <QStandardPaths>

namespace voxlane {
namespace {

QString settingsKey(FileDialogPurpose purpose)
{
    // These names are part of the stored keys: changing one loses the folder users have remembered
    // for it.
    const char *name = "";
    switch (purpose) {
    case FileDialogPurpose::transcriptExport: name = "transcriptExport"; break;
    case FileDialogPurpose::mixedAudioExport: name = "mixedAudioExport"; break;
    case FileDialogPurpose::channelAudioExport: name = "channelAudioExport"; break;
    case FileDialogPurpose::mediaFile: name = "mediaFile"; break;
    }
    return QStringLiteral("fileDialogFolders/") + QString::fromLatin1(name);
}

// Puts `message` on a row of its own above the dialog's controls.
void addMessage(QFileDialog *dialog, const QString &message)
{
    auto *grid = qobject_cast<QGridLayout *>(dialog->layout());
    auto *label = new QLabel(message, dialog);
    label->setObjectName(QStringLiteral("fileDialogMessage"));
    label->setWordWrap(true);
    if (!grid)
        return;
    struct Placed {
        QLayoutItem *item;
        int row, column, rowSpan, columnSpan;
    };
    QList<Placed> placed;
    // Runs from the last item because takeAt shifts later indexes down; the position must be read
    // before the item is taken, and prepending restores the original order.
    for (int index = grid->count() - 1; index >= 0; --index) {
        Placed entry{nullptr, 0, 0, 0, 0};
        grid->getItemPosition(index, &entry.row, &entry.column, &entry.rowSpan, &entry.columnSpan);
        entry.item = grid->takeAt(index);
        placed.prepend(entry);
    }
    const int columns = std::max(1, grid->columnCount());
    grid->addWidget(label, 0, 0, 1, columns);
    for (const Placed &entry : placed)
        grid->addItem(entry.item, entry.row + 1, entry.column, entry.rowSpan, entry.columnSpan);
}

} // namespace

QString fileDialogStartFolder(FileDialogPurpose purpose)
{
    const QString remembered = QSettings().value(settingsKey(purpose)).toString();
    if (!remembered.isEmpty() && QFileInfo(remembered).isDir())
        return remembered;
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir())
        return documents;
    return QDir::homePath();
}

QFileDialog *newFileDialog(QWidget *parent, FileDialogPurpose purpose, const QString &title, const QString &message)
{
    auto *dialog = new QFileDialog(parent, title);
    // Must come before addMessage, which needs the grid layout that only Qt's own dialog has.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setDirectory(fileDialogStartFolder(purpose));
    if (!message.isEmpty())
        addMessage(dialog, message);
    QObject::connect(dialog, &QFileDialog::filesSelected, dialog, [dialog, purpose](const QStringList &files) {
        if (files.isEmpty())
            return;
        const QFileInfo picked(files.constFirst());
        // A picked folder is remembered itself, a picked file by its parent: /a/b.wav stores /a.
        const bool folder = dialog->fileMode() == QFileDialog::Directory;
        const QString remembered = folder ? picked.absoluteFilePath() : picked.absolutePath();
        if (QFileInfo(remembered).isDir())
            QSettings().setValue(settingsKey(purpose), remembered);
    });
    return dialog;
}

} // namespace voxlane
