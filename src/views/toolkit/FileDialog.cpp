#include "FileDialog.h"

#include "viewmodel/DisplayDates.h"

#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLabel>
#include <QListView>
#include <QLocale>
#include <QSettings>
#include <QStandardPaths>
#include <QScreen>
#include <QTreeView>

#include <algorithm>

namespace voxlane {
namespace {

QString settingsKey(FileDialogPurpose purpose)
{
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

// The dialog's file list with the sizes and modification times in the program's Japanese forms:
// Qt's file model writes them in the forms of the system's locale (LANG), whatever the program
// speaks ("13 bytes").
class JapaneseTimesModel : public QIdentityProxyModel
{
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex &index, int role) const override
    {
        const auto *files = qobject_cast<const QFileSystemModel *>(sourceModel());
        if (files && role == Qt::DisplayRole) {
            if (index.column() == kModifiedColumn) {
                const QDateTime modified = files->lastModified(mapToSource(index));
                if (modified.isValid())
                    return displayDateTime(modified.toLocalTime());
            } else if (index.column() == kSizeColumn && !files->isDir(mapToSource(index))) {
                return sizeText(files->size(mapToSource(index)));
            }
        }
        return QIdentityProxyModel::data(index, role);
    }

    // "13 バイト", "2.0 KB", in the program's (Japanese) locale.
    static QString sizeText(qint64 bytes) { return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat); }

    static constexpr int kSizeColumn = 1;
    static constexpr int kModifiedColumn = 3;
};

// The size, type and time columns as wide as what they show, and the side panel as wide as its
// places' names, in the dialog's font: Qt's defaults (and the widths it keeps from an earlier
// dialog, put back as it shows) cut a Japanese type name and a time. Returns the width they take.
int fitColumns(QFileDialog *dialog)
{
    const QFontMetrics metrics(dialog->font());
    const int padding = metrics.averageCharWidth() * 3;
    int width = 0;
    if (auto *list = dialog->findChild<QTreeView *>(QStringLiteral("treeView"))) {
        QHeaderView *header = list->header();
        for (int column = 1; column <= JapaneseTimesModel::kModifiedColumn; ++column)
            header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
        width += metrics.averageCharWidth() * 30
            + std::max(metrics.horizontalAdvance(JapaneseTimesModel::sizeText(999)),
                       metrics.horizontalAdvance(JapaneseTimesModel::sizeText(999'900'000)))
            + metrics.horizontalAdvance(QStringLiteral("平文テキストドキュメント"))
            + metrics.horizontalAdvance(QStringLiteral("0000/00/00 00:00")) + 3 * padding;
    }
    if (auto *side = dialog->findChild<QListView *>(QStringLiteral("sidebar"))) {
        int names = 0;
        for (int row = 0; row < side->model()->rowCount(); ++row)
            names = std::max(names, metrics.horizontalAdvance(side->model()->index(row, 0).data().toString()));
        // The places as the panel's own items measure them (icon, text and the item's margins),
        // or by their names where the items are not laid out yet.
        const int items = side->sizeHintForColumn(0) + 2 * side->spacing();
        side->setMinimumWidth(std::max(names + side->iconSize().width(), items) + padding + 2 * side->frameWidth());
        width += side->minimumWidth();
    }
    return width;
}

// Fits the columns each time the dialog shows, after Qt has put back its kept widths, and makes
// the dialog large enough for them and its side panel the first time it shows: Qt builds the
// dialog's parts and gives it the size they ask for as it shows, so a size given before is lost.
class ColumnFitter : public QObject
{
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Show)
            return false;
        auto *dialog = static_cast<QFileDialog *>(watched);
        const int width = fitColumns(dialog);
        if (!m_sized) {
            m_sized = true;
            const QFontMetrics metrics(dialog->font());
            dialog->resize(dialog->size().expandedTo(QSize(width + metrics.averageCharWidth() * 6, metrics.height() * 30)));
            // The type names, sizes and times are known once the folder is read, which may be
            // before or after the dialog shows, and the columns follow them whenever they change:
            // the dialog grows by what its columns then lack, within the screen, each time a
            // fitted column changes width, and once laid out as it shows.
            if (auto *list = dialog->findChild<QTreeView *>(QStringLiteral("treeView")))
                connect(list->header(), &QHeaderView::sectionResized, dialog,
                        [dialog](int section) {
                            if (section >= JapaneseTimesModel::kSizeColumn && section <= JapaneseTimesModel::kModifiedColumn)
                                growForColumns(dialog);
                        },
                        Qt::QueuedConnection);
            if (auto *files = dialog->findChild<QFileSystemModel *>())
                connect(files, &QFileSystemModel::directoryLoaded, dialog, [dialog] { growForColumns(dialog); },
                        Qt::QueuedConnection);
        }
        QMetaObject::invokeMethod(dialog, [dialog] { growForColumns(dialog); }, Qt::QueuedConnection);
        return false;
    }

    // Makes the list show every column: the dialog grows by what they lack, within the screen;
    // on a screen too narrow for that, the name column gives way, down to its names' width.
    static void growForColumns(QFileDialog *dialog)
    {
        auto *list = dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
        if (!list || !list->isVisible())
            return;
        QHeaderView *header = list->header();
        const int last = JapaneseTimesModel::kModifiedColumn;
        const int lacking = header->sectionViewportPosition(last) + header->sectionSize(last) - list->viewport()->width();
        if (lacking <= 0)
            return;
        const int before = dialog->width();
        int width = before + lacking + list->frameWidth() * 2;
        if (const QScreen *screen = dialog->screen())
            width = std::min(width, screen->availableGeometry().width());
        if (width > before) {
            dialog->resize(width, dialog->height());
            // The side panel may take part of what was added: look again once laid out.
            if (dialog->width() > before) {
                QMetaObject::invokeMethod(dialog, [dialog] { growForColumns(dialog); }, Qt::QueuedConnection);
                return;
            }
        }
        const int name = header->sectionSize(0);
        const int names = static_cast<const QAbstractItemView *>(list)->sizeHintForColumn(0);
        const int narrower = std::max(names, name - lacking);
        if (narrower < name)
            header->resizeSection(0, narrower);
    }

private:
    bool m_sized = false;
};

void makeReadable(QFileDialog *dialog)
{
    dialog->installEventFilter(new ColumnFitter(dialog));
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
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setProxyModel(new JapaneseTimesModel(dialog));
    dialog->setDirectory(fileDialogStartFolder(purpose));
    makeReadable(dialog);
    if (!message.isEmpty())
        addMessage(dialog, message);
    QObject::connect(dialog, &QFileDialog::filesSelected, dialog, [dialog, purpose](const QStringList &files) {
        if (files.isEmpty())
            return;
        const QFileInfo picked(files.constFirst());
        const bool folder = dialog->fileMode() == QFileDialog::Directory;
        const QString remembered = folder ? picked.absoluteFilePath() : picked.absolutePath();
        if (QFileInfo(remembered).isDir())
            QSettings().setValue(settingsKey(purpose), remembered);
    });
    return dialog;
}

} // namespace voxlane
