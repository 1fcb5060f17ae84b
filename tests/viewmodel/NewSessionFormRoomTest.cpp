// The new-session sheet's fields and the main window's file choosers as an object of their own:
// what a chosen file becomes (the shown session's relink or re-import, or the new session's file
// and name), what opening and closing the sheet and the choosers leave, and that each change is
// signalled once, driven through its public interface with a workspace of the test's.

#include "ManualClock.h"

#include "viewmodel/InputDefaults.h"
#include "viewmodel/NewSessionForm.h"
#include "viewmodel/NewSessionFormWorkspace.h"

#include <gtest/gtest.h>

namespace voxlane::test {
namespace new_session_form_room_test {

// Takes a chosen file for the shown session while `takesFile`; counts the purposes forgotten.
class TestWorkspace final : public NewSessionFormWorkspace
{
public:
    void forgetMediaChooserPurpose() override
    {
        ++forgotten;
        takesFile = false;
    }
    bool takeChosenMediaFile(const QUrl &fileURL) override
    {
        if (takesFile)
            taken.append(fileURL);
        return std::exchange(takesFile, false);
    }

    bool takesFile = false;
    int forgotten = 0;
    QList<QUrl> taken;
};

class NewSessionFormRoomTest : public ::testing::Test
{
protected:
    NewSessionFormRoomTest()
    {
        QObject::connect(&form, &NewSessionForm::changed, [this] { ++changes; });
        QObject::connect(&form, &NewSessionForm::fileChoosersChanged, [this] { ++chooserChanges; });
    }

    ManualClock clock;
    TestWorkspace workspace;
    NewSessionForm form{clock, workspace};
    int changes = 0;
    int chooserChanges = 0;
    const QUrl file = QUrl::fromLocalFile(QStringLiteral("/tmp/朝会 2024.mp4"));
};

TEST_F(NewSessionFormRoomTest, AChosenFileIsTheShownSessionsWhenItsChooserWasOpenedForThatElseTheNewSessions)
{
    const QString today = sessionTitleDateText(clock.now());
    const struct {
        const char *when;
        bool chosenForShownSession;
        QString nameBefore;
        QString nameAfter; // empty: as before
    } cases[] = {
        {"a relink or re-import", true, today, QString()},
        {"the new session's file, the name still today's title", false, today, QStringLiteral("朝会 2024")},
        {"the new session's file, no name", false, QString(), QStringLiteral("朝会 2024")},
        {"the new session's file, a name typed", false, QStringLiteral("定例"), QStringLiteral("定例")},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.when);
        form.present();
        form.setName(row.nameBefore);
        form.setMediaFileChooserPresented(true);
        form.setNewSessionFileChooserPresented(true);
        workspace.taken.clear();
        workspace.takesFile = row.chosenForShownSession;
        changes = 0;
        chooserChanges = 0;

        form.takeChosenFile(file);
        EXPECT_FALSE(form.isMediaFileChooserPresented());
        EXPECT_FALSE(form.isNewSessionFileChooserPresented());
        EXPECT_EQ(chooserChanges, 2) << "each chooser closed once";
        if (row.chosenForShownSession) {
            EXPECT_EQ(workspace.taken, QList<QUrl>{file});
            EXPECT_FALSE(form.mediaFileURL().has_value());
            EXPECT_EQ(form.name(), row.nameBefore);
            EXPECT_EQ(changes, 0);
        } else {
            EXPECT_TRUE(workspace.taken.isEmpty());
            EXPECT_EQ(form.mediaFileURL(), file);
            EXPECT_EQ(form.mediaFileName(), QStringLiteral("朝会 2024.mp4"));
            EXPECT_EQ(form.name(), row.nameAfter);
            EXPECT_EQ(changes, 1);
        }
    }
}

TEST_F(NewSessionFormRoomTest, OpeningAndClosingTheSheetAndTheChoosersLeaveNothingOfTheLastChoice)
{
    form.present();
    EXPECT_TRUE(form.isPresented());
    EXPECT_EQ(form.name(), sessionTitleDateText(clock.now()));
    EXPECT_EQ(form.type(), VoxlaneSessionType::live);
    form.setType(VoxlaneSessionType::media);
    form.takeChosenFile(file);
    ASSERT_TRUE(form.mediaFileURL().has_value());

    // Opened again: afresh.
    form.present();
    EXPECT_EQ(form.type(), VoxlaneSessionType::live);
    EXPECT_FALSE(form.mediaFileURL().has_value());
    EXPECT_EQ(form.name(), sessionTitleDateText(clock.now()));

    // The file button forgets a relink the main chooser was opened for: the file is the sheet's.
    workspace.takesFile = true;
    form.presentNewSessionFileChooser();
    EXPECT_TRUE(form.isNewSessionFileChooserPresented());
    form.takeChosenFile(file);
    EXPECT_EQ(form.mediaFileURL(), file);

    // Closed by the window: its chooser closes and the file is forgotten.
    form.setNewSessionFileChooserPresented(true);
    form.dismiss();
    EXPECT_FALSE(form.isPresented());
    EXPECT_FALSE(form.isNewSessionFileChooserPresented());
    EXPECT_FALSE(form.mediaFileURL().has_value());

    // Either chooser closed without a file: both close, and the purpose is forgotten.
    form.setMediaFileChooserPresented(true);
    workspace.takesFile = true;
    const int forgotten = workspace.forgotten;
    form.dismissFileChoosers();
    EXPECT_EQ(workspace.forgotten, forgotten + 1);
    EXPECT_FALSE(form.isMediaFileChooserPresented());

    // A chooser set to what it is already is no change; the sheet closed once is signalled once.
    chooserChanges = 0;
    form.setMediaFileChooserPresented(false);
    form.setNewSessionFileChooserPresented(false);
    EXPECT_EQ(chooserChanges, 0);
    form.present();
    form.takeChosenFile(file);
    changes = 0;
    form.closeAfterCreation();
    EXPECT_FALSE(form.isPresented());
    EXPECT_FALSE(form.mediaFileURL().has_value());
    EXPECT_EQ(changes, 1);
    form.setPresented(false);
    EXPECT_EQ(changes, 1) << "already closed";
}

} // namespace new_session_form_room_test
} // namespace voxlane::test
