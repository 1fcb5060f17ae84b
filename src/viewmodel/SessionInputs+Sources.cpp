// The device and application lists the input strip offers: read on the discovery's thread,
// refreshed after a burst of reported changes, and what a refresh updates of the shown session.

#include "SessionInputs.h"

#include "AudioSourceListingUpdate.h"

#include "audio/AudioSourceService.h"
#include "model/Clock.h"
#include "model/ClockTimer.h"

#include <QMetaObject>

#include <chrono>

namespace voxlane {

void SessionInputs::setSources(const QList<AudioDevice> &inputDevices, const QList<AudioApplication> &applications)
{
    m_inputDevices = inputDevices;
    m_applications = applications;
    emit sourcesChanged();
}

void SessionInputs::refreshSources(ShownSessionUpdate update, std::function<void()> then)
{
    // The session shown when the refresh was asked for: the default device and the status line
    // were meant for it, and a session shown meanwhile brought its own.
    const std::optional<QUuid> shownSessionID = m_workspace.chosenSessionID();
    if (!m_sources) {
        takeListing(nullptr, update, shownSessionID, then);
        return;
    }
    // One look at the graph for the three lists, on the discovery thread (a round trip to the
    // daemon); the lists known so far stay until the answer, which comes back queued. The service
    // goes with this object's members, so an answer posted meanwhile is dropped with it.
    m_sources->readSourcesAsync([this, update, shownSessionID, then = std::move(then)](const AudioSourceListing &listing) {
        QMetaObject::invokeMethod(
            this, [this, update, shownSessionID, then, listing] { takeListing(&listing, update, shownSessionID, then); },
            Qt::QueuedConnection);
    });
}

void SessionInputs::takeListing(const AudioSourceListing *listing, ShownSessionUpdate update,
                                const std::optional<QUuid> &shownSessionID, const std::function<void()> &then)
{
    // Each list is taken as the service gives it; a failure shows its banner and ends the
    // refresh (what waits for it still runs, with the lists known so far).
    if (listing) {
        if (const auto taken = takeAudioSourceListing(*listing, m_inputDevices, m_outputDevices, m_applications,
                                                      [this] { emit sourcesChanged(); });
            !taken) {
            m_workspace.showErrorBannerOnSelectedSession(taken.error().description());
            if (then)
                then();
            return;
        }
    }
    emit sourcesChanged();
    const bool sameSession = m_workspace.chosenSessionID() == shownSessionID;
    if (update == ShownSessionUpdate::hintAndMicrophone && sameSession) {
        bool changed = false;
        for (InputConfiguration &input : m_inputs) {
            if (input.kind == InputKind::device && !input.sourceID) {
                input.sourceID = m_inputDevices.isEmpty() ? std::nullopt : std::optional(m_inputDevices.first().uid);
                changed = changed || input.sourceID.has_value();
            }
        }
        if (changed)
            emit inputsChanged();
    }
    if (update != ShownSessionUpdate::none && sameSession)
        m_workspace.showRecognitionStatusText(m_applications.isEmpty()
                                                  ? QStringLiteral("音声を再生してから入力元を選択してください")
                                                  : QStringLiteral("入力元を選び「文字起こしを開始」を押してください"));
    if (then)
        then();
}

void SessionInputs::scheduleSourceRefresh()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            // One refresh 0.18 s after the last change of a burst.
            if (!m_refreshTimer) {
                m_refreshTimer = m_clock.createTimer(this);
                connect(m_refreshTimer, &ClockTimer::timeout, this, [this] {
                    if (!m_sources) {
                        // Without discovery the lists stay as they are; the refresh is still told.
                        emit sourcesChanged();
                        return;
                    }
                    // Read on the discovery thread; the lists known so far stay until the answer
                    // (dropped with this object when it goes first: the service goes with it).
                    m_sources->readSourcesAsync([this](const AudioSourceListing &listing) {
                        QMetaObject::invokeMethod(
                            this,
                            [this, listing] {
                                if (const auto taken = takeAudioSourceListing(listing, m_inputDevices, m_outputDevices,
                                                                              m_applications,
                                                                              [this] { emit sourcesChanged(); });
                                    !taken) {
                                    m_workspace.showErrorBannerOnSelectedSession(taken.error().description());
                                    return;
                                }
                                emit sourcesChanged();
                            },
                            Qt::QueuedConnection);
                    });
                });
            }
            m_refreshTimer->start(std::chrono::milliseconds(180));
        },
        Qt::QueuedConnection);
}

void SessionInputs::refreshOutputDevices()
{
    if (!m_sources)
        return;
    // Read on the discovery thread; the list known so far stays until the answer. The service
    // goes with this object's members, so a call posted to it meanwhile is dropped with it.
    m_sources->readSourcesAsync([this](const AudioSourceListing &listing) {
        QMetaObject::invokeMethod(
            this,
            [this, outputs = listing.outputDevices] {
                if (!outputs.ok()) {
                    m_workspace.showErrorBannerOnSelectedSession(outputs.error().description());
                    return;
                }
                m_outputDevices = QList<AudioDevice>(outputs.value().begin(), outputs.value().end());
                emit sourcesChanged();
            },
            Qt::QueuedConnection);
    });
}

void SessionInputs::watchSources()
{
    // On the discovery's own thread; the destructor stops the monitoring before this object goes.
    if (m_sources)
        m_sources->startMonitoring([this] { scheduleSourceRefresh(); });
}

} // namespace voxlane
