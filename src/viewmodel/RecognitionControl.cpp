// The start/stop control: whether the shown session may start recognising, why not, the
// control's title and flags, and the usage time a media session's trimmed range needs.
// Predicates over what the window shows; only the refusal banner changes anything.

#include "RecognitionControl.h"

#include "LiveRecognitionContext.h"

#include <algorithm>

namespace voxlane {

// Gives 0 when no session is shown. The session type is not checked here; canStart and
// isCreditInsufficient call it only once they know the session is a media one.
qint64 RecognitionControl::mediaTrimmedDurationMilliseconds() const
{
    const std::optional<VoxlaneSession> &session = m_workspace.shownSession();
    if (!session)
        return 0;
    const VoxlaneSession::TrimRange range = session->mediaTrimRange();
    return range.endMilliseconds - range.startMilliseconds;
}

// The translating set is matched against the ids of the session's children, not against the
// session's own id. A child of any role other than translation does not count, even when its id is
// in the set.
bool RecognitionControl::isTranslatingFamily(const QUuid &sessionID) const
{
    const QSet<QUuid> &translating = m_workspace.translatingSessionIDs();
    // With nothing being translated the answer is known without asking the workspace for the list
    // of children.
    if (translating.isEmpty())
        return false;
    const QList<SessionSummary> children = m_workspace.childSessionSummaries(sessionID);
    return std::any_of(children.cbegin(), children.cend(), [&](const SessionSummary &child) {
        return child.sessionRole == VoxlaneSessionRole::translation && translating.contains(child.id);
    });
}

// A signed-out user or an unknown balance reads as not insufficient, so a false here does not
// prove there is time. canStart and startBlockReason test for a missing balance themselves.
bool RecognitionControl::isCreditInsufficient() const
{
    const std::optional<CreditBalance> &balance = m_workspace.creditBalance();
    if (!m_workspace.isSignedIn() || !balance)
        return false;
    const std::optional<VoxlaneSession> &session = m_workspace.shownSession();
    // A balance equal to the range is enough: 60000 ms covers a trim from 30000 to 90000, 59999 ms
    // does not. A live session has no length to compare with, so there any time above 0 will do.
    if (session && session->sessionType == VoxlaneSessionType::media)
        return balance->availableMilliseconds < mediaTrimmedDurationMilliseconds();
    return balance->availableMilliseconds <= 0;
}

qint64 RecognitionControl::creditShortfallMilliseconds() const
{
    const std::optional<VoxlaneSession> &session = m_workspace.shownSession();
    if (!session || session->sessionType != VoxlaneSessionType::media)
        return 0;
    const std::optional<CreditBalance> &balance = m_workspace.creditBalance();
    // Unlike in isCreditInsufficient, an unknown balance counts as 0 here, so the whole range is
    // reported as lacking.
    const qint64 available = balance ? balance->availableMilliseconds : 0;
    const VoxlaneSession::TrimRange trim = session->mediaTrimRange();
    const qint64 trimmed = std::max<qint64>(1, trim.endMilliseconds - trim.startMilliseconds);
    // A trim from 30000 to 90000 with 45000 ms available lacks 15000 ms; with 80000 ms available
    // the difference is negative and becomes 0.
    return std::max<qint64>(0, trimmed - available);
}

// The yes or no behind the control. startBlockReason words many of the same conditions separately,
// so a condition changed here has to be changed there too, or the banner and the control disagree.
bool RecognitionControl::canStart() const
{
    if (!m_workspace.isSignedIn() || m_workspace.isAccountBusy() || m_workspace.isRecognitionRunning())
        return false;
    // A selection still being read: the shown session is about to go.
    const std::optional<VoxlaneSession> &shown = m_workspace.shownSession();
    if (!shown || m_workspace.isOpeningSession())
        return false;
    const VoxlaneSession &session = *shown;
    if (session.sessionRole != VoxlaneSessionRole::source || isTranslatingFamily(session.id))
        return false;
    const bool isMedia = session.sessionType == VoxlaneSessionType::media;
    // Both parts must hold to refuse: a media session with children but no transcripts may still
    // start, and so may one with transcripts but no children.
    if (isMedia && !session.transcripts.isEmpty() && !m_workspace.childSessionSummaries(session.id).isEmpty())
        return false;
    const std::optional<CreditBalance> &balance = m_workspace.creditBalance();
    if (isMedia) {
        // A completed session is accepted as well, which is what lets a file be recognised again.
        // The balance is tested for presence before it is read.
        return (session.state == VoxlaneSessionState::ready || session.state == VoxlaneSessionState::completed)
            && balance && balance->availableMilliseconds >= mediaTrimmedDurationMilliseconds();
    }
    return !m_workspace.usableInputs().isEmpty() && balance && balance->availableMilliseconds > 0;
}

// The first matching reason wins, so the order decides which text the user sees. None does not
// mean that canStart holds: an account request under way, a session being opened, or a signed-out
// live session with a usable input all end in none.
std::optional<QString> RecognitionControl::startBlockReason() const
{
    if (m_workspace.isRecognitionRunning())
        return std::nullopt;
    const std::optional<VoxlaneSession> &shown = m_workspace.shownSession();
    if (!shown)
        return QStringLiteral("音声認識を開始するセッションがありません。");
    const VoxlaneSession &session = *shown;
    if (session.sessionRole != VoxlaneSessionRole::source)
        return QStringLiteral("子セッションでは音声認識を開始できません。元のセッションで操作してください。");
    if (isTranslatingFamily(session.id))
        return QStringLiteral("正式翻訳中は新しい音声認識を開始できません。翻訳の完了後にもう一度お試しください。");
    const bool isMedia = session.sessionType == VoxlaneSessionType::media;
    // Shared by two cases below: the workspace importing a media file, and the session's own state
    // still being importing.
    const QString importing = QStringLiteral("ファイルを取り込み中です。音声と波形の準備が終わるまでお待ちください。");
    if (isMedia) {
        if (!session.transcripts.isEmpty() && !m_workspace.childSessionSummaries(session.id).isEmpty())
            return QStringLiteral("子セッションがあるため、この元セッションでは再認識できません。先に子セッションを削除してください。");
        if (!m_workspace.isSignedIn())
            return QStringLiteral("ファイル認識にはログインが必要です。アカウントを作成するかログインしてください。");
        if (m_workspace.isImportingMedia())
            return importing;
        // There is no default: each state listed either returns its text or, for ready and
        // completed with some audio, leaves the switch for the balance checks after it.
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
    } else if (m_workspace.usableInputs().isEmpty()) {
        const QList<InputConfiguration> &inputs = m_workspace.shownInputs();
        // Tells apart inputs that have a source chosen, none of which is usable now, from inputs
        // where no source was ever picked.
        const bool anySource = std::any_of(inputs.cbegin(), inputs.cend(),
                                           [](const InputConfiguration &input) { return input.sourceID.has_value(); });
        return anySource ? QStringLiteral("選択した入力元が見つかりません。アプリや音声デバイスを確認してください。")
                         : QStringLiteral("チャンネルの入力元を選択してください。");
    }
    // This has to come before isCreditInsufficient, which answers false for an unknown balance and
    // would let a missing one pass without a reason.
    if (m_workspace.isSignedIn() && !m_workspace.creditBalance()) {
        return m_workspace.isCreditBalanceLoading()
            ? QStringLiteral("音声認識の残時間を確認しています。しばらくお待ちください。")
            : QStringLiteral("音声認識の残時間を取得できませんでした。設定から再読み込みしてください。");
    }
    if (isCreditInsufficient())
        return QStringLiteral("音声認識時間が足りません。設定から時間をチャージしてください。");
    return std::nullopt;
}

void RecognitionControl::showUnavailableBanner()
{
    // The general text covers the refusals startBlockReason has no words for. The banner goes to
    // the chosen session, which may differ from the shown one while a selection is being read.
    m_workspace.showErrorBanner(startBlockReason().value_or(QStringLiteral("現在は音声認識を開始できません。")),
                                m_workspace.chosenSessionID());
}

// ---- the control -------------------------------------------------------------------------------

bool RecognitionControl::isBusy() const
{
    return m_workspace.isRecognitionRunning() || m_workspace.isImportingMedia();
}

bool RecognitionControl::isStopping() const
{
    const std::optional<VoxlaneSession> &session = m_workspace.shownSession();
    if (!session || session->sessionType == VoxlaneSessionType::media)
        return false;
    if (const auto context = m_workspace.liveRun(session->id); context && context->isStopping)
        return true;
    // Before a live run exists, stopping shows only as a cancelled start task. A null task counts
    // as not stopping.
    if (m_workspace.isStartingRun(session->id)) {
        const TaskHandle task = m_workspace.startTask(session->id);
        return task && task->isCancelled();
    }
    return false;
}

// Stopping is tested first, so its title wins over failed captures and over the running state.
QString RecognitionControl::title() const
{
    if (isStopping())
        return QStringLiteral("停止中…");
    if (const std::optional<VoxlaneSession> &session = m_workspace.shownSession()) {
        const auto [capturing, failed] = m_workspace.runInputStatus(session->id);
        // Contains with a set as argument asks whether all of its elements are present: capturing
        // A and B with only A failed keeps the ordinary title. An empty set would be contained in
        // any other, hence the test for emptiness.
        if (!capturing.isEmpty() && failed.contains(capturing))
            return QStringLiteral("録音を終了");
    }
    if (m_workspace.isRecognitionRunning())
        return QStringLiteral("文字起こしを終了");
    return QStringLiteral("文字起こしを開始");
}

// Looks at neither the balance, the children nor the sign-in; canStart decides on those.
bool RecognitionControl::canRerecognize() const
{
    const std::optional<VoxlaneSession> &session = m_workspace.shownSession();
    return session && session->sessionType == VoxlaneSessionType::media && !m_workspace.shownItems().isEmpty()
        && !m_workspace.isRecognitionRunning();
}

} // namespace voxlane
