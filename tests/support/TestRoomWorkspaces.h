#pragma once

#include "viewmodel/UsageBalanceWorkspace.h"
#include "viewmodel/WordDictionariesWorkspace.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QSet>
#include <QUrl>
#include <QUuid>

#include <memory>
#include <optional>
#include <utility>

namespace voxlane::test {

// The window a room's test hands the usage balance: the shown session and live runs the test
// sets, and what the balance reports, kept for the test to read.
class TestUsageBalanceWorkspace final : public UsageBalanceWorkspace
{
public:
    quint64 accountGeneration() const override { return generation; }
    bool isAccountOffline() const override { return offline; }
    void adoptServiceConfiguration(const VoxlaneServiceConfiguration &configuration) override
    {
        adopted = configuration;
    }
    bool hasLiveRuns() const override { return !liveSessionIDs.isEmpty(); }
    bool hasLiveRun(const QUuid &sessionID) const override { return liveSessionIDs.contains(sessionID); }
    const std::optional<VoxlaneSession> &shownSession() const override { return shown; }
    void showStatus(const QString &text, ApplicationStatusKind) override { statuses.append(text); }
    void showErrorBanner(const QString &message) override { banners.append(message); }
    bool openInBrowser(const QUrl &url) override
    {
        opened.append(url);
        return true;
    }

    quint64 generation = 0;
    bool offline = false;
    std::optional<VoxlaneServiceConfiguration> adopted;
    QSet<QUuid> liveSessionIDs;
    std::optional<VoxlaneSession> shown;
    QStringList statuses;
    QStringList banners;
    QList<QUrl> opened;
};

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
