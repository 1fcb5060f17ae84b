#pragma once

#include "viewmodel/WordDictionariesWorkspace.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <utility>

namespace voxlane::test {

// The window a room's test hands the word dictionaries: the live runs the test lists, and what
// the dictionaries report, kept for the test to read.
class TestWordDictionariesWorkspace final : public WordDictionariesWorkspace
{
public:
    QList<std::shared_ptr<LiveRecognitionContext>> runningLiveRuns() const override { return runs; }
    void showStatus(const QString &text, ApplicationStatusKind) override { statuses.append(text); }
    void showErrorBanner(const QString &message) override { banners.append(message); }
    bool openInBrowser(const QUrl &url) override
    {
        opened.append(url);
        return true;
    }

    QList<std::shared_ptr<LiveRecognitionContext>> runs;
    QStringList statuses;
    QStringList banners;
    QList<QUrl> opened;
};

} // namespace voxlane::test
