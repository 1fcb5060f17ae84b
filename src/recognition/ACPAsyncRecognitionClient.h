#pragma once

#include "recognition/ACPAsyncAPIKeyLease.h"
#include "recognition/ACPAsyncOperation.h"
#include "recognition/ACPAsyncProtocol.h"
#include "recognition/ACPRecognition.h"
#include "recognition/FileRecognitionValues.h"

#include "model/Clock.h"

#include <QByteArray>
#include <QObject>
#include <QUrl>

#include <chrono>
#include <functional>
#include <variant>

class QIODevice;
class QNetworkAccessManager;
class QNetworkRequest;

namespace voxlane {

// The client of the speech service's asynchronous interface: uploads one audio part with the key
// and the recognition parameters as a multipart request (the body written to a file beside the
// part and uploaded from it, never held in memory) and gets the job's identifier; then asks for the
// job's status every 10 seconds until it is completed or has failed, and turns the completed answer
// into recognitions on the session timeline.
//
// Main thread (the thread of its network manager): call it there; every answer arrives there from
// the event loop, once. Each operation takes an ACPAsyncOperation; cancelling it aborts the request
// in flight or the sleep and ends the operation with the cancellation. Several operations may run
// at once.
class ACPAsyncRecognitionClient : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds requestTimeout{60000};
    static constexpr std::chrono::milliseconds pollInterval{10000};

    using StageHandler = std::function<void(const MediaFileRecognitionStage &)>;

    ACPAsyncRecognitionClient(QUrl endpoint, QNetworkAccessManager &network, const Clock &clock = Clock::system(),
                              QObject *parent = nullptr);

    QUrl endpoint() const { return m_endpoint; }

    // Uploads one part; answers the job identifier. The body file ("<contentID>.multipart" beside
    // the part) is deleted afterwards in every outcome.
    void submit(const PreparedRecognitionAudio &audio, const QString &appKey, const QString &profileWords,
                RecognitionLanguage language, ACPAsyncOperationHandle operation,
                std::function<void(FileRecognitionResult<QString>)> done);

    // Polls the job until it ends, with keys from the lease (renewed once per poll cycle after a
    // 401); reports every status through onStage as waiting with completed 0 and the part count.
    void waitForCompletion(const QString &jobID, qint64 timelineOffsetMilliseconds, qint64 durationMilliseconds,
                           ACPAsyncAPIKeyLease &keyLease, StageHandler onStage, int partCount,
                           ACPAsyncOperationHandle operation,
                           std::function<void(FileRecognitionResult<QList<ACPRecognition>>)> done);

    // One status request.
    void fetchStatus(const QString &jobID, const QString &appKey, ACPAsyncOperationHandle operation,
                     std::function<void(FileRecognitionResult<ACPAsyncStatusResponse>)> done);

private:
    struct Wait;
    struct HttpAnswer {
        std::optional<FileRecognitionFailure> transportFailure;
        int statusCode = 0;
        QByteArray body;
    };
    void send(const QByteArray &method, const QNetworkRequest &request, QIODevice *body,
              ACPAsyncOperationHandle operation, std::function<void(const HttpAnswer &)> done);
    void runPollCycle(std::shared_ptr<Wait> wait);
    void fetchWithKey(std::shared_ptr<Wait> wait, bool forceRefresh,
                      std::function<void(FileRecognitionResult<ACPAsyncStatusResponse>)> done);
    void handleStatus(std::shared_ptr<Wait> wait, const ACPAsyncStatusResponse &response);

    const QUrl m_endpoint;
    QNetworkAccessManager &m_network;
    const Clock &m_clock;
};

} // namespace voxlane
