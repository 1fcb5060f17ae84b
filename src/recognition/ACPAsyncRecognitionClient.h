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
#include <memory>
#include <stop_token>
#include <unordered_map>
#include <variant>

class QIODevice;
class QNetworkAccessManager;
class QNetworkRequest;

namespace voxlane {

class SerialQueue;

// The client of the speech service's asynchronous interface: uploads one audio part with the key
// and the recognition parameters as a multipart request (the body written to a file beside the
// part and uploaded from it, never held in memory) and gets the job's identifier; then asks for the
// job's status every 10 seconds until it is completed or has failed, and turns the completed answer
// into recognitions on the session timeline.
//
// Main thread (the thread of its network manager): call it there; every answer arrives there from
// the event loop, once. Each operation takes an ACPAsyncOperation; cancelling it aborts the request
// in flight or the sleep, or stops the reading of its answer, and ends the operation with the
// cancellation. Several operations may run at once.
//
// The service's answers are read on a thread of the client's own ("acp-decode", from the first
// answer): a finished job's answer can be megabytes of JSON, tens of thousands of results. They are
// read one at a time in the order they came, and each comes back by queued call. When the client
// goes, it waits for the reading under way to stop at its next result (a JSON parse runs to its
// end), and nothing it read is handed back.
class ACPAsyncRecognitionClient : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds requestTimeout{60000};
    static constexpr std::chrono::milliseconds pollInterval{10000};

    using StageHandler = std::function<void(const MediaFileRecognitionStage &)>;

    ACPAsyncRecognitionClient(QUrl endpoint, QNetworkAccessManager &network, const Clock &clock = Clock::system(),
                              QObject *parent = nullptr);
    ~ACPAsyncRecognitionClient() override;

    // Runs on the reading thread before each answer is read (tests hold a reading up with it).
    void setDecodeHook(std::function<void()> hook) { m_decodeHook = std::move(hook); }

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
        // The body in the pieces it came in, taken as each arrived; joined by the reading thread
        // (a day-long file's results are tens of megabytes, whose copy into one block would hold
        // this thread up).
        QList<QByteArray> bodyPieces;
        static QByteArray join(const QList<QByteArray> &pieces);
    };
    // A status answer as read: for a completed job whose recognitions were asked for, they come
    // instead of the answer's segments.
    struct DecodedStatus {
        ACPAsyncStatusResponse response;
        std::optional<Result<QList<ACPRecognition>, ACPAsyncRecognitionError>> recognitions;
    };
    using DecodedStatusHandler = std::function<void(FileRecognitionResult<DecodedStatus>)>;

    void send(const QByteArray &method, const QNetworkRequest &request, QIODevice *body,
              ACPAsyncOperationHandle operation, std::function<void(const HttpAnswer &)> done);
    // Reads an answer on the reading thread; `done` gets what `decode` made, here, unless the
    // operation was cancelled meanwhile (then the cancellation).
    template <class T>
    void decodeAnswer(const ACPAsyncOperationHandle &operation,
                      std::function<FileRecognitionResult<T>(std::stop_token)> decode,
                      std::function<void(FileRecognitionResult<T>)> done);
    void deliverDecoded(quint64 decodeID);
    // One status request; with an offset, a completed job's recognitions are made beside the reading.
    void fetchDecodedStatus(const QString &jobID, const QString &appKey,
                            std::optional<qint64> timelineOffsetMilliseconds, ACPAsyncOperationHandle operation,
                            DecodedStatusHandler done);
    void runPollCycle(std::shared_ptr<Wait> wait);
    void fetchWithKey(std::shared_ptr<Wait> wait, bool forceRefresh, DecodedStatusHandler done);
    void handleStatus(std::shared_ptr<Wait> wait, const DecodedStatus &decoded);

    const QUrl m_endpoint;
    QNetworkAccessManager &m_network;
    const Clock &m_clock;
    std::function<void()> m_decodeHook;
    // Requested when the client goes: readings queued or under way end early.
    std::stop_source m_stopping;
    // Answers read and not yet handed over, by reading; each takes its outcome from its own slot.
    std::unordered_map<quint64, std::function<void()>> m_decoded;
    quint64 m_nextDecodeID = 0;
    std::unique_ptr<SerialQueue> m_decoder; // "acp-decode", made with the first answer
};

} // namespace voxlane
