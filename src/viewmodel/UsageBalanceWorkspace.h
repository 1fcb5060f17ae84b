#pragma once

#include "ViewModelTypes.h"

#include "backend/ServiceConfiguration.h"
#include "model/VoxlaneSession.h"

#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

namespace voxlane {

// What the usage balance needs of the window beyond the account's token: which sign-in a balance
// belongs to, the service configuration that comes with it, the live runs its live remaining time
// follows, the status line and banners, and the browser for the checkout page.
// MainViewModelWorkspace implements it over the view model's state. Main thread only.
class UsageBalanceWorkspace
{
public:
    // ---- the account ---------------------------------------------------------------------------
    // Grows with every end of the signed-in state (sign-out, forced re-login, deletion): a
    // balance asked for under an older generation is dropped.
    virtual quint64 accountGeneration() const = 0;
    // Signed in from the keychain without the backend.
    virtual bool isAccountOffline() const = 0;
    // A valid service configuration that came with a balance.
    virtual void adoptServiceConfiguration(const VoxlaneServiceConfiguration &configuration) = 0;

    // ---- the live runs -------------------------------------------------------------------------
    virtual bool hasLiveRuns() const = 0;
    virtual bool hasLiveRun(const QUuid &sessionID) const = 0;
    virtual const std::optional<VoxlaneSession> &shownSession() const = 0;

    // ---- reports and the browser ---------------------------------------------------------------
    virtual void showStatus(const QString &text, ApplicationStatusKind kind) = 0;
    // An error banner on the selected session.
    virtual void showErrorBanner(const QString &message) = 0;
    // Opens a page in the browser; false when it could not be handed over.
    virtual bool openInBrowser(const QUrl &url) = 0;

protected:
    ~UsageBalanceWorkspace() = default;
};

} // namespace voxlane
