// Whether the active session may start recognising, why not, the state of the start/stop control
// and its stop request. Predicates over the published state; only the refusal banner, the
// recognising flag and the stop request change anything.

#include "MainViewModel.h"

#include "model/SortOrders.h"

#include <algorithm>

namespace voxlane {

bool MainViewModel::hasActiveRecognition() const
{
    return m_liveRecognition->hasRuns() || !m_liveRecognition->startingSessionIDs().isEmpty()
        || m_mediaRecognition->hasRecognitions();
}

bool MainViewModel::isSessionRecognizing(const QUuid &sessionID) const
{
    return m_mediaRecognition->isRecognizing(sessionID) || m_liveRecognition->runs().contains(sessionID)
        || m_liveRecognition->isStarting(sessionID);
}

qint64 MainViewModel::mediaTrimmedDurationMilliseconds() const
{
    if (!m_activeSession)
        return 0;
    const VoxlaneSession::TrimRange range = m_activeSession->mediaTrimRange();
    return range.endMilliseconds - range.startMilliseconds;
}

QList<SessionSummary> MainViewModel::childSessionSummaries(const QUuid &sessionID) const
{
    QList<SessionSummary> children;
    for (const QList<SessionSummary> *list : {&m_sessionSummaries, &m_archivedSessions}) {
        for (const SessionSummary &summary : *list) {
            if (summary.sourceSessionID() == sessionID)
                children.append(summary);
        }
    }
    std::stable_sort(children.begin(), children.end(), sessionSummaryTitleOrder);
    return children;
}

bool MainViewModel::isTranslatingFamily(const QUuid &sessionID) const
{
    if (m_translation->translatingSessionIDs().isEmpty())
        return false;
    const QList<SessionSummary> children = childSessionSummaries(sessionID);
    return std::any_of(children.cbegin(), children.cend(), [&](const SessionSummary &child) {
        return child.sessionRole == VoxlaneSessionRole::translation && m_translation->translatingSessionIDs().contains(child.id);
    });
}

bool MainViewModel::isCreditInsufficient() const
{
    if (!m_account->isAuthenticated() || !m_usageBalance->creditBalance())
        return false;
    if (m_activeSession && m_activeSession->sessionType == VoxlaneSessionType::media)
        return m_usageBalance->creditBalance()->availableMilliseconds < mediaTrimmedDurationMilliseconds();
    return m_usageBalance->creditBalance()->availableMilliseconds <= 0;
}

qint64 MainViewModel::creditShortfallMilliseconds() const
{
    if (!m_activeSession || m_activeSession->sessionType != VoxlaneSessionType::media)
        return 0;
    const qint64 available = m_usageBalance->creditBalance() ? m_usageBalance->creditBalance()->availableMilliseconds : 0;
    const VoxlaneSession::TrimRange trim = m_activeSession->mediaTrimRange();
    const qint64 trimmed = std::max<qint64>(1, trim.endMilliseconds - trim.startMilliseconds);
    return std::max<qint64>(0, trimmed - available);
}

bool MainViewModel::canStartRecognition() const
{
    if (!m_account->isAuthenticated() || m_account->isRestoringAuthentication() || m_account->isAccountRequestRunning() || m_isRecognizing)
        return false;
    // A selection still being read: the shown session is about to go.
    if (!m_activeSession || m_openingSessionID)
        return false;
    const VoxlaneSession &session = *m_activeSession;
    if (session.sessionRole != VoxlaneSessionRole::source || isTranslatingFamily(session.id))
        return false;
    const bool isMedia = session.sessionType == VoxlaneSessionType::media;
    if (isMedia && !session.transcripts.isEmpty() && !childSessionSummaries(session.id).isEmpty())
        return false;
    if (isMedia) {
        return (session.state == VoxlaneSessionState::ready || session.state == VoxlaneSessionState::completed)
            && m_usageBalance->creditBalance() && m_usageBalance->creditBalance()->availableMilliseconds >= mediaTrimmedDurationMilliseconds();
    }
    return !m_sessionInputs->usableInputs().isEmpty() && m_usageBalance->creditBalance() && m_usageBalance->creditBalance()->availableMilliseconds > 0;
}

std::optional<QString> MainViewModel::recognitionStartBlockReason() const
{
    if (m_isRecognizing)
        return std::nullopt;
    if (!m_activeSession)
        return QStringLiteral("音声認識を開始するセッションがありません。");
    const VoxlaneSession &session = *m_activeSession;
    if (session.sessionRole != VoxlaneSessionRole::source)
        return QStringLiteral("子セッションでは音声認識を開始できません。元のセッションで操作してください。");
    if (isTranslatingFamily(session.id))
        return QStringLiteral("正式翻訳中は新しい音声認識を開始できません。翻訳の完了後にもう一度お試しください。");
    const bool isMedia = session.sessionType == VoxlaneSessionType::media;
    const QString importing = QStringLiteral("ファイルを取り込み中です。音声と波形の準備が終わるまでお待ちください。");
    if (isMedia) {
        if (!session.transcripts.isEmpty() && !childSessionSummaries(session.id).isEmpty())
            return QStringLiteral("子セッションがあるため、この元セッションでは再認識できません。先に子セッションを削除してください。");
        if (!m_account->isAuthenticated())
            return QStringLiteral("ファイル認識にはログインが必要です。アカウントを作成するかログインしてください。");
        if (m_mediaImportExport->mediaImportProgress())
            return importing;
        switch (session.state) {
        case VoxlaneSessionState::ready:
        case VoxlaneSessionState::completed:
            if (session.durationMilliseconds <= 0)
                return QStringLiteral("認識する音声がありません。動画または音声ファイルを選択してください。");
            break;
        case VoxlaneSessionState::importing:
            return importing;
        case VoxlaneSessionState::awaitingCredit:
        case VoxlaneSessionState::recognizing:
            return QStringLiteral("このセッションは現在ファイル音声認識を開始できません。");
        case VoxlaneSessionState::failed:
            return QStringLiteral("ファイルを準備できませんでした。別のファイルを選択してください。");
        case VoxlaneSessionState::missingSource:
            return QStringLiteral("元のファイルが見つかりません。ファイルを再指定してください。");
        }
    } else if (m_sessionInputs->usableInputs().isEmpty()) {
        const bool anySource = std::any_of(m_sessionInputs->inputs().cbegin(), m_sessionInputs->inputs().cend(),
                                           [](const InputConfiguration &input) { return input.sourceID.has_value(); });
        return anySource ? QStringLiteral("選択した入力元が見つかりません。アプリや音声デバイスを確認してください。")
                         : QStringLiteral("チャンネルの入力元を選択してください。");
    }
    if (m_account->isAuthenticated() && !m_usageBalance->creditBalance()) {
        return m_usageBalance->isCreditBalanceLoading() ? QStringLiteral("音声認識の残時間を確認しています。しばらくお待ちください。")
                                        : QStringLiteral("音声認識の残時間を取得できませんでした。設定から再読み込みしてください。");
    }
    if (isCreditInsufficient())
        return QStringLiteral("音声認識時間が足りません。設定から時間をチャージしてください。");
    return std::nullopt;
}

void MainViewModel::showRecognitionUnavailableBanner()
{
    setErrorBanner(recognitionStartBlockReason().value_or(QStringLiteral("現在は音声認識を開始できません。")),
                   m_selectedSessionID);
}

void MainViewModel::refreshRecognizingState()
{
    const bool recognizing = m_activeSession && isSessionRecognizing(m_activeSession->id);
    if (!m_activeSession)
        m_usageBalance->forgetLiveCreditRemaining();
    if (recognizing != m_isRecognizing) {
        m_isRecognizing = recognizing;
        emit recognizingChanged();
    }
    if (m_activeSession)
        m_usageBalance->updateLiveCreditRemaining();
}

// ---- the start/stop control ----------------------------------------------------------------

bool MainViewModel::isBusy() const
{
    return m_isRecognizing || m_mediaImportExport->mediaImportProgress().has_value();
}

bool MainViewModel::isActiveLiveRecognitionStopping() const
{
    if (!m_activeSession || m_activeSession->sessionType == VoxlaneSessionType::media)
        return false;
    const QUuid &id = m_activeSession->id;
    if (const auto context = m_liveRecognition->run(id); context && context->isStopping)
        return true;
    if (m_liveRecognition->isStarting(id)) {
        const TaskHandle task = m_recognitionStartTasks.value(id);
        return task && task->isCancelled();
    }
    return false;
}

QString MainViewModel::recognitionButtonTitle() const
{
    if (isActiveLiveRecognitionStopping())
        return QStringLiteral("停止中…");
    if (m_activeSession) {
        const auto [capturing, failed] = m_liveRecognition->inputStatus(m_activeSession->id);
        if (!capturing.isEmpty() && failed.contains(capturing))
            return QStringLiteral("録音を終了");
    }
    if (m_isRecognizing)
        return QStringLiteral("文字起こしを終了");
    return QStringLiteral("文字起こしを開始");
}

bool MainViewModel::canRerecognize() const
{
    return m_activeSession && m_activeSession->sessionType == VoxlaneSessionType::media && !m_transcripts.isEmpty()
        && !m_isRecognizing;
}

// ---- the stop request ----------------------------------------------------------------------

void MainViewModel::stopRecognition(bool confirmed)
{
    if (!m_isRecognizing || !m_activeSession)
        return;
    if (m_activeSession->sessionType == VoxlaneSessionType::media) {
        if (confirmed)
            m_mediaRecognition->stop(m_activeSession->id);
        else
            setErrorBannerOnSelectedSession(QStringLiteral(
                "ファイル認識は、停止後に消費する時間を画面で確認してから停止してください。"));
        return;
    }
    m_liveRecognition->stop(m_activeSession->id);
}

} // namespace voxlane
