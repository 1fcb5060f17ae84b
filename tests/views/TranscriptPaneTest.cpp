// The transcript pane of the main window on a real view model: the browsing table's rows, its
// updates by inserts, following the newest row and keeping the reading position, the scroll
// anchors and selections remembered per session, the keys and clicks of the list, and the switch
// between browsing and editing. Pictures go to build/test-artifacts/.

#include "ViewsTestSupport.h"
#include "WrittenSettings.h"

#include "RecordBuilders.h"
#include "ScopedTimeZone.h"

#include "model/StoredJson.h"
#include "viewmodel/LiveRecognitionContext.h"
#include "views/mainwindow/DetailColumnView.h"
#include "views/mainwindow/MainContentView.h"
#include "views/mainwindow/MainWindow.h"
#include "views/windowstate/MainWindowState.h"
#include "views/session/PaneControls.h"
#include "views/transcript/TranscriptBrowsingDelegate.h"
#include "views/transcript/TranscriptBrowsingPane.h"
#include "views/transcript/TranscriptBrowsingTable.h"
#include "views/transcript/TranscriptBrowsingTableView.h"
#include "views/toolkit/AppearanceColors.h"
#include "views/subtitles/TranscriptPaneToolbar.h"
#include "views/transcript/TranscriptDisplayModePicker.h"
#include "views/transcript/TranscriptNotifications.h"
#include "views/transcript/TranscriptTimeFormats.h"

#include <QHeaderView>
#include <QLabel>
#include <QToolButton>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

#include <ctime>

namespace voxlane::test {
namespace {

using BrowsingKind = TranscriptBrowsingEntry::Kind;

QString browsingKinds(const QList<TranscriptBrowsingEntry> &entries)
{
    QString text;
    for (const TranscriptBrowsingEntry &entry : entries)
        text += entry.kind == BrowsingKind::date ? QLatin1Char('D') : entry.kind == BrowsingKind::transcript ? QLatin1Char('T')
                : entry.kind == BrowsingKind::interim                                               ? QLatin1Char('I')
                                                                                            : QLatin1Char('B');
    return text;
}

class TranscriptPaneTest : public ShellTest
{
protected:
    MainContentView &content() { return *qobject_cast<MainContentView *>(m_shell->mainWindow()->content()); }
    MainWindowState &state() { return content().state(); }
    TranscriptBrowsingPane &pane()
    {
        return *qobject_cast<TranscriptBrowsingPane *>(
            content().detailColumn()->slotContent(DetailSlot::transcriptBrowsingList));
    }
    TranscriptBrowsingTableView &tableView() { return *pane().tableView(); }
    TranscriptBrowsingTable &table() { return *tableView().table(); }

    static InputConfiguration input(const QString &label, const QString &color, RecognitionLanguage language)
    {
        InputConfiguration input;
        input.id = QUuid::createUuid();
        input.label = label;
        input.colorHex = color;
        input.recognitionLanguage = language;
        return input;
    }

    VoxlaneSession storeSession(const QString &title, VoxlaneSessionType type, int utterances,
                                const QString &text = QStringLiteral("発話"))
    {
        m_clock.shiftDate(std::chrono::seconds(10));
        VoxlaneSession session = makeStoredSession(title, QStringLiteral("user-demo"), type);
        for (int i = 0; i < utterances; ++i) {
            TranscriptItem item = utterance(quint32(m_nextItem++), text + QString::number(i), i * 4000, i * 4000 + 3000,
                                            m_clock.now().addSecs(-3600));
            item.colorHex = QStringLiteral("10B981");
            session.transcripts.append(item);
        }
        EXPECT_TRUE(openStore()->save(session).ok());
        return session;
    }

    // A running live recognition of a stored session with two inputs, shown in the window.
    std::shared_ptr<LiveRecognitionContext> startRun(VoxlaneSession &session, int utterances = 0)
    {
        session = storeSession(QStringLiteral("会議"), VoxlaneSessionType::live, utterances);
        session.inputs = {input(QStringLiteral("マイク"), QStringLiteral("10B981"), RecognitionLanguage::japanese),
                          input(QStringLiteral("相手"), QStringLiteral("8B5CF6"), RecognitionLanguage::english)};
        EXPECT_TRUE(openStore()->save(session).ok());
        selectSessionAndWait(*m_viewModel, session.id);
        auto context = std::make_shared<LiveRecognitionContext>();
        context->sessionID = session.id;
        context->runID = QUuid::createUuid();
        context->startedAt = m_clock.now().addSecs(-5);
        context->session = session;
        context->inputs = session.inputs;
        for (const InputConfiguration &configured : session.inputs)
            context->recordingIDsByInput.insert(configured.id, QUuid::createUuid());
        EXPECT_TRUE(m_viewModel->liveRecognition().registerRun(context));
        EXPECT_TRUE(m_viewModel->isRecognizing()) << "a registered run of the shown session recognises";
        processPendingEvents();
        return context;
    }

    void deliver(const VoxlaneSession &session, const QString &text, qint64 start)
    {
        ACPRecognition recognition;
        recognition.text = text;
        recognition.startMilliseconds = start;
        recognition.endMilliseconds = start + 900;
        m_viewModel->liveRecognition().handleFinalResult(recognition, session.inputs[0],
                                                       RecognitionLanguage::english, session.id);
    }

    // Waits until the table shows and has come to rest with `shown` holding: no scroll of its own
    // under way (an animated one settles 0.25 s after it starts) and the renders and reports
    // queued so far carried out.
    bool waitForTable(const std::function<bool()> &shown = [] { return true; })
    {
        return waitUntil([&] {
            processPendingEvents();
            return pane().tableView() && tableView().isRevealed() && !tableView().isProgrammaticScroll() && shown();
        });
    }

    MainWindow &showWindow()
    {
        MainWindow &window = *m_shell->mainWindow();
        window.resize(1180, 780);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        return window;
    }

    int m_nextItem = 1;
};

TEST_F(TranscriptPaneTest, RowsFollowTheDayOrderAndMediaHasNoDates)
{
    ScopedTimeZone tokyo("Asia/Tokyo");
    const QTimeZone zone("Asia/Tokyo");
    const QDateTime lateEvening(QDate(2026, 12, 13), QTime(23, 59, 0), zone);
    TranscriptBrowsingModel model;
    TranscriptBrowsingInputs inputs;
    inputs.sessionType = VoxlaneSessionType::live;
    // 23:59:50, 00:00:10 the next day, and back to 23:59:55 (out of day order: a third separator).
    inputs.items = {utterance(1, QStringLiteral("夜"), 50'000, 51'000, lateEvening),
                    utterance(2, QStringLiteral("朝"), 70'000, 71'000, lateEvening),
                    utterance(3, QStringLiteral("夜2"), 55'000, 56'000, lateEvening)};
    inputs.interimItems = {{uuid(70), QStringLiteral("マイク"), QStringLiteral("10B981"), QStringLiteral("途中"), false}};
    model.setInputs(inputs);
    model.rebuildEntries(false);
    EXPECT_EQ(browsingKinds(model.entries()), QStringLiteral("DTDTDTIB"));
    EXPECT_EQ(model.entries()[0].day, QDate(2026, 12, 13));
    EXPECT_EQ(model.entries()[2].day, QDate(2026, 12, 14));
    EXPECT_EQ(model.row(uuid(2)), 3);
    EXPECT_EQ(model.confirmedEntryCount(), 6);
    // Only the date, interim and bottom rows cannot be selected.
    model.announceReset();
    EXPECT_FALSE(model.flags(model.index(0, 0)) & Qt::ItemIsSelectable);
    EXPECT_TRUE(model.flags(model.index(1, 0)) & Qt::ItemIsSelectable);
    EXPECT_FALSE(model.flags(model.index(6, 0)) & Qt::ItemIsSelectable);
    EXPECT_FALSE(model.entry(8));

    // A media session has no day separators; nothing at all gives the bottom row alone.
    inputs.sessionType = VoxlaneSessionType::media;
    model.setInputs(inputs);
    model.rebuildEntries(false);
    EXPECT_EQ(browsingKinds(model.entries()), QStringLiteral("TTTIB"));
    inputs.items.clear();
    inputs.interimItems.clear();
    model.setInputs(inputs);
    model.rebuildEntries(false);
    EXPECT_EQ(browsingKinds(model.entries()), QStringLiteral("B"));

    // Translations: the earliest per utterance wins, pass-through ones never show, and an
    // utterance waiting for its translation is in source style only while translations show.
    RealtimeTranscriptTranslation later{uuid(80), uuid(1), {}, {}, {}, {}, QStringLiteral("later"), {}, false, lateEvening.addSecs(9)};
    RealtimeTranscriptTranslation earlier = later;
    earlier.id = uuid(81);
    earlier.text = QStringLiteral("earlier");
    earlier.createdAt = lateEvening.addSecs(5);
    RealtimeTranscriptTranslation passThrough = later;
    passThrough.sourceTranscriptID = uuid(2);
    passThrough.isPassThrough = true;
    inputs.items = {utterance(1, QStringLiteral("一"), 0, 1, lateEvening), utterance(2, QStringLiteral("二"), 0, 1, lateEvening)};
    inputs.realtimeTranslations = {later, earlier, passThrough};
    inputs.showsRealtimeTranslations = true;
    inputs.realtimeTranslationSourceStyleTranscriptIDs = {uuid(1), uuid(2)};
    model.setInputs(inputs);
    model.rebuildEntries(false);
    EXPECT_EQ(model.translationByTranscriptID().value(uuid(1)).text, QStringLiteral("earlier"));
    EXPECT_FALSE(model.translationByTranscriptID().contains(uuid(2)));
    EXPECT_FALSE(model.transcriptSignatures().value(uuid(1)).usesSourceStyle);
    EXPECT_TRUE(model.transcriptSignatures().value(uuid(2)).usesSourceStyle);
    const TranscriptRowTexts texts = transcriptRowTexts(model, inputs.items[0]);
    EXPECT_EQ(texts.source, QStringLiteral("一"));
    EXPECT_EQ(texts.primary, QStringLiteral("earlier"));
    inputs.showsRealtimeTranslations = false;
    model.setInputs(inputs);
    model.rebuildEntries(false);
    EXPECT_TRUE(model.translationByTranscriptID().isEmpty());
    EXPECT_FALSE(model.transcriptSignatures().value(uuid(2)).usesSourceStyle);
}

TEST_F(TranscriptPaneTest, RowDifferencesAreShortestEditScripts)
{
    const auto t = [](quint32 n) { return TranscriptBrowsingEntry::transcript(uuid(n)); };
    const auto i = [](quint32 n) { return TranscriptBrowsingEntry::interim(uuid(n)); };
    const TranscriptBrowsingEntry b = TranscriptBrowsingEntry::bottom();
    struct Case {
        QList<TranscriptBrowsingEntry> from, to;
        QList<int> removed, inserted;
    };
    const QList<Case> cases = {
        {{t(1), b}, {t(1), t(2), b}, {}, {1}},                         // a new utterance
        {{t(1), i(9), b}, {t(1), t(2), b}, {1}, {1}},                  // the interim row became final
        {{t(1), t(2), t(3), b}, {t(1), t(3), b}, {1}, {}},             // one deleted
        {{t(1), t(2), b}, {t(2), t(1), b}, {0}, {1}},                  // two swapped
        {{b}, {t(1), t(2), t(3), b}, {}, {0, 1, 2}},                   // first results
        {{t(1), t(2), t(3), b}, {t(4), t(2), t(5), b}, {0, 2}, {0, 2}}, // two replaced
    };
    for (const Case &c : cases) {
        const auto [removed, inserted] = TranscriptBrowsingModel::entryDifference(c.from, c.to);
        EXPECT_EQ(removed, c.removed);
        EXPECT_EQ(inserted, c.inserted);
    }
}

TEST_F(TranscriptPaneTest, LiveResultsArriveAsInsertsAndTheListFollowsUntilTheReaderScrollsUp)
{
    startShell(true);
    MainWindow &window = showWindow();
    VoxlaneSession session;
    const auto context = startRun(session, 40);
    ASSERT_TRUE(waitForTable());
    EXPECT_EQ(content().detailColumn()->shownTranscriptArea(), DetailSlot::transcriptBrowsingList);
    TranscriptBrowsingModel &model = *tableView().model();
    EXPECT_EQ(browsingKinds(model.entries()), QStringLiteral("D") + QString(40, QLatin1Char('T')) + QStringLiteral("B"));
    // A live session opens at its end.
    EXPECT_EQ(tableView().scrollOffset(), tableView().scrollMaximum());
    EXPECT_GT(tableView().scrollMaximum(), 0);
    EXPECT_FALSE(pane().followLatestButton()->isVisible());

    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    const QHash<TranscriptBrowsingEntry, int> heightsBefore = tableView().heightCache();
    deliver(session, QStringLiteral("New result"), 200'000);
    ASSERT_TRUE(waitUntil([&] { return model.entries().size() == 43; }));
    ASSERT_TRUE(waitForTable());
    EXPECT_EQ(inserted.size(), 1);
    EXPECT_EQ(removed.size(), 0);
    EXPECT_EQ(resets.size(), 0);
    // The other rows keep their measured heights.
    EXPECT_EQ(tableView().heightCache().value(model.entries()[1]), heightsBefore.value(model.entries()[1]));
    EXPECT_EQ(tableView().scrollOffset(), tableView().scrollMaximum());

    // Interim texts in the order of the inputs (not of their arrival), blanks count.
    m_viewModel->liveRecognition().handleInterimText(QStringLiteral("hello wor"), session.inputs[1],
                                                   session.id);
    m_viewModel->liveRecognition().handleInterimText(QStringLiteral(" "), session.inputs[0], session.id);
    ASSERT_TRUE(waitForTable([&] { return browsingKinds(model.entries()).endsWith(QStringLiteral("TIIB")); }));
    const QList<TranscriptBrowsingInterimItem> interim = state().browsingInterimItems();
    ASSERT_EQ(interim.size(), 2);
    EXPECT_EQ(interim[0].label, QStringLiteral("マイク"));
    EXPECT_EQ(interim[1].label, QStringLiteral("相手"));
    EXPECT_EQ(resets.size(), 0);
    m_viewModel->liveRecognition().handleInterimText(QStringLiteral("ライブで認識中の文字…"),
                                                   session.inputs[0], session.id);
    ASSERT_TRUE(waitForTable([&] {
        return model.inputs().interimItems.value(0).text == QStringLiteral("ライブで認識中の文字…");
    }));
    saveArtifact(window, QStringLiteral("transcript-pane-live"));

    // One notch of the wheel upward stops following at once; the button shows.
    const QPoint centre = table().viewport()->rect().center();
    QWheelEvent notch(centre, table().viewport()->mapToGlobal(centre), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(table().viewport(), &notch);
    ASSERT_TRUE(waitForTable([&] { return pane().followLatestButton()->isVisible(); }));
    EXPECT_FALSE(state().isFollowingLatestTranscript());
    EXPECT_LT(tableView().scrollOffset(), tableView().scrollMaximum());

    // A new row while reading older ones: the first visible row stays where it is.
    const int firstRow = table().rowAt(1);
    const int firstRowY = table().rowViewportPosition(firstRow);
    deliver(session, QStringLiteral("Another result"), 210'000);
    ASSERT_TRUE(waitUntil([&] { return model.itemByID().size() == 42; }));
    ASSERT_TRUE(waitForTable());
    EXPECT_EQ(table().rowAt(1), firstRow);
    EXPECT_EQ(table().rowViewportPosition(firstRow), firstRowY);
    EXPECT_FALSE(state().isFollowingLatestTranscript());
    // The anchor reported while reading names the last utterance reaching the lower edge.
    ASSERT_TRUE(state().transcriptScrollPosition());
    EXPECT_TRUE(transcriptIDFromScrollAnchor(*state().transcriptScrollPosition()));
    saveArtifact(window, QStringLiteral("transcript-pane-live-reading"));

    // The button resumes following, remembers the end and goes away.
    QTest::mouseClick(pane().followLatestButton(), Qt::LeftButton);
    ASSERT_TRUE(waitForTable([&] { return !pane().followLatestButton()->isVisible(); }));
    EXPECT_TRUE(state().isFollowingLatestTranscript());
    EXPECT_FALSE(pane().followLatestButton()->isVisible());
    EXPECT_EQ(tableView().scrollOffset(), tableView().scrollMaximum());
    EXPECT_EQ(state().savedScrollPositions().value(session.id), kTranscriptBottomAnchor);
    (void)context;
}

TEST_F(TranscriptPaneTest, EditsAndResultsOutOfOrderReachTheShownRowsWithoutAReset)
{
    const VoxlaneSession stored = storeSession(QStringLiteral("記録"), VoxlaneSessionType::live, 6);
    startShell(true);
    showWindow();
    // What the window shows, row by row: the texts of the utterance rows.
    const auto shownTexts = [&] {
        const TranscriptBrowsingModel &model = *tableView().model();
        QStringList texts;
        for (int row = 0; row < model.rowCount(); ++row) {
            if (model.entry(row)->kind == BrowsingKind::transcript)
                texts << model.data(model.index(row, 0), Qt::DisplayRole).toString();
        }
        return texts;
    };
    const auto viewModelTexts = [&] {
        QStringList texts;
        for (const TranscriptItem &item : m_viewModel->sortedTranscripts())
            texts << item.displayText();
        return texts;
    };

    // An edit replaces one row's text in place; its undo brings it back.
    selectSessionAndWait(*m_viewModel, stored.id);
    ASSERT_TRUE(waitForTable());
    {
        TranscriptBrowsingModel &model = *tableView().model();
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        m_viewModel->editTranscriptText({{stored.transcripts[3].id, QStringLiteral("直した文")}});
        ASSERT_TRUE(waitForTable([&] { return shownTexts().value(3) == QStringLiteral("直した文"); }));
        EXPECT_EQ(shownTexts(), viewModelTexts());
        EXPECT_EQ(inserted.size() + removed.size() + resets.size(), 0);
        m_viewModel->applyTranscriptEdit(false);
        ASSERT_TRUE(waitForTable([&] { return shownTexts().value(3) == stored.transcripts[3].text; }));
        EXPECT_EQ(shownTexts(), viewModelTexts());
        EXPECT_EQ(resets.size(), 0);
    }

    VoxlaneSession session;
    const auto context = startRun(session, 30);
    ASSERT_TRUE(waitForTable([&] { return tableView().model()->itemByID().size() == 30; }));
    TranscriptBrowsingModel &model = *tableView().model();
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    const QUuid selected = session.transcripts[29].id;
    state().selectTranscript(selected);

    // The second result started before the first (a slower input): it is inserted above it; then
    // two results in one turn of the event loop reach the pane together.
    deliver(session, QStringLiteral("Later start"), 300'000);
    ASSERT_TRUE(waitForTable([&] { return model.itemByID().size() == 31; }));
    deliver(session, QStringLiteral("Earlier start"), 250'000);
    ASSERT_TRUE(waitForTable([&] { return model.itemByID().size() == 32; }));
    deliver(session, QStringLiteral("Third"), 350'000);
    deliver(session, QStringLiteral("Fourth"), 400'000);
    ASSERT_TRUE(waitForTable([&] { return model.itemByID().size() == 34; }));
    EXPECT_EQ(shownTexts(), viewModelTexts());
    EXPECT_EQ(shownTexts().mid(30), QStringList({QStringLiteral("Earlier start"), QStringLiteral("Later start"),
                                                 QStringLiteral("Third"), QStringLiteral("Fourth")}));
    EXPECT_EQ(removed.size(), 0);
    EXPECT_EQ(inserted.size(), 3);
    EXPECT_EQ(resets.size(), 0);
    // The selection stays on its utterance; the list still follows the newest row.
    EXPECT_EQ(table().selectionModel()->selectedRows().value(0).row(), *model.row(selected));
    EXPECT_EQ(tableView().scrollOffset(), tableView().scrollMaximum());
    (void)context;
}

TEST_F(TranscriptPaneTest, ARowWhoseTextChangesUnderItsIdIsMeasuredAgain)
{
    const VoxlaneSession session = storeSession(QStringLiteral("記録"), VoxlaneSessionType::live, 5);
    startShell(true);
    showWindow();
    selectSessionAndWait(*m_viewModel, session.id);
    ASSERT_TRUE(waitForTable());
    TranscriptBrowsingModel &model = *tableView().model();
    const int row = *model.row(session.transcripts[2].id);
    const int before = tableView().rowHeightOf(row);
    const int neighbour = tableView().rowHeightOf(row + 1);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    m_viewModel->editTranscriptText({{session.transcripts[2].id, QString(400, QChar(0x3042))}});
    ASSERT_TRUE(waitUntil([&] { return tableView().rowHeightOf(row) > before; }));
    EXPECT_EQ(tableView().rowHeightOf(row + 1), neighbour);
    EXPECT_EQ(resets.size(), 0);
    EXPECT_EQ(tableView().heightCache().value(TranscriptBrowsingEntry::transcript(session.transcripts[2].id)),
              tableView().rowHeightOf(row));

    // A larger text size re-measures every row.
    QSettings().setValue(QStringLiteral("voxlane.transcriptTextScale.v1"), 1.5);
    emit TranscriptNotifications::shared().textScaleChanged();
    ASSERT_TRUE(waitUntil([&] { return tableView().rowHeightOf(row + 1) > neighbour; }));
    EXPECT_EQ(resets.size(), 0);
    QSettings().remove(QStringLiteral("voxlane.transcriptTextScale.v1"));
}

TEST_F(TranscriptPaneTest, MediaSessionAndEmptyPane)
{
    const VoxlaneSession media = storeSession(QStringLiteral("インタビュー"), VoxlaneSessionType::media, 30,
                                              QStringLiteral("動画の中で話された内容がここに並びます。"));
    const VoxlaneSession empty = storeSession(QStringLiteral("空"), VoxlaneSessionType::live, 0);
    startShell(true);
    MainWindow &window = showWindow();
    selectSessionAndWait(*m_viewModel, media.id);
    ASSERT_TRUE(waitForTable());
    TranscriptBrowsingModel &model = *tableView().model();
    EXPECT_EQ(browsingKinds(model.entries()), QString(30, QLatin1Char('T')) + QStringLiteral("B"));
    // A media session opens at its top, and never offers the follow button.
    EXPECT_EQ(tableView().scrollOffset(), 0);
    state().setFollowingLatestTranscript(false);
    // The pane has rendered the change (the button would show in the same render).
    ASSERT_TRUE(waitForTable([&] { return !model.inputs().followsLatest; }));
    EXPECT_FALSE(pane().followLatestButton()->isVisible());
    // The wheel never changes the follow state of a media session.
    state().setFollowingLatestTranscript(true);
    const QPoint centre = table().viewport()->rect().center();
    QWheelEvent notch(centre, table().viewport()->mapToGlobal(centre), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(table().viewport(), &notch);
    // The wheel has moved the list and the table has reported where the reader is.
    ASSERT_TRUE(waitForTable([&] { return tableView().scrollOffset() > 0; }));
    EXPECT_TRUE(state().isFollowingLatestTranscript());
    // A media row is measured 122 points wider than a live one: the text starts 102 in.
    EXPECT_EQ(transcriptTextLeft(VoxlaneSessionType::media), 102);
    EXPECT_EQ(transcriptTextLeft(VoxlaneSessionType::live), 224);
    EXPECT_EQ(transcriptTextWidth(300, VoxlaneSessionType::live), 80);
    EXPECT_EQ(transcriptTextWidth(1000, VoxlaneSessionType::media), 870);
    saveArtifact(window, QStringLiteral("transcript-pane-media"));

    selectSessionAndWait(*m_viewModel, empty.id);
    ASSERT_TRUE(waitUntil([&] { return !content().detailColumn()->shownTranscriptArea(); }));
    EXPECT_FALSE(content().detailColumn()->shownTranscriptArea());
    EXPECT_EQ(content().detailColumn()->transcriptPlaceholderDescription()->text(),
              QStringLiteral("入力を選んで「文字起こしを開始」を押してください。"));
    saveArtifact(window, QStringLiteral("transcript-pane-empty"));
}

TEST_F(TranscriptPaneTest, ScrollAnchorsAndSelectionsPersistPerSessionWithUpperCaseKeys)
{
    const VoxlaneSession session = storeSession(QStringLiteral("記録"), VoxlaneSessionType::live, 3);
    startShell(true);
    MainWindowState &s = state();
    selectSessionAndWait(*m_viewModel, session.id);
    // The table reports its own anchor once it shows: that comes first.
    // The table's own anchor, reported once it shows, is written before the reports below.
    ASSERT_TRUE(waitForTable([&] { return !s.hasPendingScrollPositionSave(); }));
    const QString key = formatStoredUuid(session.id);
    ASSERT_EQ(key, key.toUpper());
    // Ten reports within 0.3 s write once, with the last anchor.
    SettingsWriter::shared().remove(QLatin1String(kTranscriptScrollPositionsKey));
    for (int i = 0; i < 10; ++i)
        s.handleTranscriptScrollPositionChange(i == 9 ? kTranscriptTopAnchor
                                                      : transcriptScrollAnchor(session.transcripts[i % 3].id));
    EXPECT_FALSE(isSettingWritten(QLatin1String(kTranscriptScrollPositionsKey)));
    ASSERT_TRUE(waitUntil([&] { return !s.hasPendingScrollPositionSave(); }));
    QVariantMap stored = writtenSetting(QLatin1String(kTranscriptScrollPositionsKey)).toMap();
    EXPECT_EQ(stored.value(key).toString(), kTranscriptTopAnchor);
    EXPECT_EQ(stored.keys().filter(key, Qt::CaseInsensitive).size(), 1);
    // An utterance's anchor is written in upper case.
    s.handleTranscriptScrollPositionChange(transcriptScrollAnchor(session.transcripts[1].id));
    ASSERT_TRUE(waitUntil([&] { return !s.hasPendingScrollPositionSave(); }));
    stored = writtenSetting(QLatin1String(kTranscriptScrollPositionsKey)).toMap();
    EXPECT_EQ(stored.value(key).toString(), QStringLiteral("transcript-") + formatStoredUuid(session.transcripts[1].id));
    EXPECT_EQ(stored.value(key).toString().mid(11), stored.value(key).toString().mid(11).toUpper());

    // The anchor names a living utterance: used as the table's start; a gone one falls back.
    EXPECT_EQ(s.initialTranscriptScrollTargetID(), transcriptScrollAnchor(session.transcripts[1].id));
    EXPECT_FALSE(s.validatedTranscriptScrollAnchor(QStringLiteral("transcript-") + formatStoredUuid(uuid(999))));
    EXPECT_FALSE(s.validatedTranscriptScrollAnchor(QStringLiteral("transcript-nonsense")));
    EXPECT_FALSE(s.validatedTranscriptScrollAnchor(QStringLiteral("elsewhere")));
    EXPECT_EQ(s.validatedTranscriptScrollAnchor(kTranscriptBottomAnchor), kTranscriptBottomAnchor);

    // Selections: the same one twice writes once; none removes the session's entry.
    s.selectTranscript(session.transcripts[2].id);
    EXPECT_EQ(writtenSetting(QLatin1String(kTranscriptSelectionsKey)).toMap().value(key).toString(),
              formatStoredUuid(session.transcripts[2].id));
    s.selectTranscript(std::nullopt);
    EXPECT_FALSE(writtenSetting(QLatin1String(kTranscriptSelectionsKey)).toMap().contains(key));

    // A stored selections map with one value that is no text loads as empty.
    QSettings().setValue(QLatin1String(kTranscriptSelectionsKey),
                         QVariantMap{{key, formatStoredUuid(session.transcripts[0].id)}, {formatStoredUuid(uuid(5)), 7}});
    MainWindowState fresh(*m_viewModel, m_updates);
    EXPECT_TRUE(fresh.transcriptSelections().isEmpty());
}

TEST_F(TranscriptPaneTest, KeysAndClicksOfTheList)
{
    const VoxlaneSession session = storeSession(QStringLiteral("記録"), VoxlaneSessionType::live, 4);
    startShell(true);
    MainWindow &window = showWindow();
    MainWindowState &s = state();
    selectSessionAndWait(*m_viewModel, session.id);
    ASSERT_TRUE(waitForTable([&] { return table().hasFocus(); }));
    // The list took the focus when the session was shown.
    EXPECT_TRUE(s.isTranscriptListFocused());
    EXPECT_TRUE(table().hasFocus());
    const QList<QUuid> ids = {session.transcripts[0].id, session.transcripts[1].id, session.transcripts[2].id,
                              session.transcripts[3].id};

    // Without a selection Down takes the first, Up the last; the ends use the key up and stay.
    QTest::keyClick(&table(), Qt::Key_Down);
    EXPECT_EQ(s.selectedTranscriptID(), ids[0]);
    s.selectTranscript(std::nullopt);
    QTest::keyClick(&table(), Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(s.selectedTranscriptID(), ids[3]);
    EXPECT_TRUE(s.moveTranscriptSelection(1));
    EXPECT_EQ(s.selectedTranscriptID(), ids[3]);
    QTest::keyClick(&table(), Qt::Key_Up);
    EXPECT_EQ(s.selectedTranscriptID(), ids[2]);
    ASSERT_TRUE(s.transcriptPlaybackFollowRequest());
    EXPECT_EQ(s.transcriptPlaybackFollowRequest()->movement, -1);
    EXPECT_EQ(s.transcriptPlaybackFollowRequest()->transcriptID, ids[2]);
    ASSERT_TRUE(waitForTable([&] {
        return table().selectionModel()->selectedRows().value(0).row() == *tableView().model()->row(ids[2]);
    }));
    // Space is used up by the list even when there is nothing to play.
    QTest::keyClick(&table(), Qt::Key_Space);
    EXPECT_EQ(s.selectedTranscriptID(), ids[2]);
    EXPECT_FALSE(s.canHandlePlaybackKeyPress());

    // A click on an utterance selects it and focuses the list; a click on the day row does
    // nothing; a double click reports twice.
    TranscriptBrowsingModel &model = *tableView().model();
    const auto rowCentre = [&](int row) {
        return QPoint(table().viewport()->width() / 2, table().rowViewportPosition(row) + table().rowHeight(row) / 2);
    };
    table().clearFocus();
    QTest::mouseClick(table().viewport(), Qt::LeftButton, {}, rowCentre(0)); // the day row
    EXPECT_EQ(s.selectedTranscriptID(), ids[2]);
    EXPECT_FALSE(table().hasFocus());
    QTest::mouseClick(table().viewport(), Qt::LeftButton, {}, rowCentre(*model.row(ids[1])));
    ASSERT_TRUE(waitForTable([&] { return model.inputs().selectedTranscriptID == ids[1]; }));
    EXPECT_EQ(s.selectedTranscriptID(), ids[1]);
    EXPECT_TRUE(table().hasFocus());
    EXPECT_EQ(model.data(model.index(*model.row(ids[1]), 0), Qt::AccessibleDescriptionRole).toString(), QStringLiteral("選択中"));
    EXPECT_EQ(model.data(model.index(*model.row(ids[0]), 0), Qt::AccessibleDescriptionRole).toString(), QStringLiteral("未選択"));
    EXPECT_EQ(model.data(model.index(*model.row(ids[0]), 0), Qt::AccessibleTextRole).toString(),
              QStringLiteral("認識結果: 発話0"));
    QTest::mouseDClick(table().viewport(), Qt::LeftButton, {}, rowCentre(*model.row(ids[3])));
    ASSERT_TRUE(waitForTable([&] { return model.inputs().selectedTranscriptID == ids[3]; }));
    EXPECT_EQ(s.selectedTranscriptID(), ids[3]);
    saveArtifact(window, QStringLiteral("transcript-pane-selection"));
    // The selected row shows only the rounded, lightly tinted box inset 16 from the sides: the
    // margins stay the list's background and the box is far lighter than the full accent colour.
    {
        const int row = *model.row(ids[3]);
        const QImage image = table().viewport()->grab().toImage();
        const int y = table().rowViewportPosition(row) + table().rowHeight(row) / 2;
        const QColor accent = table().palette().color(QPalette::Highlight);
        const QColor margin = image.pixelColor(6, y);
        const QColor unselected =
            image.pixelColor(6, table().rowViewportPosition(*model.row(ids[0])) + table().rowHeight(*model.row(ids[0])) / 2);
        EXPECT_EQ(margin, unselected) << "the margin is painted over";
        const QColor inside = image.pixelColor(table().viewport()->width() - 40, y);
        EXPECT_NE(inside, unselected) << "no selection box";
        EXPECT_GT(inside.lightness(), accent.lightness() + 60) << "a solid accent row";
    }

    // In editing mode the arrows are left to the editors.
    s.showTranscriptDisplayMode(TranscriptDisplayMode::editing);
    EXPECT_FALSE(s.moveTranscriptSelection(-1));
}

TEST_F(TranscriptPaneTest, DisplayModeSwitchAndRestore)
{
    const VoxlaneSession a = storeSession(QStringLiteral("A"), VoxlaneSessionType::live, 3);
    const VoxlaneSession b = storeSession(QStringLiteral("B"), VoxlaneSessionType::live, 2);
    startShell(true);
    MainWindowState &s = state();
    selectSessionAndWait(*m_viewModel, a.id);
    processPendingEvents();
    s.selectTranscript(a.transcripts[1].id);

    // Editing: the overlay at once, the switch 0.05 s later on the selected utterance.
    s.setTranscriptDisplayMode(TranscriptDisplayMode::editing);
    EXPECT_TRUE(s.isTranscriptEditTransitionPresented());
    EXPECT_EQ(s.transcriptDisplayMode(), TranscriptDisplayMode::browsing);
    s.setTranscriptDisplayMode(TranscriptDisplayMode::editing); // a second request is dropped
    const qint64 generation = s.transcriptEditTransitionGeneration();
    ASSERT_TRUE(waitUntil([&] { return s.transcriptDisplayMode() == TranscriptDisplayMode::editing; }));
    EXPECT_EQ(s.transcriptEditTransitionGeneration(), generation);
    EXPECT_EQ(s.transcriptEditingState().activeTranscriptID, a.transcripts[1].id);
    ASSERT_TRUE(s.transcriptEditingState().focusRequest);
    EXPECT_EQ(s.transcriptEditingState().focusRequest->transcriptID, a.transcripts[1].id);
    EXPECT_EQ(s.transcriptEditDrafts().values.size(), 3);
    EXPECT_EQ(content().detailColumn()->shownTranscriptArea(), DetailSlot::transcriptEditingTable);
    ASSERT_TRUE(waitUntil([&] { return !s.isTranscriptEditTransitionPresented(); }));
    EXPECT_EQ(s.transcriptDisplayModes().value(a.id), TranscriptDisplayMode::editing);

    // Two drafts changed: one edit holding both when leaving editing.
    s.updateTranscriptEditDraft(a.transcripts[0].id, QStringLiteral("直した一"));
    s.updateTranscriptEditDraft(a.transcripts[2].id, QStringLiteral("直した三"));
    s.setTranscriptDisplayMode(TranscriptDisplayMode::browsing);
    EXPECT_EQ(s.transcriptDisplayMode(), TranscriptDisplayMode::browsing);
    const QList<TranscriptItem> items = m_viewModel->sortedTranscripts();
    EXPECT_EQ(items[0].displayText(), QStringLiteral("直した一"));
    EXPECT_EQ(items[1].displayText(), a.transcripts[1].text);
    EXPECT_EQ(items[2].displayText(), QStringLiteral("直した三"));
    EXPECT_FALSE(s.transcriptEditingState().activeTranscriptID);

    // Browsing asked for during the overlay cancels the switch and remembers nothing.
    s.setTranscriptDisplayMode(TranscriptDisplayMode::editing);
    s.setTranscriptDisplayMode(TranscriptDisplayMode::browsing);
    EXPECT_FALSE(s.isTranscriptEditTransitionPresented());
    // Nothing may happen: twice the 0.05 s step after which the switch would have come.
    runEventsFor(std::chrono::milliseconds(120));
    EXPECT_EQ(s.transcriptDisplayMode(), TranscriptDisplayMode::browsing);
    EXPECT_EQ(s.transcriptDisplayModes().value(a.id), TranscriptDisplayMode::browsing);

    // Remembered editing comes back with the session, on its first utterance when the
    // remembered selection is gone; while recognition runs it falls back to browsing for good.
    s.rememberTranscriptDisplayMode(TranscriptDisplayMode::editing, b.id);
    selectSessionAndWait(*m_viewModel, b.id);
    ASSERT_TRUE(waitUntil([&] { return content().detailColumn()->shownTranscriptArea() == DetailSlot::transcriptEditingTable; }));
    EXPECT_EQ(s.transcriptDisplayMode(), TranscriptDisplayMode::editing);
    EXPECT_EQ(s.transcriptEditingState().activeTranscriptID, b.transcripts[0].id);
    selectSessionAndWait(*m_viewModel, a.id);
    ASSERT_TRUE(waitUntil([&] { return content().detailColumn()->shownTranscriptArea() == DetailSlot::transcriptBrowsingList; }));
    EXPECT_EQ(s.transcriptDisplayMode(), TranscriptDisplayMode::browsing);
    auto context = std::make_shared<LiveRecognitionContext>();
    context->sessionID = a.id;
    context->runID = QUuid::createUuid();
    context->session = *m_viewModel->activeSession();
    ASSERT_TRUE(m_viewModel->liveRecognition().registerRun(context));
    ASSERT_TRUE(m_viewModel->isRecognizing());
    s.restoreTranscriptPaneStateNow(b.id);
    EXPECT_EQ(s.transcriptDisplayMode(), TranscriptDisplayMode::browsing);
    EXPECT_EQ(s.transcriptDisplayModes().value(b.id), TranscriptDisplayMode::browsing);
    s.setTranscriptDisplayMode(TranscriptDisplayMode::editing);
    EXPECT_FALSE(s.isTranscriptEditTransitionPresented());

    // The picker: editing disabled while not allowed; a click reports the mode.
    TranscriptDisplayModePicker picker;
    QList<TranscriptDisplayMode> chosen;
    picker.onSelect = [&](TranscriptDisplayMode mode) { chosen.append(mode); };
    picker.setSelection(TranscriptDisplayMode::editing);
    EXPECT_TRUE(chosen.isEmpty());
    picker.setEditingEnabled(false);
    QTest::mouseClick(picker.segment(TranscriptDisplayMode::editing), Qt::LeftButton);
    QTest::mouseClick(picker.segment(TranscriptDisplayMode::browsing), Qt::LeftButton);
    EXPECT_EQ(chosen, QList<TranscriptDisplayMode>{TranscriptDisplayMode::browsing});
    EXPECT_EQ(picker.accessibleName(), QStringLiteral("認識結果の操作"));
}

TEST_F(TranscriptPaneTest, SearchSelectionAndEditorActivation)
{
    const VoxlaneSession a = storeSession(QStringLiteral("A"), VoxlaneSessionType::live, 3);
    startShell(true);
    MainWindowState &s = state();
    selectSessionAndWait(*m_viewModel, a.id);
    processPendingEvents();
    // Browsing: the hit is selected and the list asked to jump to it (movement 0).
    emit TranscriptNotifications::shared().searchSelection(QVariant::fromValue(a.transcripts[2].id));
    EXPECT_EQ(s.selectedTranscriptID(), a.transcripts[2].id);
    ASSERT_TRUE(s.transcriptPlaybackFollowRequest());
    EXPECT_EQ(s.transcriptPlaybackFollowRequest()->movement, 0);
    EXPECT_FALSE(s.transcriptEditingState().focusRequest);
    // Not a UUID, or no utterance of the shown session: ignored.
    const auto request = s.transcriptPlaybackFollowRequest();
    s.handleTranscriptSearchSelection(QStringLiteral("x"));
    s.handleTranscriptSearchSelection(QVariant::fromValue(uuid(4444)));
    EXPECT_EQ(s.transcriptPlaybackFollowRequest(), request);

    // Activating B while A is active saves A's changed draft on the next turn, once.
    s.showTranscriptDisplayMode(TranscriptDisplayMode::editing);
    s.pruneTranscriptEditDrafts();
    s.activateTranscriptEditor(a.transcripts[0].id, true, true, 3);
    ASSERT_TRUE(s.transcriptEditingState().focusRequest);
    EXPECT_EQ(s.transcriptEditingState().focusRequest->caretOffset, 3);
    const QUuid firstRequest = s.transcriptEditingState().focusRequest->id;
    s.activateTranscriptEditor(a.transcripts[0].id, true, true, std::nullopt); // again: a new request only
    EXPECT_NE(s.transcriptEditingState().focusRequest->id, firstRequest);
    s.updateTranscriptEditDraft(a.transcripts[0].id, QStringLiteral("直した"));
    s.transcriptEditPlaybackRuntime().pendingReplay = TranscriptEditPendingReplay{a.transcripts[0].id, 100};
    s.activateTranscriptEditor(a.transcripts[1].id, false, true, std::nullopt);
    EXPECT_FALSE(s.transcriptEditPlaybackRuntime().pendingReplay);
    EXPECT_EQ(s.transcriptEditPlaybackRuntime().initialEnterPlaybackID, a.transcripts[1].id);
    EXPECT_FALSE(s.transcriptEditingState().focusRequest);
    EXPECT_EQ(m_viewModel->sortedTranscripts()[0].displayText(), a.transcripts[0].text);
    EXPECT_TRUE(waitUntil([&] { return m_viewModel->sortedTranscripts()[0].displayText() == QStringLiteral("直した"); }));
    // In editing mode a search hit asks for the editor's focus and no follow request.
    const auto before = s.transcriptPlaybackFollowRequest();
    s.handleTranscriptSearchSelection(QVariant::fromValue(a.transcripts[2].id));
    ASSERT_TRUE(s.transcriptEditingState().focusRequest);
    EXPECT_EQ(s.transcriptEditingState().focusRequest->transcriptID, a.transcripts[2].id);
    EXPECT_EQ(s.transcriptPlaybackFollowRequest(), before);
}

TEST_F(TranscriptPaneTest, SmallFormatsAndColours)
{
    struct Time {
        qint64 milliseconds;
        const char *text;
    };
    for (const Time &t : {Time{-1, "00:00:00"}, Time{-5000, "00:00:00"}, Time{999, "00:00:00"},
                          Time{3'723'000, "01:02:03"}, Time{360'000'000, "100:00:00"}})
        EXPECT_EQ(formatTranscriptElapsedTime(t.milliseconds), QLatin1String(t.text));
    TranscriptItem item = utterance(1, QStringLiteral("x"), 4'530'000, 4'531'000, QDateTime::currentDateTime());
    EXPECT_EQ(formatTranscriptItemTime(item, VoxlaneSessionType::media), QStringLiteral("75:30"));
    item.startMilliseconds = -20;
    EXPECT_EQ(formatTranscriptItemTime(item, VoxlaneSessionType::media), QStringLiteral("00:00"));

    struct Colour {
        const char *text;
        QColor colour;
    };
    for (const Colour &c : {Colour{"#FFF", QColor(255, 255, 255)}, Colour{"", QColor(0, 0, 0)},
                            Colour{"12345678", QColor(0x34, 0x56, 0x78)}, Colour{"#3A7BD5", QColor(0x3A, 0x7B, 0xD5)}})
        EXPECT_EQ(colorFromHexText(QLatin1String(c.text)), c.colour) << c.text;
}

TEST_F(TranscriptPaneTest, SmallPaneControls)
{
    // The language pop-up: choosing calls once; setting from outside never calls, and waits while
    // the list is open; lost items come back.
    RecognitionLanguagePopUpButton popUp(RecognitionLanguage::english);
    QList<RecognitionLanguage> chosen;
    popUp.onSelect = [&](RecognitionLanguage language) { chosen.append(language); };
    EXPECT_EQ(popUp.currentText(), QStringLiteral("英語"));
    EXPECT_EQ(popUp.accessibleName(), QStringLiteral("認識言語"));
    popUp.setSelection(RecognitionLanguage::korean);
    popUp.setSelection(RecognitionLanguage::korean);
    EXPECT_EQ(popUp.currentText(), QStringLiteral("韓国語"));
    EXPECT_TRUE(chosen.isEmpty());
    emit popUp.activated(2);
    EXPECT_EQ(chosen, QList<RecognitionLanguage>{RecognitionLanguage::chinese});
    popUp.removeItem(3);
    popUp.setSelection(RecognitionLanguage::japanese);
    EXPECT_EQ(popUp.count(), 4);
    EXPECT_EQ(popUp.currentText(), QStringLiteral("日本語"));

    // The media button follows the playing state, also while disabled.
    PlaybackActiveTranscriptState playback;
    MediaPlaybackToggleButton button(playback);
    button.setEnabled(false);
    EXPECT_EQ(button.text(), QStringLiteral("再生"));
    playback.setMediaPlaying(true);
    EXPECT_EQ(button.text(), QStringLiteral("一時停止"));

    // The activity icon pulses from 0.2 (sidebar) or 0.55; steady at 1 without motion.
    RecognitionActivityIcon sidebar(VoxlaneSessionType::live, 14, true, false);
    RecognitionActivityIcon header(VoxlaneSessionType::media, 18, false, false);
    RecognitionActivityIcon steady(VoxlaneSessionType::live, 18, false, true);
    EXPECT_NEAR(sidebar.opacity(), 0.2, 0.05);
    EXPECT_NEAR(header.opacity(), 0.55, 0.05);
    EXPECT_EQ(steady.opacity(), 1.0);
    EXPECT_EQ(steady.accessibleName(), QStringLiteral("音声認識中"));

    // The icon keeps its drawing between the pulse's frames, yet is drawn in the accent colour of
    // the moment: a change of appearance shows in the next paint, as does the pulse's opacity.
    // The ink is the pixel that differs most from the corner's background.
    const auto ink = [](QWidget &icon) {
        const QImage image = icon.grab().toImage();
        const QColor background = image.pixelColor(0, 0);
        QColor found = background;
        int farthest = -1;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor colour = image.pixelColor(x, y);
                const int distance = std::abs(colour.red() - background.red())
                                     + std::abs(colour.green() - background.green())
                                     + std::abs(colour.blue() - background.blue());
                if (distance > farthest) {
                    farthest = distance;
                    found = colour;
                }
            }
        }
        return found;
    };
    const auto near = [](const QColor &a, const QColor &b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 24;
    };
    for (const QColor accent : {QColor(200, 30, 30), QColor(30, 40, 210), QColor(20, 160, 60)}) {
        QPalette palette = steady.palette();
        palette.setColor(QPalette::Highlight, accent);
        steady.setPalette(palette);
        const QColor drawn = ink(steady);
        EXPECT_TRUE(near(drawn, accent)) << accent.name().toStdString() << " drawn as " << drawn.name().toStdString();
    }
    QPalette accentPalette = header.palette();
    accentPalette.setColor(QPalette::Highlight, QColor(30, 40, 210));
    accentPalette.setColor(QPalette::Window, Qt::white);
    header.setPalette(accentPalette);
    header.setAutoFillBackground(true);
    const QColor faint = ink(header);
    EXPECT_GT(faint.blue(), faint.red() + 40) << faint.name().toStdString();
    EXPECT_GT(faint.red(), 30) << "the pulse's opacity below 1 lets the background through: "
                               << faint.name().toStdString();
}

} // namespace
} // namespace voxlane::test

namespace voxlane::test {
namespace {

// "閲覧" and "編集" in the pane's toolbar are one segmented control: the segments touch inside
// one frame, and the chosen one is filled with the accent, the other not.
TEST_F(TranscriptPaneTest, TheDisplayModeSwitchIsOneSegmentedControl)
{
    const VoxlaneSession a = storeSession(QStringLiteral("A"), VoxlaneSessionType::live, 3);
    startShell(true);
    m_shell->mainWindow()->resize(1180, 780);
    showActive(*m_shell->mainWindow());
    selectSessionAndWait(*m_viewModel, a.id);
    processPendingEvents();
    auto *picker = qobject_cast<TranscriptDisplayModePicker *>(content().transcriptToolbar()->displayModePicker());
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(picker->isVisible());
    QToolButton *browsing = picker->segment(TranscriptDisplayMode::browsing);
    QToolButton *editing = picker->segment(TranscriptDisplayMode::editing);
    EXPECT_EQ(browsing->geometry().right() + 1, editing->geometry().left()) << "a gap between the segments";
    EXPECT_EQ(browsing->geometry().top(), editing->geometry().top());
    EXPECT_TRUE(picker->rect().contains(browsing->geometry().united(editing->geometry())));
    const QImage image = picker->grab().toImage();
    const QColor highlight = picker->palette().color(QPalette::Highlight);
    const QColor chosen = image.pixelColor(browsing->geometry().left() + 6, picker->height() / 2);
    const QColor other = image.pixelColor(editing->geometry().left() + 6, picker->height() / 2);
    EXPECT_LT(appearance::contrast(chosen, highlight), 1.2) << chosen.name().toStdString();
    EXPECT_GT(appearance::contrast(other, highlight), 1.5) << other.name().toStdString();
    // The frame's edge differs from the toolbar around it.
    const QColor edge = image.pixelColor(0, picker->height() / 2);
    EXPECT_NE(edge, picker->parentWidget()->palette().color(QPalette::Window));
}

} // namespace
} // namespace voxlane::test
