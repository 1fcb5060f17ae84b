// Why a live run stopped by itself, as the window keeps it: the backend refusing the usage
// heartbeat (time used up, the company's limit, a closed reservation) and an input that stopped
// delivering audio. The reason stays on the session as its banner after the stop's own texts have
// passed, across a switch to another session and back, until the user dismisses it.

#include "ViewsTestSupport.h"
#include "LiveRunPlacement.h"
#include "viewmodel/UsageSettlement.h"

#include "BackendTestSupport.h"
#include "EventLoopWait.h"

#include "audio/AudioCaptureSession.h"
#include "audio/SerialQueue.h"
#include "backend/CreditService.h"
#include "views/mainwindow/DetailColumnView.h"
#include "views/mainwindow/MainContentView.h"
#include "views/mainwindow/MainWindow.h"
#include "views/mainwindow/SessionNoticeBanner.h"
#include "views/mainwindow/StatusLineView.h"

#include <QLabel>
#include <QTest>
#include <QToolButton>

namespace voxlane::test {
namespace {

using namespace std::chrono_literals;

class StopReasonBannerTest : public ShellTest
{
protected:
    MainContentView &content() { return *qobject_cast<MainContentView *>(m_shell->mainWindow()->content()); }
    SessionNoticeBanner &banner() { return *content().detailColumn()->noticeBanner(); }
    bool showsBanner() { return banner().isVisibleTo(content().detailColumn()); }
    QString statusLine() { return m_shell->mainWindow()->findChild<StatusLineView *>()->textLabel()->text(); }

    // The signed-in window showing a stored live session "定例" (and another session to switch to).
    VoxlaneSession openSession()
    {
        storeSignedInAccount();
        m_other = makeStoredSession(QStringLiteral("別の会議"));
        EXPECT_TRUE(openStore()->save(m_other).ok());
        m_clock.shiftDate(10s);
        const VoxlaneSession session = makeStoredSession(QStringLiteral("定例"));
        EXPECT_TRUE(openStore()->save(session).ok());
        startShell();
        m_shell->mainWindow()->resize(1180, 780);
        EXPECT_TRUE(waitUntil([&] { return m_viewModel->usageBalance().creditBalance().has_value() && !m_viewModel->usageBalance().isCreditBalanceLoading(); }));
        selectSessionAndWait(*m_viewModel, session.id);
        return session;
    }

    // Switching away and back, as with the sidebar: the banner belongs to the session.
    void switchAwayAndBack(const QUuid &sessionID)
    {
        selectSessionAndWait(*m_viewModel, m_other.id);
        QCoreApplication::processEvents();
        EXPECT_FALSE(showsBanner());
        selectSessionAndWait(*m_viewModel, sessionID);
        QCoreApplication::processEvents();
    }

    VoxlaneSession m_other;
};

TEST_F(StopReasonBannerTest, AHeartbeatRefusalThatEndsTheRunLeavesItsReasonOnTheSession)
{
    struct Case {
        const char *code;
        int status;
        const char *message;
        QString banner;
        QString statusLine; // after the stop has finished
    };
    const Case cases[] = {
        {"INSUFFICIENT_CREDIT", 402, "利用時間が不足しています。", QStringLiteral("利用時間終了のため認識を停止しました"),
         QStringLiteral("利用時間終了のため認識を停止しました")},
        {"CORPORATE_LIMIT_REACHED", 402, "法人の上限です。", QStringLiteral("法人利用の上限に達したため認識を停止しました"),
         QStringLiteral("法人利用の上限に達したため認識を停止しました")},
        {"RESERVATION_CLOSED", 409, "この利用時間の予約は終了しています。",
         QStringLiteral("この利用時間の予約は終了しています。"), QStringLiteral("認識結果を保存しました")},
    };
    const VoxlaneSession session = openSession();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);

        // A run of the session with a reservation at the backend, which refuses its heartbeat.
        const auto token = awaitResult<AccountFlowResult<QString>>([&](auto done) { m_viewModel->account().validAccessToken(done); });
        ASSERT_TRUE(token.ok());
        ReservationRequest body;
        body.clientSessionID = session.id;
        body.recognitionRunID = QUuid::createUuid();
        CreditService &credit = m_viewModel->usageSettlement().creditService();
        const auto reservation = awaitResult<CreditResult<CreditReservation>>(
            [&](auto done) { credit.send<CreditReservation>(credit.makeReservationRequest(body, token.value()), done); });
        ASSERT_TRUE(reservation.ok());
        LiveRecognitionContext run;
        run.session = *m_viewModel->activeSession();
        run.sessionID = session.id;
        run.runID = body.recognitionRunID;
        run.startedAt = m_clock.now();
        run.reservationID = reservation.value().id;
        run.creditAccessToken = token.value();
        LiveRecognitionContext &context = placeLiveRun(*m_viewModel, run);
        backend().script({{"method", "POST"},
                          {"path", QStringLiteral("/usage/") + reservation.value().id + QStringLiteral("/heartbeat")},
                          {"status", c.status},
                          {"json", envelope(c.code, c.message)}});
        m_viewModel->usageSettlement().startLiveHeartbeat(m_viewModel->liveRecognition().run(context.sessionID));
        m_clock.advance(60s);
        ASSERT_TRUE(waitUntil([&] { return !m_viewModel->liveRecognition().run(session.id); }));
        ASSERT_TRUE(waitUntil([&] { return showsBanner(); }));

        // The reason, not the stop's own last word, is what the window keeps.
        EXPECT_EQ(banner().messageLabel()->text(), c.banner);
        EXPECT_EQ(banner().kind(), SessionBanner::Kind::error);
        EXPECT_EQ(statusLine(), c.statusLine);
        saveArtifact(*m_shell->mainWindow(), QStringLiteral("stop-reason-") + QString::fromLatin1(c.code).toLower());
        switchAwayAndBack(session.id);
        EXPECT_TRUE(showsBanner());
        EXPECT_EQ(banner().messageLabel()->text(), c.banner);

        // Until the user closes it.
        QTest::mouseClick(banner().dismissButton(), Qt::LeftButton);
        EXPECT_FALSE(showsBanner());
        EXPECT_FALSE(m_viewModel->sessionBanners().all().contains(session.id));
    }
}

TEST_F(StopReasonBannerTest, AnInputThatStoppedDeliveringLeavesItsReasonOnTheSession)
{
    const VoxlaneSession session = openSession();
    // A microphone whose capture cannot be started again: its first stall ends the run.
    InputConfiguration microphone;
    microphone.id = QUuid::createUuid();
    microphone.kind = InputKind::device;
    microphone.label = QStringLiteral("マイク");
    const auto capture = std::make_shared<AudioCaptureSession>([](CapturedAudioChunk &&) {});
    LiveRecognitionContext run;
    run.session = *m_viewModel->activeSession();
    run.sessionID = session.id;
    run.runID = QUuid::createUuid();
    run.startedAt = m_clock.now();
    run.inputs = {microphone};
    run.captures.insert(microphone.id, capture);
    placeLiveRun(*m_viewModel, run);
    m_viewModel->liveRecognition().watchCaptureHealth(m_viewModel->liveRecognition().run(session.id));
    for (int tick = 0; tick < 2; ++tick) {
        m_clock.advance(2s);
        for (int turn = 0; turn < 3; ++turn) {
            capture->controlQueue().drain();
            processPendingEvents();
        }
    }
    ASSERT_TRUE(waitUntil([&] { return !m_viewModel->liveRecognition().run(session.id); }));
    ASSERT_TRUE(waitUntil([&] { return statusLine() == QStringLiteral("音声入力が停止しました"); }));

    const QString reason = QStringLiteral("「定例」: 「マイク」から音声を受信できなくなったため停止しました。"
                                          "それまでの認識結果と録音は保存されています。");
    ASSERT_TRUE(showsBanner());
    EXPECT_TRUE(banner().messageLabel()->text().startsWith(reason)) << banner().messageLabel()->text().toStdString();
    switchAwayAndBack(session.id);
    EXPECT_TRUE(showsBanner());
    EXPECT_TRUE(banner().messageLabel()->text().startsWith(reason));
    QTest::mouseClick(banner().dismissButton(), Qt::LeftButton);
    EXPECT_FALSE(showsBanner());
}

} // namespace
} // namespace voxlane::test
