/*
 * Posts two kinds of desktop notification: a repeating reminder while a live recording runs with
 * the main window closed, and a notice when a file recognition has finished. Changes of window,
 * recording and shutdown state all lead to one update step, which starts, ticks or ends the
 * reminder. Posting is asynchronous, so the state is checked again after each answer, and a
 * reminder is recognised by its own identifier.
 */
#include "LocalNotificationService.h"

#include "model/ClockTimer.h"
#include "platform/DesktopNotificationCenter.h"

#include <QLoggingCategory>
#include <QPointer>

namespace voxlane {

namespace {

Q_LOGGING_CATEGORY(lcNotifications, "jp.fernhill-studios.voxlane.notifications")

const QString kReminderTitle = QStringLiteral("録音が続いています");
const QString kReminderBody = QStringLiteral("メイン画面を閉じたまま、リアルタイムセッションを録音中です。"
                                             "不要な場合は画面を開いて録音を停止してください。");
const QString kMediaCompletedTitle = QStringLiteral("ファイル認識が完了しました");
const QString kMediaCompletedBody = QStringLiteral("認識結果を保存しました。Voxlaneで内容を確認・編集できます。");

QString uuidText(const QUuid &uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

LocalNotificationService::LocalNotificationService(std::unique_ptr<DesktopNotificationCenter> center,
                                                   const Clock &clock, QObject *parent)
    : QObject(parent), m_center(std::move(center)), m_clock(clock)
{
    connect(m_center.get(), &DesktopNotificationCenter::actionInvoked, this, &LocalNotificationService::handleAction);
}

LocalNotificationService::~LocalNotificationService() = default;

LocalNotificationService &LocalNotificationService::shared()
{
    // Kept to the end of the process: never destroyed after the event loop and the bus are gone.
    static auto *service = new LocalNotificationService(std::make_unique<DesktopNotificationCenter>(), Clock::system());
    return *service;
}

// The same session gives the same identifier every time, unlike reminders, which get a new UUID
// each.
QString LocalNotificationService::mediaCompletedIdentifier(const QUuid &sessionID)
{
    return mediaCompletedPrefix + uuidText(sessionID);
}

bool LocalNotificationService::isReminderArmed() const
{
    return m_timer && m_timer->isActive();
}

bool LocalNotificationService::reminderConditionHolds() const
{
    return m_mainWindowClosed && m_hasLiveRecording && !m_shuttingDown;
}

// A late answer for a reminder since removed or replaced fails here, because the stored identifier
// is gone or belongs to a newer one.
bool LocalNotificationService::isCurrentReminder(const QString &identifier) const
{
    return reminderConditionHolds() && m_reminderID && *m_reminderID == identifier;
}

void LocalNotificationService::requestAuthorization(bool hasLiveRecording, bool hasActiveRecognition)
{
    m_hasLiveRecording = hasLiveRecording;
    if (hasActiveRecognition && !m_requestedAuthorization && !m_shuttingDown) {
        // The desktop asks nobody for permission: a notification server that answers is the
        // permission. Asked once per run, whatever the answer.
        m_requestedAuthorization = true;
        // Set before the call, so that an answer arriving at once clears the flag instead of being
        // overwritten by it.
        m_isAuthorizing = true;
        QPointer<LocalNotificationService> self(this);
        m_center->checkAvailability([self](bool available, const QString &error) {
            if (!self)
                return;
            if (!available)
                qCWarning(lcNotifications).noquote() << QStringLiteral("Voxlane notification authorization failed: %1").arg(error);
            // Cleared before the waiting work runs, so anything that work posts goes ahead
            // directly instead of joining a queue nobody would empty. The queue is released after
            // a negative answer too; each post asks for availability again itself.
            self->m_isAuthorizing = false;
            const QList<std::function<void()>> waiting = std::exchange(self->m_waitingForAuthorization, {});
            for (const auto &then : waiting)
                then();
        });
    }
    updateRecordingReminder();
}

void LocalNotificationService::setMainWindowClosed(bool closed)
{
    m_mainWindowClosed = closed;
    updateRecordingReminder();
}

void LocalNotificationService::setShuttingDown(bool shuttingDown)
{
    m_shuttingDown = shuttingDown;
    updateRecordingReminder();
}

// Called on state changes and by its own timer's ticks. With an interval T, a condition that
// begins at time 0 gives no reminder at 0 and the first one on the first call at or after T. The
// next is counted from that call, not from the planned time, so after a long pause one reminder
// appears rather than one for each interval missed. When the condition ends the due time is
// dropped, and a later start waits a full interval again.
void LocalNotificationService::updateRecordingReminder()
{
    const bool holds = reminderConditionHolds();
    const Clock::TimePoint now = m_clock.monotonicNow();
    bool isDue = false;
    if (!holds) {
        m_schedule.nextReminderAt.reset();
    } else if (!m_schedule.nextReminderAt) {
        m_schedule.nextReminderAt = now + reminderInterval; // none at the moment the condition begins
    } else if (now >= *m_schedule.nextReminderAt) {
        m_schedule.nextReminderAt = now + reminderInterval;
        isDue = true;
    }

    if (!holds) {
        if (m_timer) {
            m_timer->stop();
            // This may be running inside the timer's own timeout, so deletion waits for the event
            // loop.
            m_timer->deleteLater();
            m_timer = nullptr;
        }
        removeCurrentReminder();
        return;
    }
    // One repeating timer serves the whole time the condition holds. It only polls once a second;
    // the due time decides, on the monotonic clock, so changing the system time does not shift a
    // reminder.
    if (!m_timer) {
        m_timer = m_clock.createTimer(this);
        m_timer->setSingleShot(false);
        connect(m_timer, &ClockTimer::timeout, this, &LocalNotificationService::updateRecordingReminder);
        m_timer->start(std::chrono::seconds(1));
    }
    if (isDue) {
        // The old reminder goes first, so that they do not pile up. The new identifier must be
        // stored before posting, since the post is dropped when it is not the current one.
        removeCurrentReminder();
        const QString identifier = reminderPrefix + uuidText(QUuid::createUuid());
        m_reminderID = identifier;
        postNotification(identifier, kReminderTitle, kReminderBody, true);
    }
}

// Independent of the window and of live recordings; only shutdown or an unavailable notification
// server holds this one back.
void LocalNotificationService::notifyMediaRecognitionCompleted(const QUuid &sessionID)
{
    postNotification(mediaCompletedIdentifier(sessionID), kMediaCompletedTitle, kMediaCompletedBody, false);
}

// Runs the work immediately, within this call, unless the first availability check is still
// unanswered; then it waits in order of arrival.
void LocalNotificationService::afterAuthorization(std::function<void()> then)
{
    if (m_isAuthorizing)
        m_waitingForAuthorization.append(std::move(then));
    else
        then();
}

void LocalNotificationService::postNotification(const QString &identifier, const QString &title, const QString &body,
                                                bool isRecordingReminder)
{
    QPointer<LocalNotificationService> self(this);
    afterAuthorization([self, identifier, title, body, isRecordingReminder] {
        if (!self)
            return;
        // Asked for every post, since the server may have come or gone since the first check.
        self->m_center->checkAvailability([self, identifier, title, body, isRecordingReminder](bool available,
                                                                                               const QString &) {
            // The state may have changed while the bus answered.
            if (!self || !available || self->m_shuttingDown)
                return;
            if (isRecordingReminder && !self->isCurrentReminder(identifier))
                return;
            self->m_center->add(identifier, title, body, [self, identifier, isRecordingReminder](const Result<void, QString> &shown) {
                if (!self)
                    return;
                // A failed post is only logged. A reminder's identifier stays stored, and the next
                // attempt comes when the next interval is over.
                if (!shown) {
                    qCWarning(lcNotifications).noquote() << QStringLiteral("Voxlane local notification failed: %1").arg(shown.error());
                    return;
                }
                // A notification whose situation ended while it was being added does not stay.
                if (self->m_shuttingDown || (isRecordingReminder && !self->isCurrentReminder(identifier)))
                    self->m_center->remove(identifier);
            });
        });
    });
}

void LocalNotificationService::removeCurrentReminder()
{
    if (!m_reminderID)
        return;
    m_center->remove(*m_reminderID);
    // Forgetting the identifier also cancels a post still under way, whose later checks no longer
    // find it current.
    m_reminderID.reset();
}

// The identifier is ignored: a click on either kind of notification brings up the main window, and
// nothing happens while no handler is set.
void LocalNotificationService::handleAction(const QString &, const QString &action)
{
    // A click on the notification itself; its other actions (there are none of ours) do nothing.
    if (action == DesktopNotificationCenter::defaultAction && showMainWindow)
        showMainWindow();
}

} // namespace voxlane
