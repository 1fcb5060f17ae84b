#pragma once

// The main window's fixture: a real view model over sessions stored in a temporary folder, the
// shell shown offscreen, and helpers that store sessions and read what the window lists.

#include "RecordBuilders.h"
#include "ViewsTestSupport.h"

#include "views/mainwindow/MainContentView.h"
#include "views/mainwindow/MainWindow.h"
#include "views/sidebar/SessionListModel.h"
#include "views/sidebar/SessionMenuItems.h"
#include "views/sidebar/SessionSidebarView.h"
#include "views/windowstate/MainWindowState.h"

#include <QAbstractButton>
#include <QInputMethodEvent>
#include <QMessageBox>

#include <algorithm>

namespace voxlane::test {

class MainWindowTest : public ShellTest
{
protected:
    // A stored session of the signed-in account; `at` spaces creation times so that the list's
    // order is fixed (newest first).
    VoxlaneSession storeSession(const QString &title, VoxlaneSessionType type = VoxlaneSessionType::live,
                                int utterances = 0)
    {
        m_clock.shiftDate(std::chrono::seconds(10));
        VoxlaneSession session = makeStoredSession(title, QStringLiteral("user-demo"), type);
        for (int i = 0; i < utterances; ++i)
            session.transcripts.append(utterance(quint32(m_nextItem++), QStringLiteral("発話%1").arg(i), i * 1000,
                                                 i * 1000 + 800, m_clock.now()));
        EXPECT_TRUE(openStore()->save(session).ok());
        return session;
    }
    VoxlaneSession storeTranslation(const QUuid &sourceID, const QString &title, const QString &languageName)
    {
        m_clock.shiftDate(std::chrono::seconds(10));
        VoxlaneSession child = makeStoredSession(title);
        child.sessionRole = VoxlaneSessionRole::translation;
        TranslationSessionMetadata metadata;
        metadata.sourceSessionID = sourceID;
        metadata.artifactOwnerSessionID = sourceID;
        metadata.targetLanguageCode = QStringLiteral("xx");
        metadata.targetLanguageName = languageName;
        metadata.provider = QStringLiteral("unknown");
        metadata.generationState = TranslationGenerationState::completed;
        child.translationMetadata = metadata;
        EXPECT_TRUE(openStore()->save(child).ok());
        return child;
    }
    VoxlaneSession storeSubtitle(const QUuid &sourceID, const QString &title)
    {
        m_clock.shiftDate(std::chrono::seconds(10));
        VoxlaneSession child = makeStoredSession(title);
        child.sessionRole = VoxlaneSessionRole::subtitle;
        child.subtitleMetadata = SubtitleSessionMetadata{sourceID, sourceID};
        EXPECT_TRUE(openStore()->save(child).ok());
        return child;
    }

    MainContentView &content() { return *qobject_cast<MainContentView *>(m_shell->mainWindow()->content()); }
    MainWindowState &state() { return content().state(); }
    SessionSidebarView &sidebar() { return *content().sidebar(); }

    // The listed rows as "title" or "  title" for a child (leaving out the default session the
    // sign-in at launch makes).
    QStringList listedRows()
    {
        QStringList rows;
        for (const SessionSidebarRow &row : sidebar().model()->rows())
            if (row.summary->title != QStringLiteral("デフォルト"))
                rows.append((row.isChild ? QStringLiteral("  ") : QString()) + row.summary->title);
        return rows;
    }
    const SessionSummary &summaryOf(const QUuid &id)
    {
        const QList<SessionSidebarRow> &rows = sidebar().model()->rows();
        const auto found = std::find_if(rows.cbegin(), rows.cend(), [&](const SessionSidebarRow &row) { return row.summary->id == id; });
        EXPECT_NE(found, rows.cend());
        return *found->summary;
    }
    static QStringList menuTitles(const QList<SessionMenuItem> &items)
    {
        QStringList titles;
        for (const SessionMenuItem &item : items) {
            if (item.kind == SessionMenuItem::Kind::divider)
                titles.append(QStringLiteral("—"));
            else
                titles.append(item.title + (item.enabled ? QString() : QStringLiteral(" (off)")));
        }
        return titles;
    }
    // Answers the alert shown now with the button of that text.
    bool answerAlert(const QString &buttonText)
    {
        QMessageBox *alert = content().presentedAlert();
        if (!alert)
            return false;
        for (QAbstractButton *button : alert->buttons()) {
            if (button->text() == buttonText) {
                button->click();
                QCoreApplication::processEvents();
                return true;
            }
        }
        return false;
    }

    // Japanese text as an input method commits it.
    static void typeText(QWidget &target, const QString &text)
    {
        QInputMethodEvent commit;
        commit.setCommitString(text);
        QCoreApplication::sendEvent(&target, &commit);
    }

    int m_nextItem = 1;
};

} // namespace voxlane::test
