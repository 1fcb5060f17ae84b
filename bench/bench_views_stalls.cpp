// The longest stall of the window's thread during each user operation on long sessions, through
// the real view model and main window (offscreen, 1180×780): the launch restoring a session of
// 40,000 utterances, opening it from its sidebar row, renaming, archiving and deleting it from its
// row's menu, opening it again while its edit is still being saved, and opening a session of
// 100,000 utterances, and a file recognition whose results make a session of 40,000 utterances
// (against the backend's and the speech service's stand-ins). A stall is the longest gap between two
// ticks of a 5 ms timer on the GUI thread, from the user's action until its outcome shows (the
// goal is 50 ms); the launch's also from its window's first frame on. Beside them, the same
// measure over a second of an idle window.

#include "BenchLiveApp.h"
#include "StallMeasure.h"
#include "RatioReporter.h"

#include "BackendTestSupport.h"
#include "StandinProcess.h"

#include "audio/LinearPcmWavWriter.h"
#include "model/AudioRecording.h"
#include "model/TranscriptPersistenceWriter.h"
#include "viewmodel/MediaRecognition.h"
#include "viewmodel/RecognitionControl.h"
#include "viewmodel/UsageBalance.h"
#include "viewmodel/UsageSettlement.h"

#include "views/mainwindow/MainContentView.h"
#include "views/mainwindow/MainWindow.h"
#include "views/transcript/TranscriptBrowsingModel.h"
#include "views/transcript/TranscriptBrowsingTableView.h"
#include "views/sidebar/SessionListModel.h"
#include "views/sidebar/SessionSidebarView.h"

#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QApplication>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTimer>
#include <QWindow>

#include <cmath>

using namespace voxlane;
using namespace voxlane::bench;

namespace {

// Smaller in a smoke run (RatioReporter.h).
const int kLarge = isSmokeRun() ? 2'000 : 40'000;
// Only a ceiling for the smoke run of BM_OpenFromSidebar: there both of its sizes, 40,000 and
// 100,000, come down to 3,000. In a full run the size comes straight from the benchmark's
// argument.
const int kHuge = isSmokeRun() ? 3'000 : 100'000;
constexpr int kWait = 180'000;

// The constructor writes both sessions to the store before anything is launched, so a caller may
// still add to the store, then calls app.start() and show(). The accessors go through the shell
// and the model, and every use of them here follows app.start(). The member app is declared first
// because the constructor needs its store folder.
struct Window {
    LiveApp app{false};
    VoxlaneSession small = makeLiveSession(2, 3);
    VoxlaneSession large;

    // showLarge picks the session the launch restores. With false the small one is opened and the
    // large one is merely listed, which is the starting point for opening it from its row.
    explicit Window(int utterances, bool showLarge) : large(makeLiveSession(1, utterances))
    {
        writeStoredSession(app.storeRoot(), small);
        writeStoredSession(app.storeRoot(), large);
        rememberStoredSession(app.storeRoot(), showLarge ? large.id : small.id);
    }

    MainContentView &content() const { return *qobject_cast<MainContentView *>(app.shell->mainWindow()->content()); }
    SessionSidebarView &sidebar() const { return *content().sidebar(); }
    void show()
    {
        app.shell->mainWindow()->resize(1180, 780);
        app.shell->mainWindow()->show();
    }
    // Shown by the view model, and every utterance has its row in the window's transcript table.
    bool shows(const VoxlaneSession &session) const
    {
        // The null test must come first, since the rest reads the active session. These cheap
        // tests also spare the search through the widget tree below while the session is still
        // loading, as this condition is asked again and again by the waits.
        if (!app.model->activeSession() || app.model->activeSession()->id != session.id || app.model->isOpeningSession()
            || app.model->transcripts().size() != session.transcripts.size())
            return false;
        for (const TranscriptBrowsingTableView *table : app.shell->mainWindow()->findChildren<TranscriptBrowsingTableView *>()) {
            // Strictly more rows than utterances: the small session of 3 needs at least 4 rows,
            // one of 40,000 at least 40,001. The session ID is compared too, because a table may
            // still hold the session shown before.
            if (table->model()->inputs().sessionID == session.id && table->model()->rowCount() > session.transcripts.size())
                return true;
        }
        return false;
    }
    // Null when the session has no row, which the delete benchmark uses as its sign of success.
    // The pointer belongs to the sidebar's model, so callers look it up afresh on every check
    // instead of keeping it across turns of the event loop.
    const SessionSummary *listed(const QUuid &id) const
    {
        for (const SessionSidebarRow &row : sidebar().model()->rows())
            if (row.summary->id == id)
                return row.summary;
        return nullptr;
    }
    // The menu is built as the sidebar builds it but never popped up; its action is triggered
    // directly. The title must match the action's text exactly, the ellipsis included, and a
    // disabled action counts as not found.
    bool chooseFromRowMenu(const QUuid &id, const QString &title)
    {
        const SessionSummary *summary = listed(id);
        if (!summary)
            return false;
        // The main window is the menu's parent, yet the menu is deleted on return: a QObject
        // deleted early takes itself off its parent, so it is not deleted twice and no menus pile
        // up on the window.
        std::unique_ptr<QMenu> menu(sidebar().makeSessionMenu(*summary, app.shell->mainWindow()));
        for (QAction *action : menu->actions()) {
            if (action->text() == title && action->isEnabled()) {
                action->trigger();
                return true;
            }
        }
        return false;
    }
    // Does not wait: with no alert on screen it returns false at once, so callers first run events
    // until presentedAlert() is set.
    bool answerAlert(const QString &text)
    {
        QMessageBox *alert = content().presentedAlert();
        if (!alert)
            return false;
        for (QAbstractButton *button : alert->buttons()) {
            if (button->text() == text) {
                // click() runs the connected slots before it returns, so their work falls inside
                // the measured action. The loop ends right after it, as the click can close the
                // alert that owns these buttons.
                button->click();
                return true;
            }
        }
        return false;
    }
    bool clickRow(const QUuid &id)
    {
        const int row = sidebar().model()->rowOf(id);
        if (row < 0)
            return false;
        QListView *list = sidebar().list();
        // visualRect answers in the viewport's coordinates, which is also where the events below
        // are sent; the list's own coordinates could be off by its frame.
        const QPoint at = list->visualRect(sidebar().model()->index(row)).center();
        QMouseEvent press(QEvent::MouseButtonPress, at, list->viewport()->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        // Held buttons are given as they stand after the event, so the release carries none while
        // the press carries the left one. Both are at the same point, which makes them a click and
        // not a drag.
        QMouseEvent release(QEvent::MouseButtonRelease, at, list->viewport()->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        // sendEvent delivers at once and leaves ownership with the caller, so events on the stack
        // are fine here; postEvent would need them on the heap.
        QCoreApplication::sendEvent(list->viewport(), &press);
        QCoreApplication::sendEvent(list->viewport(), &release);
        return true;
    }
    // Null while the row is missing or holds no line edit, so it serves both as the condition to
    // wait on and as the way to fetch the field.
    QLineEdit *renameField(const QUuid &id) const
    {
        const int row = sidebar().model()->rowOf(id);
        return row < 0 ? nullptr : qobject_cast<QLineEdit *>(sidebar().list()->indexWidget(sidebar().model()->index(row)));
    }
};

// Until its first frame the launch builds the window (the first use of its fonts included) with
// nothing of it on screen yet; besides the whole launch, the stalls from the turn after the
// window's first frame on are given apart: what a person sees while the session is restored.
class AfterFirstFrame final : public QObject
{
public:
    // Call it after the app has started, as the main window must exist, and before show(), or the
    // first expose may already have passed.
    void watch(QWidget *window)
    {
        window->winId(); // its window made now, to be watched before it is shown
        // Expose events go to the QWindow and not to the widget, so the filter sits on the window
        // handle, which is null until the native window exists.
        window->windowHandle()->installEventFilter(this);
    }
    const GuiThreadStalls &stalls() const { return m_stalls; }
    bool hasStarted() const { return m_started; }
    // The session may be restored before the turn in which measuring begins. Then there is nothing
    // to stop, hasStarted() stays false and the caller leaves the counters out.
    void stop()
    {
        if (m_started)
            m_stalls.stop();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Only the first expose counts; a later one, after a resize for example, would start the
        // measure anew and lose the gaps found so far.
        if (event->type() == QEvent::Expose && !m_exposed) {
            m_exposed = true;
            // The zero timer fires on a later turn, once the expose has been handled, so painting
            // the first frame is not taken for a stall. Having this object as its context, the
            // timer is dropped if the object goes first.
            QTimer::singleShot(0, this, [this] {
                m_started = true;
                m_stalls.start();
            });
        }
        // The base class returns false, so the expose still reaches the window and it paints as
        // usual.
        return QObject::eventFilter(watched, event);
    }

private:
    GuiThreadStalls m_stalls;
    bool m_exposed = false;
    bool m_started = false;
};

void BM_LaunchRestore(benchmark::State &state)
{
    for (auto _ : state) {
        Window window(kLarge, true);
        // Declared after the window, so it is destroyed first, and outside the measured lambda
        // because its figures are read once that has returned.
        AfterFirstFrame shown;
        measure(state, [&] {
            window.app.start();
            shown.watch(window.app.shell->mainWindow());
            window.show();
            const bool restored = runEventsUntil([&] { return window.shows(window.large); }, kWait);
            // Stopped as soon as the wait ends, so that these stalls cover the restore alone,
            // whether it succeeded or ran out of time.
            shown.stop();
            return restored;
        });
        if (shown.hasStarted()) {
            state.counters["shownLongestStallMs"] = double(shown.stalls().longestGapMilliseconds());
            state.counters["shownBusiestGuiCpuMs"] = shown.stalls().busiestGapCpuMilliseconds();
        }
    }
}

void BM_OpenFromSidebar(benchmark::State &state)
{
    const int utterances = isSmokeRun() ? std::min(int(state.range(0)), kHuge) : int(state.range(0));
    for (auto _ : state) {
        Window window(utterances, false);
        window.app.start();
        window.show();
        // Being shown is not enough: the click needs the large session's row, and without it
        // clickRow would fail at once.
        if (!runEventsUntil([&] { return window.shows(window.small) && window.listed(window.large.id); }, kWait)) {
            state.SkipWithError("not launched");
            return;
        }
        // Half a second for work left over from the launch, which would otherwise be counted as a
        // stall of the opening.
        runEventsFor(500);
        measure(state, [&] {
            // A click that finds no row ends the measure at once instead of using up the whole
            // wait.
            return window.clickRow(window.large.id) && runEventsUntil([&] { return window.shows(window.large); }, kWait);
        });
    }
}

// The window launched with the large session shown and settled.
bool launchShowingLarge(Window &window)
{
    // Expects a Window built with showLarge set; otherwise the small session is restored and the
    // wait runs out. The row is awaited as well, since the benchmarks that follow act through its
    // menu.
    window.app.start();
    window.show();
    if (!runEventsUntil([&] { return window.shows(window.large) && window.listed(window.large.id); }, kWait))
        return false;
    runEventsFor(500);
    return true;
}

void BM_RenameFromRow(benchmark::State &state)
{
    for (auto _ : state) {
        Window window(kLarge, true);
        if (!launchShowingLarge(window)) {
            state.SkipWithError("not launched");
            return;
        }
        // Must differ from the title in the store, or the final condition could hold before
        // anything was renamed.
        const QString title = QStringLiteral("終日の会議（確定）");
        measure(state, [&] {
            if (!window.chooseFromRowMenu(window.large.id, QStringLiteral("名前を変更…"))
                || !runEventsUntil([&] { return window.renameField(window.large.id) != nullptr; }, kWait))
                return false;
            QLineEdit *field = window.renameField(window.large.id);
            // insert() replaces the selection; without selecting everything first, the new title
            // would be mixed into the old one.
            field->selectAll();
            field->insert(title);
            // Return is what commits the edit; the inserted text alone is still only in the field.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QCoreApplication::sendEvent(field, &press);
            return runEventsUntil(
                [&] {
                    const SessionSummary *row = window.listed(window.large.id);
                    // Both the sidebar's row and the open session must carry the title, so the
                    // measure ends only when the two places agree.
                    return row && row->title == title && window.app.model->activeSession()->title == title;
                },
                kWait);
        });
    }
}

void BM_ArchiveFromRow(benchmark::State &state)
{
    for (auto _ : state) {
        Window window(kLarge, true);
        if (!launchShowingLarge(window)) {
            state.SkipWithError("not launched");
            return;
        }
        measure(state, [&] {
            // The steps are chained so that the first failure ends the measure as failed. The
            // alert is awaited because it need not be up when the menu action returns, and its
            // button has the same text as the menu's action.
            return window.chooseFromRowMenu(window.large.id, QStringLiteral("アーカイブ"))
                   && runEventsUntil([&] { return window.content().presentedAlert() != nullptr; }, kWait)
                   && window.answerAlert(QStringLiteral("アーカイブ"))
                   && runEventsUntil(
                       [&] {
                           // Counts on a store that starts with nothing archived. The model must
                           // also have moved on to another session, since the archived one was the
                           // open one.
                           return window.app.model->archivedSessions().size() == 1 && window.app.model->activeSession()
                                  && window.app.model->activeSession()->id != window.large.id;
                       },
                       kWait);
        });
    }
}

void BM_DeleteFromRow(benchmark::State &state)
{
    for (auto _ : state) {
        Window window(kLarge, true);
        if (!launchShowingLarge(window)) {
            state.SkipWithError("not launched");
            return;
        }
        measure(state, [&] {
            return window.chooseFromRowMenu(window.large.id, QStringLiteral("削除…"))
                   && runEventsUntil([&] { return window.content().presentedAlert() != nullptr; }, kWait)
                   && window.answerAlert(QStringLiteral("削除"))
                   && runEventsUntil(
                       [&] {
                           // The row's disappearance and the switch to another session are
                           // separate outcomes, and both are required. The null test guards the
                           // moment when no session is active.
                           return !window.listed(window.large.id) && window.app.model->activeSession()
                                  && window.app.model->activeSession()->id != window.large.id;
                       },
                       kWait);
        });
    }
}

// The large session edited, another one chosen, then the large one chosen again while its edit is
// still being saved: the opening waits for the writer, then reads the file.
void BM_OpenWhileEditIsSaved(benchmark::State &state)
{
    for (auto _ : state) {
        Window window(kLarge, true);
        if (!launchShowingLarge(window)) {
            state.SkipWithError("not launched");
            return;
        }
        // Index 11 needs a session of at least 12 utterances, which the smoke run's 2,000 still
        // gives. The ID comes from the copy written to the store, so it names the same utterance
        // in the loaded session.
        window.app.model->editTranscriptText({{window.large.transcripts[11].id, QStringLiteral("保存中の書き直し")}});
        // No settling pause after this wait, unlike after the launch: it would give the writer
        // time to finish, and the case would become a plain opening.
        if (!window.clickRow(window.small.id) || !runEventsUntil([&] { return window.shows(window.small); }, kWait)) {
            state.SkipWithError("the other session was not shown");
            return;
        }
        bool wasSaving = false;
        measure(state, [&] {
            // Asked immediately before the click, because the save can end at any time. The
            // counter below then tells whether this run met the case: 1 for an opening during the
            // save, 0 for one after it.
            wasSaving = window.app.model->transcriptPersistenceWriter().isSavingSession(window.large.id);
            // The text is checked once the session is shown: had the file been read before the
            // edit was written, the old text would be here and the measure would fail.
            return window.clickRow(window.large.id) && runEventsUntil([&] { return window.shows(window.large); }, kWait)
                   && window.app.model->transcripts()[11].displayText() == QStringLiteral("保存中の書き直し");
        });
        state.counters["editWasBeingSaved"] = wasSaving ? 1 : 0;
    }
}

void BM_IdleWindow(benchmark::State &state)
{
    for (auto _ : state) {
        Window window(kLarge, true);
        if (!launchShowingLarge(window)) {
            state.SkipWithError("not launched");
            return;
        }
        // With no action to wait for, this gives the floor that the timer and the idle window
        // reach by themselves, against which the other stalls can be read.
        measure(state, [&] {
            runEventsFor(1000);
            return true;
        });
    }
}

// The speech service's answer to one job: `count` results of two seconds, three seconds apart.
QJsonObject fileResults(int count)
{
    QJsonArray segments;
    for (int i = 0; i < count; ++i) {
        const QString text = QStringLiteral("本日の議題について順番に報告します。発話 %1").arg(i);
        // The first result runs from 1,000 to 3,000 ms, the second from 4,000 to 6,000. The last
        // of 40,000 ends at 120,000,000 ms, over 33 hours, far beyond the five seconds of audio
        // sent.
        const qint64 start = qint64(i) * 3000 + 1000;
        const QJsonObject result{{QStringLiteral("starttime"), start},     {QStringLiteral("endtime"), start + 2000},
                                 {QStringLiteral("confidence"), 0.9},      {QStringLiteral("rulename"), QString()},
                                 {QStringLiteral("text"), text}};
        segments.append(QJsonObject{{QStringLiteral("code"), QString()},
                                    {QStringLiteral("message"), QString()},
                                    {QStringLiteral("text"), text},
                                    {QStringLiteral("results"), QJsonArray{result}}});
    }
    return {{QStringLiteral("results"),
             QJsonObject{{QStringLiteral("segments"), segments}, {QStringLiteral("utteranceid"), QStringLiteral("utt-1")}}}};
}

// A media session of the account with one five-second WAV part (a quiet tone) and its waveform.
VoxlaneSession writeMediaSession(const QString &storeRoot)
{
    VoxlaneSession session;
    session.id = uuidNumber(3, 1);
    session.ownerAccountID = kAccount;
    session.title = QStringLiteral("終日の取材");
    session.createdAt = QDateTime::currentDateTimeUtc().addSecs(-60);
    session.updatedAt = session.createdAt;
    session.sessionType = VoxlaneSessionType::media;
    session.state = VoxlaneSessionState::ready;
    InputConfiguration input;
    input.id = uuidNumber(3, 2);
    input.label = QStringLiteral("ファイル");
    input.colorHex = QStringLiteral("3366FF");
    input.recognitionLanguage = RecognitionLanguage::japanese;
    session.inputs = {input};
    // The recording's paths below are relative to the session's folder, so this folder and the two
    // file names must stay in step with them.
    const QString folder = storeRoot + u'/' + formatStoredUuid(session.id) + QStringLiteral("/audio");
    QDir().mkpath(folder);
    QByteArray second;
    for (int n = 0; n < 16000; ++n) {
        // A peak of 800 out of 32,767, and 0.1 radian a sample, which is about 255 Hz at 16,000
        // samples a second.
        const auto sample = qint16(800 * std::sin(n * 0.1));
        // Low byte first, as WAV stores its samples: 800 (0x0320) becomes 20 03, and -800 (0xFCE0)
        // becomes E0 FC.
        second.append(char(sample & 0xff)).append(char((sample >> 8) & 0xff));
    }
    if (auto created = LinearPcmWavWriter::create(folder + QStringLiteral("/media-0.wav"), AudioFormat::pcm16kMono());
        created.ok()) {
        // Five times 16,000 samples of two bytes make 160,000 bytes, which is the 5,000 ms stated
        // in the segment, the recording and the session; change them together.
        for (int s = 0; s < 5; ++s)
            (void)created.value()->write(QByteArrayView(second));
        (void)created.value()->finish();
    }
    QFile waveform(folder + QStringLiteral("/media-0.waveform"));
    if (waveform.open(QIODevice::WriteOnly))
        waveform.write(QByteArray(50, 40));
    AudioRecordingSegment segment;
    segment.index = 0;
    segment.relativePath = QStringLiteral("audio/media-0.wav");
    segment.waveformRelativePath = QStringLiteral("audio/media-0.waveform");
    segment.durationMilliseconds = 5000;
    segment.codec = QStringLiteral("linear-pcm");
    AudioRecording recording;
    recording.id = uuidNumber(3, 3);
    recording.inputID = input.id;
    recording.recognitionStartedAt = session.createdAt;
    recording.role = importedMediaAudioRecordingRole;
    recording.codec = QStringLiteral("linear-pcm");
    recording.sampleRate = 16000;
    recording.segments = {segment};
    // With a single segment, the recording repeats that segment's paths and length.
    recording.relativePath = segment.relativePath;
    recording.waveformRelativePath = segment.waveformRelativePath;
    recording.durationMilliseconds = 5000;
    session.recordings = {recording};
    session.durationMilliseconds = 5000;
    writeStoredSession(storeRoot, session);
    return session;
}

// A file recognition of a five-second media file whose answer holds a day-long meeting's results
// (40,000 utterances, about ten megabytes of JSON), started as the window's button starts it once
// its use of the balance is confirmed, until every result is in the window's table, stored and
// the usage settled.
void BM_DayLongFileResults(benchmark::State &state)
{
    const int utterances = kLarge;
    for (auto _ : state) {
        QTemporaryDir speechFolder;
        const QString script = speechFolder.filePath(QStringLiteral("script.json"));
        {
            const QJsonObject job{{QStringLiteral("states"), QJsonArray{QStringLiteral("completed")}},
                                  {QStringLiteral("result"), fileResults(utterances)}};
            QFile file(script);
            if (!file.open(QIODevice::WriteOnly)
                || file.write(QJsonDocument(QJsonObject{{QStringLiteral("async"), QJsonObject{{QStringLiteral("jobs"), QJsonArray{job}}}}})
                                  .toJson(QJsonDocument::Compact))
                       < 0) {
                state.SkipWithError("the speech service's script was not written");
                return;
            }
        }
        test::StandinProcess speech;
        test::BackendStandin backend;
        if (!speech.start(QStringLiteral("tools/acp-standin/acp_standin.py"),
                          {QStringLiteral("--script"), script, QStringLiteral("--log"), speechFolder.filePath(QStringLiteral("log.jsonl"))})
            || !backend.start()) {
            state.SkipWithError("the stand-ins did not start");
            return;
        }
        // The account's ID is the one that owns the media session, so the signed-in account and
        // the session match.
        backend.mergeState(
            {{QStringLiteral("accounts"), QJsonObject{{QStringLiteral("bench@example.com"),
                                                       QJsonObject{{QStringLiteral("id"), kAccount},
                                                                   {QStringLiteral("password"), QStringLiteral("password1234")},
                                                                   {QStringLiteral("emailVerified"), true}}}}},
             {QStringLiteral("refreshTokens"), QJsonObject{{QStringLiteral("bench-refresh-token"), kAccount}}}});
        qputenv("VOXLANE_ACP_ASYNC_URL", QStringLiteral("http://127.0.0.1:%1/v2/recognitions").arg(speech.port()).toUtf8());

        // The large session is tiny here; the 40,000 utterances come from the recognition. The
        // media session is written and remembered after this line but before the start, so it is
        // the one restored.
        Window window(3, false);
        const VoxlaneSession media = writeMediaSession(window.app.storeRoot());
        rememberStoredSession(window.app.storeRoot(), media.id);
        window.app.start();
        window.show();
        MainViewModel &model = *window.app.model;
        const bool ready = runEventsUntil(
            [&] {
                // Recognition needs more than the open session: the balance must have arrived from
                // the backend and the control must allow a start, or the measured call could do
                // nothing.
                return model.activeSession() && model.activeSession()->id == media.id && !model.isOpeningSession()
                       && model.usageBalance().creditBalance().has_value() && model.recognitionControl().canStart();
            },
            kWait);
        if (!ready) {
            // No return here, unlike in the failures above, so that the environment is put back
            // below on this path too.
            state.SkipWithError("the media session was not shown ready for recognition");
        } else {
            runEventsFor(500);
            measure(state, [&] {
                model.startRecognition(false, true);
                return runEventsUntil(
                    [&] {
                        // The usage settlement can outlast the recognition, so both must be over.
                        // The table is searched last, once the model holds exactly the expected
                        // number of utterances.
                        if (model.mediaRecognition().isRecognizing(media.id) || model.usageSettlement().hasSettlementsInFlight()
                            || model.transcripts().size() != utterances)
                            return false;
                        for (const TranscriptBrowsingTableView *table :
                             window.app.shell->mainWindow()->findChildren<TranscriptBrowsingTableView *>()) {
                            if (table->model()->inputs().sessionID == media.id && table->model()->rowCount() >= utterances)
                                return true;
                        }
                        return false;
                    },
                    kWait);
            });
            state.counters["utterances"] = double(model.transcripts().size());
        }
        qunsetenv("VOXLANE_ACP_ASYNC_URL");
        qputenv("VOXLANE_API_BASE_URL", "http://127.0.0.1:9");
    }
}

} // namespace

// One iteration each, as every one writes a session and launches an app. The timed loop includes
// that preparation, so the seconds reported are longer than the action inside measure. Real time
// is used because waiting takes no processor time.
BENCHMARK(BM_LaunchRestore)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_OpenFromSidebar)->Arg(40'000)->Arg(100'000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_RenameFromRow)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_ArchiveFromRow)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_DeleteFromRow)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_OpenWhileEditIsSaved)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_IdleWindow)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_DayLongFileResults)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

int main(int argc, char **argv)
{
    // The platform is chosen when QApplication is constructed, so this must come first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("VOXLANE_API_BASE_URL", "http://127.0.0.1:9");
    QApplication application(argc, argv);
    // Qt derives its standard data and settings paths from these names, so they are set before any
    // benchmark makes an app.
    QApplication::setOrganizationName(QStringLiteral("Voxlane"));
    QApplication::setApplicationName(QStringLiteral("Voxlane"));
    voxlane::bench::initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
