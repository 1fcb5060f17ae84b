#pragma once

#include "LiveRecognitionContext.h"
#include "ViewModelTypes.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <memory>

namespace voxlane {

// What the word dictionaries need of the window: the live recognitions that take a new vocabulary,
// the status line and banners that report on the words, and the browser. MainViewModelWorkspace
// implements it over the view model's state. Main thread only.
class WordDictionariesWorkspace
{
public:
    // The live recognitions registered now whose stop has not begun; asked again each time.
    virtual QList<std::shared_ptr<LiveRecognitionContext>> runningLiveRuns() const = 0;
    virtual void showStatus(const QString &text, ApplicationStatusKind kind) = 0;
    // An error banner on the selected session.
    virtual void showErrorBanner(const QString &message) = 0;
    // Opens a page in the browser; false when it could not be handed over.
    virtual bool openInBrowser(const QUrl &url) = 0;

protected:
    ~WordDictionariesWorkspace() = default;
};

} // namespace voxlane
