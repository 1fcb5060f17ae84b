/*
 * Uploads an audio part as a job and polls that job until it ends. Each HTTP exchange goes through
 * send(), which hands over the answer in pieces; decodeAnswer() has them joined and read on a
 * separate thread, and deliverDecoded() brings the outcome back to the client's thread through
 * m_decoded. A wait is a chain of callbacks around one shared Wait: runPollCycle() obtains a key
 * and a status, and handleStatus() either ends the wait or sleeps before the next cycle. Request,
 * reading and sleep each install their own cancel handler on the operation and clear it when they
 * are over.
 */
#include "ACPAsyncRecognitionClient.h"

#include "audio/SerialQueue.h"
#include "backend/BackendRequest.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

namespace voxlane {

namespace {

const QString kTimeOutText = QStringLiteral("ACP非同期APIへの要求がタイムアウトしました。");
// The most of an answer the reply holds before it is taken (see send()).
constexpr qint64 kAnswerPieceBytes = 256 * 1024;

QUrl jobURL(const QUrl &endpoint, const QString &jobID)
{
    QUrl url = endpoint;
    QString path = url.path(QUrl::FullyEncoded);
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    // One path component, whatever the service put into the identifier.
    url.setPath(path + QString::fromLatin1(QUrl::toPercentEncoding(jobID)), QUrl::TolerantMode);
    return url;
}

} // namespace

// The state of one waitForCompletion() call. The pending callbacks share it, so it lives as long
// as one of them can still run.
struct ACPAsyncRecognitionClient::Wait {
    QString jobID;
    qint64 timelineOffsetMilliseconds = 0;
    qint64 durationMilliseconds = 0;
    // The lease belongs to the caller and may go during a sleep; fetchWithKey() then finds null
    // here and ends the wait with the cancellation.
    QPointer<ACPAsyncAPIKeyLease> keyLease;
    StageHandler onStage;
    int partCount = 0;
    ACPAsyncOperationHandle operation;
    std::function<void(FileRecognitionResult<QList<ACPRecognition>>)> done;
    bool isDone = false;

    // The single exit of a wait. isDone is set before the callback runs, so a second finish() from
    // inside it, or from a late answer, does nothing. Moving `done` out also releases what the
    // callback captured, even while other callbacks still hold this Wait.
    void finish(FileRecognitionResult<QList<ACPRecognition>> outcome)
    {
        if (isDone)
            return;
        isDone = true;
        operation->clearCancelHandler();
        auto callback = std::exchange(done, {});
        callback(std::move(outcome));
    }
};

ACPAsyncRecognitionClient::ACPAsyncRecognitionClient(QUrl endpoint, QNetworkAccessManager &network, const Clock &clock,
                                                     QObject *parent)
    : QObject(parent), m_endpoint(std::move(endpoint)), m_network(network), m_clock(clock)
{
}

ACPAsyncRecognitionClient::~ACPAsyncRecognitionClient()
{
    // The reading under way stops at its next result, the ones queued do not start; what they
    // post to this object is dropped with it.
    m_stopping.request_stop();
    // Done while the object is still whole: the reading under way uses `this` to post its result,
    // so its thread must have ended before the members and the QObject go.
    m_decoder.reset();
}

// Splits the work so that `done` never leaves this thread: it waits in m_decoded under a number,
// while the posted job carries only that number, the outcome slot and the decoder. Whatever `done`
// captured is therefore neither called nor destroyed on the reading thread.
template <class T>
void ACPAsyncRecognitionClient::decodeAnswer(const ACPAsyncOperationHandle &operation,
                                             std::function<FileRecognitionResult<T>(std::stop_token)> decode,
                                             std::function<void(FileRecognitionResult<T>)> done)
{
    if (!m_decoder)
        m_decoder = std::make_unique<SerialQueue>("acp-decode");
    // Written on the reading thread, read here once its queued call has come.
    auto outcome = std::make_shared<std::optional<FileRecognitionResult<T>>>();
    // Copies of a stop_source share one stop state, so the copy in the cancel handler stops the
    // reading that the job's copy controls.
    std::stop_source cancelled;
    operation->setCancelHandler([cancelled]() mutable { cancelled.request_stop(); });
    const quint64 decodeID = ++m_nextDecodeID;
    // Stored before the job is posted, so that the delivery finds its entry. The cancellation is
    // checked again here because it can arrive after the reading has succeeded but before the
    // queued call runs; the finished outcome is then dropped. An empty slot means the reading was
    // stopped.
    m_decoded.emplace(decodeID, [operation, outcome, done = std::move(done)] {
        operation->clearCancelHandler();
        if (operation->isCancelled() || !*outcome)
            return done(FileRecognitionFailure::cancelled());
        done(std::move(**outcome));
    });
    // The hook is copied into the job so that the reading thread does not touch m_decodeHook,
    // which setDecodeHook() may change on the other thread.
    m_decoder->post([this, decodeID, outcome, cancelled, stopping = m_stopping.get_token(), hook = m_decodeHook,
                     decode = std::move(decode)]() mutable {
        if (stopping.stop_requested())
            return; // the client is going: nobody takes it
        // Either stop ends the reading: the operation's cancellation or the client's end.
        const std::stop_callback linked(stopping, [&cancelled] { cancelled.request_stop(); });
        if (hook)
            hook();
        if (!cancelled.stop_requested())
            *outcome = decode(cancelled.get_token());
        // The answer's bytes, and what was read of an answer nobody takes, are let go here.
        decode = nullptr;
        // A stop during the reading can leave a result that looks like a success but is
        // incomplete, so it must not reach `done`.
        if (cancelled.stop_requested())
            outcome->reset();
        QMetaObject::invokeMethod(this, [this, decodeID] { deliverDecoded(decodeID); }, Qt::QueuedConnection);
    });
}

void ACPAsyncRecognitionClient::deliverDecoded(quint64 decodeID)
{
    const auto found = m_decoded.find(decodeID);
    if (found == m_decoded.end())
        return;
    // Taken out and erased before the call: `done` may start another reading, which inserts into
    // the map and can invalidate the iterator. Nothing of this object is used after deliver().
    const std::function<void()> deliver = std::move(found->second);
    m_decoded.erase(found);
    deliver();
}

QByteArray ACPAsyncRecognitionClient::HttpAnswer::join(const QList<QByteArray> &pieces)
{
    // A single piece is returned as it is, sharing its data instead of copying it. Otherwise the
    // sizes are summed first, so pieces of 256, 256 and 100 KiB cost one allocation of 612 KiB
    // instead of repeated growth. No pieces give an empty array.
    if (pieces.size() == 1)
        return pieces.first();
    qsizetype size = 0;
    for (const QByteArray &piece : pieces)
        size += piece.size();
    QByteArray joined;
    joined.reserve(size);
    for (const QByteArray &piece : pieces)
        joined.append(piece);
    return joined;
}

// Performs one exchange and calls `done` from the reply's finished signal, with either a transport
// failure or a status and the body. A timeout and a cancellation both abort the reply and so end
// in that same signal, where they are told apart.
void ACPAsyncRecognitionClient::send(const QByteArray &method, const QNetworkRequest &request, QIODevice *body,
                                     ACPAsyncOperationHandle operation, std::function<void(const HttpAnswer &)> done)
{
    QNetworkReply *reply = body ? m_network.sendCustomRequest(request, method, body)
                                : m_network.sendCustomRequest(request, method);
    // The reply reads the body while it uploads, so the body has to live as long as the reply;
    // from here on the reply owns it.
    if (body)
        body->setParent(reply);
    auto timedOut = std::make_shared<bool>(false);
    abortOnTransferTimeout(reply, requestTimeout, m_clock, [timedOut] { *timedOut = true; });
    // The operation can outlive the reply, so its cancel handler holds a guarded pointer, which
    // turns null when the reply is deleted.
    QPointer<QNetworkReply> guardedReply(reply);
    operation->setCancelHandler([guardedReply] {
        if (guardedReply)
            guardedReply->abort();
    });
    // A day-long job's answer is tens of megabytes, and the speech service may send it faster than
    // this thread takes it: without a bound the reply holds all of it, and the one readAll() that
    // empties it copies all of it in one turn of the window's thread. Bounded, the download waits
    // for each piece to be taken.
    reply->setReadBufferSize(kAnswerPieceBytes);
    auto pieces = std::make_shared<QList<QByteArray>>();
    // Emptying the buffer is what lets a download that has filled it go on. The pieces stay in
    // order of arrival, which join() relies on.
    connect(reply, &QIODevice::readyRead, this, [reply, pieces] { pieces->append(reply->readAll()); });
    connect(reply, &QNetworkReply::finished, this, [reply, operation, timedOut, pieces, done = std::move(done)] {
        reply->deleteLater();
        operation->clearCancelHandler();
        HttpAnswer answer;
        // The order of these checks matters. An aborted reply may already have its status: if the
        // timeout strikes after the headers of a 200 have come, looking at the status first would
        // pass a truncated body on as a complete answer.
        if (operation->isCancelled()) {
            answer.transportFailure = FileRecognitionFailure::cancelled();
            return done(answer);
        }
        if (*timedOut) {
            answer.transportFailure = FileRecognitionFailure::other(kTimeOutText);
            return done(answer);
        }
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid()) {
            // An HTTP answer (a 401 or 500 included, which Qt reports as errors too).
            answer.statusCode = status.toInt();
            answer.bodyPieces = std::move(*pieces);
            // Bytes that arrived without a readyRead of their own are still in the reply; they are
            // the end of the body and so go last.
            if (reply->bytesAvailable() > 0)
                answer.bodyPieces.append(reply->readAll());
            return done(answer);
        }
        if (reply->error() != QNetworkReply::NoError) {
            answer.transportFailure = FileRecognitionFailure::other(reply->errorString());
            return done(answer);
        }
        // statusCode stays 0, which validateACPAsyncResponse() turns into the failure for an
        // answer that was not HTTP.
        done(answer); // finished without status: not an HTTP answer
    });
}

// Writes the body file, opens it and sends it, then has the answer read for the job identifier.
// For the part "/tmp/x/p.wav" with contentID "c1" the body file is "/tmp/x/c1.multipart", so parts
// in one directory need distinct identifiers while their uploads overlap.
void ACPAsyncRecognitionClient::submit(const PreparedRecognitionAudio &audio, const QString &appKey,
                                       const QString &profileWords, RecognitionLanguage language,
                                       ACPAsyncOperationHandle operation,
                                       std::function<void(FileRecognitionResult<QString>)> done)
{
    const QString boundary = makeACPAsyncBoundary();
    const QString bodyPath = QFileInfo(audio.url).absolutePath() + QLatin1Char('/') + audio.contentID
                             + QStringLiteral(".multipart");
    // For the outcomes known before a request exists. `done` is queued so that it does not run
    // inside submit(), before the caller has got control back.
    const auto deliverLater = [this, bodyPath, done](FileRecognitionResult<QString> outcome) {
        QFile::remove(bodyPath);
        QMetaObject::invokeMethod(this, [done, outcome] { done(outcome); }, Qt::QueuedConnection);
    };
    if (operation->isCancelled())
        return deliverLater(FileRecognitionFailure::cancelled());
    if (auto written = writeACPAsyncMultipartBody(bodyPath, boundary, appKey,
                                                  acpAsyncRecognitionParameters(language, profileWords, audio.contentID),
                                                  audio);
        !written)
        return deliverLater(written.error());
    // No parent yet: until send() gives it to the reply, each early return has to delete it by
    // hand.
    auto *body = new QFile(bodyPath);
    if (!body->open(QIODevice::ReadOnly)) {
        const FileRecognitionFailure failure =
            FileRecognitionFailure::other(bodyPath + QStringLiteral(": ") + body->errorString());
        delete body;
        return deliverLater(failure);
    }

    QNetworkRequest request(m_endpoint);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork);
    // The body carries the key: it goes to this address or nowhere.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setRawHeader("Content-Type", "multipart/form-data; boundary=" + boundary.toUtf8());
    request.setRawHeader("Accept", "application/json");
    request.setHeader(QNetworkRequest::ContentLengthHeader, body->size());
    // Answers come from the reply's signal while this object is there.
    send("POST", request, body, operation, [this, bodyPath, operation, done](const HttpAnswer &answer) {
        QFile::remove(bodyPath);
        if (answer.transportFailure)
            return done(*answer.transportFailure);
        // The type is written out because decodeAnswer() deduces T from it, which a bare lambda
        // would not allow. The lambda runs on the reading thread, so it captures values only and
        // leaves the client alone. The HTTP status is judged first, so that an error answer is
        // reported as such and not as an unreadable submission.
        std::function<FileRecognitionResult<QString>(std::stop_token)> decode =
            [statusCode = answer.statusCode, pieces = answer.bodyPieces](std::stop_token) -> FileRecognitionResult<QString> {
            const QByteArray bytes = HttpAnswer::join(pieces);
            if (auto checked = validateACPAsyncResponse(statusCode, bytes); !checked)
                return FileRecognitionFailure(checked.error());
            const auto submission = decodeACPAsyncSubmission(bytes);
            if (!submission.ok())
                return submission.error();
            const auto jobID = acpAsyncJobID(submission.value());
            if (!jobID.ok())
                return FileRecognitionFailure(jobID.error());
            return jobID.value();
        };
        decodeAnswer(operation, std::move(decode), done);
    });
}

void ACPAsyncRecognitionClient::fetchStatus(const QString &jobID, const QString &appKey,
                                            ACPAsyncOperationHandle operation,
                                            std::function<void(FileRecognitionResult<ACPAsyncStatusResponse>)> done)
{
    // Without an offset no recognitions are made, and a completed answer keeps its segments for
    // the caller.
    fetchDecodedStatus(jobID, appKey, std::nullopt, std::move(operation),
                       [done](FileRecognitionResult<DecodedStatus> decoded) {
                           if (!decoded.ok())
                               return done(std::move(decoded).error());
                           done(std::move(decoded).value().response);
                       });
}

void ACPAsyncRecognitionClient::fetchDecodedStatus(const QString &jobID, const QString &appKey,
                                                   std::optional<qint64> timelineOffsetMilliseconds,
                                                   ACPAsyncOperationHandle operation, DecodedStatusHandler done)
{
    QNetworkRequest request(jobURL(m_endpoint, jobID));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork);
    // The key travels in the Authorization header, so redirects are followed only within the same
    // scheme, host and port.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setRawHeader("Authorization", "Bearer " + appKey.toUtf8());
    request.setRawHeader("Accept", "application/json");
    send("GET", request, nullptr, operation, [this, operation, timelineOffsetMilliseconds, done](const HttpAnswer &answer) {
        if (answer.transportFailure)
            return done(*answer.transportFailure);
        std::function<FileRecognitionResult<DecodedStatus>(std::stop_token)> decode =
            [statusCode = answer.statusCode, pieces = answer.bodyPieces,
             timelineOffsetMilliseconds](std::stop_token stop) -> FileRecognitionResult<DecodedStatus> {
            const QByteArray bytes = HttpAnswer::join(pieces);
            if (auto checked = validateACPAsyncResponse(statusCode, bytes); !checked)
                return FileRecognitionFailure(checked.error());
            auto response = decodeACPAsyncStatusResponse(bytes, stop);
            if (!response.ok())
                return std::move(response).error();
            DecodedStatus decoded{std::move(response).value(), std::nullopt};
            // A conversion that fails does not fail the reading: its error is kept inside
            // `recognitions`, and handleStatus() reports it. For any other status `recognitions`
            // stays empty.
            if (timelineOffsetMilliseconds
                && acpAsyncJobStatusFromRawValue(decoded.response.status) == ACPAsyncJobStatus::completed) {
                decoded.recognitions =
                    convertACPAsyncCompletedResponse(decoded.response, *timelineOffsetMilliseconds, stop);
                // Only the recognitions go on; the segments they were made of are let go here.
                decoded.response.results.reset();
                decoded.response.segments.reset();
            }
            // The conversion answers with a partial list when it is stopped, so the stop is
            // checked once more before the result counts.
            if (stop.stop_requested())
                return FileRecognitionFailure::cancelled();
            return decoded;
        };
        decodeAnswer(operation, std::move(decode), done);
    });
}

void ACPAsyncRecognitionClient::waitForCompletion(
    const QString &jobID, qint64 timelineOffsetMilliseconds, qint64 durationMilliseconds, ACPAsyncAPIKeyLease &keyLease,
    StageHandler onStage, int partCount, ACPAsyncOperationHandle operation,
    std::function<void(FileRecognitionResult<QList<ACPRecognition>>)> done)
{
    auto wait = std::make_shared<Wait>();
    wait->jobID = jobID;
    wait->timelineOffsetMilliseconds = timelineOffsetMilliseconds;
    wait->durationMilliseconds = durationMilliseconds;
    wait->keyLease = &keyLease;
    wait->onStage = std::move(onStage);
    wait->partCount = partCount;
    wait->operation = std::move(operation);
    wait->done = std::move(done);
    // The first status request goes out at once (from the event loop).
    QMetaObject::invokeMethod(this, [this, wait] { runPollCycle(wait); }, Qt::QueuedConnection);
}

// Gets a key from the lease and asks for the status with it; forceRefresh demands a new key. The
// lease may answer after the client has gone or the wait has ended, and then nothing more is
// reported.
void ACPAsyncRecognitionClient::fetchWithKey(std::shared_ptr<Wait> wait, bool forceRefresh, DecodedStatusHandler done)
{
    if (!wait->keyLease)
        return done(FileRecognitionFailure::cancelled());
    QPointer<ACPAsyncRecognitionClient> self(this);
    wait->keyLease->key(forceRefresh, [self, wait, done](ACPAsyncAPIKeyLease::Answer key) {
        if (!self || wait->isDone)
            return;
        // This class has no cancel handler installed while the key is being fetched, so a
        // cancellation in that time is noticed only by this check.
        if (wait->operation->isCancelled())
            return done(FileRecognitionFailure::cancelled());
        if (!key.ok())
            return done(key.error());
        self->fetchDecodedStatus(wait->jobID, key.value(), wait->timelineOffsetMilliseconds, wait->operation, done);
    });
}

// One status request, repeated at most once. After a 401 the second attempt uses a renewed key,
// and a second 401 ends the wait; the next cycle begins again with the key the lease holds. Any
// other failure, such as a timeout or an HTTP 500, ends the wait at once without a retry.
void ACPAsyncRecognitionClient::runPollCycle(std::shared_ptr<Wait> wait)
{
    if (wait->isDone)
        return;
    if (wait->operation->isCancelled())
        return wait->finish(FileRecognitionFailure::cancelled());
    QPointer<ACPAsyncRecognitionClient> self(this);
    // One renewal of the key per cycle, after a 401.
    fetchWithKey(wait, false, [self, wait](FileRecognitionResult<DecodedStatus> first) {
        if (!self || wait->isDone)
            return;
        if (first.ok())
            return self->handleStatus(wait, first.value());
        if (!first.error().isAuthorization())
            return wait->finish(first.error());
        if (wait->operation->isCancelled())
            return wait->finish(FileRecognitionFailure::cancelled());
        self->fetchWithKey(wait, true, [self, wait](FileRecognitionResult<DecodedStatus> second) {
            if (!self || wait->isDone)
                return;
            if (!second.ok())
                return wait->finish(second.error());
            self->handleStatus(wait, second.value());
        });
    });
}

void ACPAsyncRecognitionClient::handleStatus(std::shared_ptr<Wait> wait, const DecodedStatus &decoded)
{
    const ACPAsyncStatusResponse &response = decoded.response;
    const std::optional<ACPAsyncJobStatus> status = acpAsyncJobStatusFromRawValue(response.status);
    // An unknown state ends the wait, since nothing would tell whether the job could still finish.
    if (!status)
        return wait->finish(FileRecognitionFailure(
            ACPAsyncRecognitionError::invalidResponse(QStringLiteral("未知の状態: ") + response.status)));
    if (wait->onStage)
        wait->onStage(MediaFileRecognitionStage::waiting(*status, 0, wait->partCount));
    // onStage is the caller's code and may have cancelled the operation, so both conditions are
    // checked again before a sleep is started or a result delivered.
    if (wait->isDone)
        return;
    if (wait->operation->isCancelled())
        return wait->finish(FileRecognitionFailure::cancelled());
    switch (*status) {
    case ACPAsyncJobStatus::queued:
    case ACPAsyncJobStatus::started:
    case ACPAsyncJobStatus::processing: {
        QPointer<ACPAsyncRecognitionClient> self(this);
        // The context object of the timer, so deleting it cancels the wake. As a child of the
        // client it also goes when the client does.
        auto *sleep = new QObject(this);
        wait->operation->setCancelHandler([wait, sleep] {
            delete sleep; // drops the pending wake
            wait->finish(FileRecognitionFailure::cancelled());
        });
        // The interval runs from the handling of an answer, not from the request: if an answer
        // takes 2 seconds, requests go out about 12 seconds apart. The cancel handler is cleared
        // on waking because it would otherwise delete `sleep` a second time; deleteLater() is used
        // because the object's own callback is still running.
        m_clock.singleShot(pollInterval, sleep, [self, wait, sleep] {
            sleep->deleteLater();
            wait->operation->clearCancelHandler();
            if (self)
                self->runPollCycle(wait);
        });
        return;
    }
    // fetchWithKey() passes an offset with each request, so a completed answer brings its
    // recognitions or the error of their conversion.
    case ACPAsyncJobStatus::completed: {
        // Made on the reading thread with the answer.
        if (!decoded.recognitions)
            return wait->finish(FileRecognitionFailure::cancelled());
        if (!decoded.recognitions->ok())
            return wait->finish(FileRecognitionFailure(decoded.recognitions->error()));
        return wait->finish(decoded.recognitions->value());
    }
    // A low-confidence error counts as a success with one empty recognition, so that a part
    // without usable speech does not fail the wait. The fallback text applies only when the
    // service sent no error message at all; an empty one is kept.
    case ACPAsyncJobStatus::error: {
        const QString text = response.errorMessage.value_or(QStringLiteral("原因不明のエラー"));
        if (isACPAsyncLowConfidenceText(text))
            return wait->finish(QList<ACPRecognition>{
                acpAsyncLowConfidenceRecognition(wait->timelineOffsetMilliseconds, wait->durationMilliseconds, text)});
        return wait->finish(FileRecognitionFailure(ACPAsyncRecognitionError::jobFailed(text)));
    }
    }
}

} // namespace voxlane
