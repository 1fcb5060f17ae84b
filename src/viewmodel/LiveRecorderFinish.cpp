#include "LiveRecorderFinish.h"

#include "audio/AudioTrackRecorder.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <memory>

namespace voxlane {

void finishRecordersInBackground(LiveRecognitionContext &context, std::function<void()> done)
{
    // The silence filling ends first, so that nothing is appended behind the end of a recording.
    for (const TaskHandle &task : std::as_const(context.silentRecordingTasks))
        task->cancel();
    context.silentRecordingTasks.clear();
    const QList<std::shared_ptr<AudioTrackRecorder>> recorders = context.recorders.values();
    if (recorders.isEmpty()) {
        done();
        return;
    }
    // Every recorder writes what it still holds and finishes its file on its own thread, all at
    // the same time; each answer comes back by queued call, and the last one goes on. The
    // recorders stay in the context (the caller collects their figures afterwards).
    struct Join {
        qsizetype remaining = 0;
        std::function<void()> done;
    };
    auto join = std::make_shared<Join>();
    join->remaining = recorders.size();
    join->done = std::move(done);
    for (const auto &recorder : recorders) {
        recorder->finishAsync([join](const AudioResult<AudioTrackRecordingResult> &) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [join] {
                    if (--join->remaining == 0)
                        if (auto next = std::exchange(join->done, {}))
                            next();
                },
                Qt::QueuedConnection);
        });
    }
}

} // namespace voxlane
