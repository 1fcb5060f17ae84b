// The window speaks Japanese whatever the system's language: Qt's own texts (a text field's
// context menu, the file dialogs) come in Japanese, the file dialogs open in the folder last used
// for their purpose (else the home or documents folder, never the working directory), and every
// date and time the window shows takes its Japanese form under the C and the US English locale.

#include "TestPaths.h"
#include "ViewsTestSupport.h"

#include "viewmodel/DisplayDates.h"
#include "viewmodel/ViewModelTypes.h"
#include "views/settings/AccountSettingsView.h"
#include "views/shell/Appearance.h"
#include "views/shell/JapaneseTranslations.h"
#include "views/toolkit/FileDialog.h"
#include "views/transcript/TranscriptTimeFormats.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTreeView>

namespace voxlane::test {
namespace {

// A text as the user reads it: without the mnemonic marker, its "(&X)" suffix and a shortcut.
QString readable(QString text)
{
    text = text.section(QLatin1Char('\t'), 0, 0);
    text.remove(QRegularExpression(QStringLiteral("\\(&.\\)")));
    text.remove(QLatin1Char('&'));
    return text.trimmed();
}

bool hasLatinWord(const QString &text)
{
    return text.contains(QRegularExpression(QStringLiteral("[A-Za-z]{2,}")));
}

using JapaneseTextsTest = ShellTest;

TEST_F(JapaneseTextsTest, QtsOwnTextsAreJapaneseOnceTheShellStarts)
{
    ApplicationShell &shell = startShell();
    ASSERT_NE(shell.mainWindow(), nullptr);
    ASSERT_TRUE(installJapaneseTranslations(*QCoreApplication::instance())) << "qtbase_ja.qm is missing";

    // A text field's context menu: every entry Japanese.
    QLineEdit field(QStringLiteral("会議メモ"));
    field.selectAll();
    std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
    QStringList entries;
    for (QAction *action : menu->actions())
        if (!action->isSeparator())
            entries.append(readable(action->text()));
    ASSERT_FALSE(entries.isEmpty());
    for (const QString &entry : entries)
        EXPECT_FALSE(hasLatinWord(entry)) << entry.toStdString();
    EXPECT_TRUE(entries.contains(QStringLiteral("コピー"))) << entries.join(u' ').toStdString();

    // A save dialog: its labels, buttons and the tool buttons' tips are Japanese.
    std::unique_ptr<QFileDialog> dialog(newFileDialog(nullptr, FileDialogPurpose::transcriptExport,
                                                      QStringLiteral("認識結果を書き出す"),
                                                      QStringLiteral("保存する場所とファイル名を選択してください。")));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->show();
    QCoreApplication::processEvents();
    QStringList texts;
    for (QLabel *label : dialog->findChildren<QLabel *>())
        if (label->isVisible())
            texts.append(readable(label->text()));
    for (QAbstractButton *button : dialog->findChildren<QAbstractButton *>()) {
        if (!button->isVisible())
            continue;
        texts.append(readable(button->text()));
        texts.append(readable(button->toolTip()));
    }
    texts.removeAll(QString());
    ASSERT_GE(texts.size(), 5);
    for (const QString &text : texts)
        EXPECT_FALSE(hasLatinWord(text)) << text.toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("保存する場所とファイル名を選択してください。")));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("認識結果を書き出す"));
    const QStringList buttons = [&] {
        QStringList found;
        for (QAbstractButton *button : dialog->findChild<QDialogButtonBox *>()->buttons())
            found.append(readable(button->text()));
        return found;
    }();
    EXPECT_TRUE(buttons.contains(QStringLiteral("保存"))) << buttons.join(u' ').toStdString();
    EXPECT_TRUE(buttons.contains(QStringLiteral("キャンセル"))) << buttons.join(u' ').toStdString();
}

TEST_F(JapaneseTextsTest, FileDialogsOpenWhereTheirPurposeLastWentNeverInTheWorkingDirectory)
{
    QTemporaryDir working;
    QTemporaryDir exports;
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(working.path()));
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString fallback = QFileInfo(documents).isDir() ? documents : QDir::homePath();

    // Nothing used yet: the documents (or home) folder.
    std::unique_ptr<QFileDialog> first(newFileDialog(nullptr, FileDialogPurpose::transcriptExport, QStringLiteral("t")));
    first->setAcceptMode(QFileDialog::AcceptSave);
    EXPECT_EQ(first->directory().absolutePath(), QDir(fallback).absolutePath());
    EXPECT_NE(first->directory().absolutePath(), QDir(working.path()).absolutePath());

    // A file saved into a folder: the next dialog of that purpose opens there; another purpose not.
    first->selectFile(exports.filePath(QStringLiteral("会議.txt")));
    static_cast<QDialog *>(first.get())->accept();
    std::unique_ptr<QFileDialog> again(newFileDialog(nullptr, FileDialogPurpose::transcriptExport, QStringLiteral("t")));
    EXPECT_EQ(again->directory().absolutePath(), QDir(exports.path()).absolutePath());
    std::unique_ptr<QFileDialog> other(newFileDialog(nullptr, FileDialogPurpose::mediaFile, QStringLiteral("m")));
    EXPECT_EQ(other->directory().absolutePath(), QDir(fallback).absolutePath());

    // A folder chosen for the channel files is itself remembered; a folder since removed is not
    // opened.
    QTemporaryDir chosen;
    std::unique_ptr<QFileDialog> folder(newFileDialog(nullptr, FileDialogPurpose::channelAudioExport, QStringLiteral("f")));
    folder->setFileMode(QFileDialog::Directory);
    folder->setOption(QFileDialog::ShowDirsOnly, true);
    folder->setDirectory(chosen.path());
    folder->selectFile(chosen.path());
    static_cast<QDialog *>(folder.get())->accept();
    EXPECT_EQ(fileDialogStartFolder(FileDialogPurpose::channelAudioExport), QDir(chosen.path()).absolutePath());
    chosen.remove();
    EXPECT_EQ(fileDialogStartFolder(FileDialogPurpose::channelAudioExport), QDir(fallback).absolutePath());

    QDir::setCurrent(before);
}

// Run in a child process with LANG and LC_ALL set (see the test below): the forms must not follow
// the system's locale.
TEST(JapaneseDates, UnderTheSystemLocale)
{
    if (qEnvironmentVariableIsEmpty("VOXLANE_DATE_FORMS_CHILD"))
        GTEST_SKIP() << "run by JapaneseDates.AreJapaneseUnderTheCAndTheEnglishLocale";
    EXPECT_NE(QLocale::system().language(), QLocale::Japanese);
    const QDateTime moment(QDate(2026, 12, 14), QTime(16, 10, 5));
    EXPECT_EQ(formatTranscriptDay(moment.date()), QStringLiteral("2026年12月14日(月)"));
    EXPECT_EQ(formatTranscriptDayShort(moment.date()), QStringLiteral("2026年12月14日"));
    EXPECT_EQ(AccountSettingsView::expiryDateText(QDateTime(QDate(2099, 1, 1), QTime(0, 0))),
              QStringLiteral("2099/01/01 00:00"));
    EXPECT_EQ(UserDictionarySyncStatus{UserDictionarySyncStatus::Synced{moment}}.label(), QStringLiteral("同期済み 16:10"));
    EXPECT_EQ(displayDateTime(moment), QStringLiteral("2026/12/14 16:10"));
    TranscriptItem item;
    item.recognitionStartedAt = moment;
    item.startMilliseconds = 0;
    EXPECT_EQ(formatTranscriptItemTime(item, VoxlaneSessionType::live), QStringLiteral("16:10"));
}

// Run by JapaneseDates.AreJapaneseUnderTheCAndTheEnglishLocale under a non-Japanese locale: a
// file dialog lists a file's time and type in Japanese, in columns (and a side panel) wide enough
// to read them whole.
TEST(JapaneseFileDialogs, UnderTheSystemLocale)
{
    if (qEnvironmentVariableIsEmpty("VOXLANE_DATE_FORMS_CHILD"))
        GTEST_SKIP() << "run by JapaneseDates.AreJapaneseUnderTheCAndTheEnglishLocale";
    ASSERT_TRUE(installJapaneseTranslations(*QCoreApplication::instance())) << "qtbase_ja.qm is missing";
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QFile file(folder.filePath(QStringLiteral("会議メモ.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("週次会議\n");
    file.close();
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime(QDate(2026, 12, 16), QTime(2, 43, 36)), QFileDevice::FileModificationTime));
    file.close();

    std::unique_ptr<QFileDialog> dialog(newFileDialog(nullptr, FileDialogPurpose::mediaFile, QStringLiteral("選択")));
    dialog->setViewMode(QFileDialog::Detail);
    dialog->setDirectory(folder.path());
    dialog->show();
    auto *list = dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
    ASSERT_NE(list, nullptr);
    const auto row = [&] {
        const QModelIndex root = list->rootIndex();
        for (int i = 0; i < list->model()->rowCount(root); ++i) {
            if (list->model()->index(i, 0, root).data().toString() == QStringLiteral("会議メモ.txt"))
                return i;
        }
        return -1;
    };
    ASSERT_TRUE(waitUntil([&] { return row() >= 0; }));
    const QModelIndex root = list->rootIndex();
    const QString time = list->model()->index(row(), 3, root).data().toString();
    const QString type = list->model()->index(row(), 2, root).data().toString();
    const QString size = list->model()->index(row(), 1, root).data().toString();
    EXPECT_EQ(time, QStringLiteral("2026/12/16 02:43")) << "the time in the system's form";
    EXPECT_FALSE(type.isEmpty());
    EXPECT_FALSE(hasLatinWord(type)) << type.toStdString();
    EXPECT_EQ(size, QStringLiteral("13 バイト")) << "the size in the system's form";
    const QFontMetrics metrics(list->font());
    for (const auto &[column, text] : {std::pair{1, size}, std::pair{2, type}, std::pair{3, time}})
        EXPECT_GE(list->header()->sectionSize(column), metrics.horizontalAdvance(text) + 4) << text.toStdString() << " is cut";
    // At the size the dialog opens at, the list shows the name and every column beside the side
    // panel, without scrolling sideways.
    QHeaderView *header = list->header();
    const auto columnsEnd = [&] { return header->sectionViewportPosition(3) + header->sectionSize(3); };
    EXPECT_TRUE(waitUntil([&] { return columnsEnd() <= list->viewport()->width(); }))
        << "the dialog opens at " << dialog->width() << "×" << dialog->height() << ", its columns end at " << columnsEnd()
        << " of a list " << list->viewport()->width() << " wide";
    EXPECT_GE(header->sectionSize(0), metrics.horizontalAdvance(QStringLiteral("会議メモ.txt")) + list->iconSize().width() + 8);
    auto *side = dialog->findChild<QListView *>(QStringLiteral("sidebar"));
    ASSERT_NE(side, nullptr);
    for (int i = 0; i < side->model()->rowCount(); ++i) {
        const QModelIndex place = side->model()->index(i, 0);
        const QString name = place.data().toString();
        EXPECT_GE(side->viewport()->width(), metrics.horizontalAdvance(name) + side->iconSize().width() + 8)
            << name.toStdString() << " is cut";
    }
    // Its places as its items lay them out: nothing to scroll sideways to (the home folder's name
    // ran under the panel's edge with a scroll bar beneath).
    EXPECT_TRUE(waitUntil([&] { return side->horizontalScrollBar()->maximum() == 0; }))
        << "the side panel scrolls " << side->horizontalScrollBar()->maximum() << " pixels sideways, "
        << side->viewport()->width() << " wide for items of " << side->sizeHintForColumn(0);
    // Pictures to look at in both appearances; Qt's own parts of the dialog (a long folder path
    // elided in its combo box, say) are not the layout checker's business.
    const QString pictures = buildPath(QStringLiteral("test-artifacts"));
    QDir().mkpath(pictures);
    AppearanceController appearance;
    for (const auto &[preference, name] : {std::pair{VoxlaneAppearancePreference::light, "light"},
                                           std::pair{VoxlaneAppearancePreference::dark, "dark"}}) {
        appearance.applyApplicationAppearance(preference);
        QCoreApplication::processEvents();
        EXPECT_TRUE(dialog->grab().save(pictures + QStringLiteral("/file-dialog-") + qEnvironmentVariable("LC_ALL") + u'-'
                                        + QString::fromLatin1(name) + QStringLiteral(".png")));
    }
}

TEST(JapaneseDates, AreJapaneseUnderTheCAndTheEnglishLocale)
{
    for (const char *locale : {"C", "en_US.UTF-8"}) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LANG"), QString::fromLatin1(locale));
        environment.insert(QStringLiteral("LC_ALL"), QString::fromLatin1(locale));
        environment.insert(QStringLiteral("VOXLANE_DATE_FORMS_CHILD"), QStringLiteral("1"));
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=JapaneseDates.UnderTheSystemLocale:JapaneseFileDialogs.UnderTheSystemLocale")});
        ASSERT_TRUE(child.waitForFinished(60000)) << locale;
        const QString output = QString::fromUtf8(child.readAll());
        EXPECT_EQ(child.exitCode(), 0) << locale << "\n" << output.toStdString();
        EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 2 tests"))) << locale << "\n" << output.toStdString();
    }
}

} // namespace
} // namespace voxlane::test
