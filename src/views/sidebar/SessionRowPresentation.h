#pragma once

#include "model/SessionSummary.h"
#include "views/toolkit/PhosphorIcon.h"

#include <QString>

#include <optional>

namespace voxlane {

class MainViewModel;

// What one session row shows, worked out from the summary and the view model: the icon (or the
// live activity indicator), the activity text, the detail line and whether it is a failure.
// Plain functions; main thread.
struct SessionRowDetail {
    QString text;
    bool isFailure = false; // drawn in red ("翻訳失敗")
};

PhosphorIconDescriptor sessionRowIcon(const SessionSummary &summary);
// The live activity of a session: inputs that stopped while recording goes on, "音声認識中",
// "読み込み中" for a media import; none for a session at rest.
std::optional<QString> sessionActivityText(const MainViewModel &viewModel, const SessionSummary &summary);
// A live session with an activity shows the animated indicator in place of its icon.
bool showsRecognitionActivityIndicator(const MainViewModel &viewModel, const SessionSummary &summary);
SessionRowDetail sessionRowDetail(const MainViewModel &viewModel, const SessionSummary &summary);
// "%04d-%02d-%02d" of a date in the local calendar.
QString formatCalendarDate(const QDateTime &date);

} // namespace voxlane
