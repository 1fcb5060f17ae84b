/*
 * Sends translation requests to the backend and hands each result to a handler. Every request runs
 * in an operation object owned by the network access manager; the returned TranslationCall only
 * refers to it, so dropping the handle does not stop the request. Real-time, estimate and language
 * requests take one round trip through JsonRequestOperation and are then decoded, while a formal
 * translation may go on polling a job until it ends or its time is up. An operation ends once, by
 * finish or by cancel, and m_finished guards both. The key functions at the end derive repeatable
 * identifiers from the content of a request.
 */
#include "TranslationService.h"

#include "BackendBaseURL.h"
#include "BackendJson.h"
#include "model/ClockTimer.h"
#include "model/StoredJson.h"

#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <optional>

namespace voxlane {

namespace {

// One request in flight, possibly followed by others (job polling). A child of the network access
// manager; deleted once it has finished or was cancelled, which also aborts its transfer.
class TranslationOperation : public QObject
{
public:
    TranslationOperation(QNetworkAccessManager &network, const Clock &clock)
        : QObject(&network), m_network(network), m_clock(clock) {}

    bool isFinished() const { return m_finished; }

    // Ends the operation without calling its handler. Deletion is deferred, so cancelling from
    // inside a callback of this same operation does not destroy an object whose code is still
    // running.
    void cancel()
    {
        if (m_finished)
            return;
        m_finished = true;
        stopWaiting();
        deleteLater();
    }

protected:
    // Lets a subclass stop whatever would start its next step. It runs after m_finished is set and
    // before the deferred deletion.
    virtual void stopWaiting() {}

    const Clock &clock() const { return m_clock; }

    // Sends one request; done runs once with the answer, unless the operation ends first.
    void perform(const BackendRequest &request, std::function<void(const BackendResponse &)> done)
    {
        sendBackendRequest(m_network, request, this, [this, done = std::move(done)](const BackendResponse &response) {
            // An answer can still arrive between cancel() and the deferred deletion; it is dropped
            // here.
            if (!m_finished)
                done(response);
        }, m_clock);
    }

    // Ends the operation and reports the result. Callers name T explicitly, because they often
    // pass a bare error or value that converts to TranslationResult<T>, and T cannot be deduced
    // from those.
    template <typename T>
    void finish(std::function<void(TranslationResult<T>)> &handler, TranslationResult<T> result)
    {
        if (m_finished)
            return;
        m_finished = true;
        deleteLater();
        // The handler is moved to a local and called last. It may run any code, such as cancelling
        // this call or starting another, and by then the operation is already marked finished and
        // no longer needs its members.
        const auto call = std::move(handler);
        call(std::move(result));
    }

private:
    QNetworkAccessManager &m_network;
    const Clock &m_clock;
    bool m_finished = false;
};

// A single request whose success answer is one JSON object.
class JsonRequestOperation final : public TranslationOperation
{
public:
    using Handler = std::function<void(TranslationResult<QJsonObject>)>;

    JsonRequestOperation(QNetworkAccessManager &network, const Clock &clock, Handler handler)
        : TranslationOperation(network, clock), m_handler(std::move(handler)) {}

    void start(const BackendRequest &request)
    {
        // The checks go from the outside in: no answer at all, an answer that is not HTTP, an
        // error status, then a body that is not a JSON object. An error body is thus read by
        // serverError and not mistaken for a result.
        perform(request, [this](const BackendResponse &response) {
            if (!response)
                return finish<QJsonObject>(m_handler, TranslationService::transportError(response.error()));
            if (!response->isHttp())
                return finish<QJsonObject>(m_handler, TranslationServiceError::invalidResponse());
            if (!response->isSuccessStatus())
                return finish<QJsonObject>(m_handler,
                                           TranslationService::serverError(response->statusCode, response->body));
            const auto object = parseBackendJsonObject(response->body);
            if (!object)
                return finish<QJsonObject>(m_handler, TranslationServiceError::invalidResponse());
            finish<QJsonObject>(m_handler, *object);
        });
    }

private:
    Handler m_handler;
};

// A formal translation: the POST, then the job polls.
class FormalTranslationOperation final : public TranslationOperation
{
public:
    using Handler = TranslationService::Handler<FormalTranslationResponse>;
    using PollRequestMaker = std::function<BackendRequest(const QString &jobID)>;

    FormalTranslationOperation(QNetworkAccessManager &network, const Clock &clock, Handler handler)
        : TranslationOperation(network, clock), m_handler(std::move(handler)), m_pollTimer(clock.createTimer(this))
    {
        // The timer sends the request stored in m_pollRequest, so handle() must set that before it
        // starts the timer.
        QObject::connect(m_pollTimer, &ClockTimer::timeout, this, [this] { step(m_pollRequest); });
    }

    void start(const BackendRequest &post, PollRequestMaker makePollRequest)
    {
        m_makePollRequest = std::move(makePollRequest);
        // One deadline covers the POST and all polls together; it is not extended when a poll is
        // answered. Monotonic time keeps it unaffected by changes to the system clock.
        m_deadline = clock().monotonicNow() + TranslationService::formalTranslationPollLimit;
        m_pollDelay = TranslationService::formalTranslationPollStep;
        step(post);
    }

protected:
    void stopWaiting() override { m_pollTimer->stop(); }

private:
    void step(const BackendRequest &request)
    {
        // The time limit is checked before each send, and reaching the deadline exactly counts as
        // timed out. A request already under way is not cut short here: its answer is still used
        // if it is final, while another "processing" answer leads to the time-out at the next
        // step.
        if (!(clock().monotonicNow() < m_deadline))
            return finish<FormalTranslationResponse>(m_handler, TranslationServiceError::processingTimedOut());
        perform(request, [this](const BackendResponse &response) { handle(response); });
    }

    void handle(const BackendResponse &response)
    {
        if (!response)
            return finish<FormalTranslationResponse>(m_handler, TranslationService::transportError(response.error()));
        if (!response->isHttp())
            return finish<FormalTranslationResponse>(m_handler, TranslationServiceError::invalidResponse());
        // Only 200 carries the translation and only 202 means that the job is still running. Any
        // other status, 201 or 204 included, ends in serverError.
        if (response->statusCode == 200) {
            const auto answer = decodeJsonRecord<FormalTranslationResponse>(response->body);
            if (!answer)
                return finish<FormalTranslationResponse>(m_handler, TranslationServiceError::invalidResponse());
            return finish<FormalTranslationResponse>(m_handler, *answer);
        }
        if (response->statusCode != 202)
            return finish<FormalTranslationResponse>(
                m_handler, TranslationService::serverError(response->statusCode, response->body));
        const auto job = decodeJsonRecord<FormalTranslationJobResponse>(response->body);
        // Without these checks an unexpected status would be polled until the deadline, and an
        // empty identifier would give a poll address that names no job.
        if (!job || job->status != u"processing" || job->jobID.isEmpty())
            return finish<FormalTranslationResponse>(m_handler, TranslationServiceError::invalidResponse());

        // The poll request is built anew from each 202 answer, so the identifier sent last is the
        // one polled next.
        m_pollRequest = m_makePollRequest(job->jobID);
        m_pollTimer->start(m_pollDelay);
        // The delay grows by one step per poll up to the maximum: one step before the first poll,
        // two before the second, and so on. Short jobs are noticed quickly and long ones cause
        // fewer requests.
        m_pollDelay = std::min(m_pollDelay + TranslationService::formalTranslationPollStep,
                               std::chrono::seconds(TranslationService::formalTranslationMaximumPollDelay));
    }

    Handler m_handler;
    PollRequestMaker m_makePollRequest;
    BackendRequest m_pollRequest;
    Clock::TimePoint m_deadline;
    std::chrono::seconds m_pollDelay{1};
    ClockTimer *m_pollTimer;
};

// Turns the JSON object of a success answer into the expected record.
template <typename T, typename Decode>
std::function<void(TranslationResult<QJsonObject>)> decoding(TranslationService::Handler<T> handler, Decode decode)
{
    // A failed result is passed on without calling decode. An object that parsed as JSON but does
    // not fit the record is reported as an invalid response.
    return [handler = std::move(handler), decode](TranslationResult<QJsonObject> result) {
        if (!result.ok())
            return handler(result.template failure<T>());
        std::optional<T> record = decode(result.value());
        if (!record)
            return handler(TranslationServiceError::invalidResponse());
        handler(std::move(*record));
    };
}

// Writes a piece as its length in UTF-8 bytes, a colon and the bytes. The length keeps the borders
// between pieces: "ab", "c" gives "2:ab1:c" and "a", "bc" gives "1:a2:bc", where plain joining
// would give "abc" for both.
void appendKeyPiece(QByteArray &material, const QString &piece)
{
    const QByteArray utf8 = piece.toUtf8();
    material += QByteArray::number(utf8.size());
    material += ':';
    material += utf8;
}

// Key material uses lower-case UUID text, unlike the upper-case text in the JSON bodies. Using
// formatStoredUuid here would change every key.
QString lowerUuidText(const QUuid &uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toLower();
}

} // namespace

void TranslationCall::cancel()
{
    // Casting a null pointer gives null, so a handle without an operation is simply ignored. The
    // operation classes have no Q_OBJECT macro, which is why this is dynamic_cast and not
    // qobject_cast.
    if (auto *operation = dynamic_cast<TranslationOperation *>(m_operation.data()))
        operation->cancel();
}

bool TranslationCall::isRunning() const
{
    const auto *operation = dynamic_cast<const TranslationOperation *>(m_operation.data());
    return operation && !operation->isFinished();
}

TranslationService::TranslationService(QUrl baseURL, QNetworkAccessManager &network, AccessTokenProvider accessToken,
                                       const Clock &clock)
    : m_baseURL(std::move(baseURL)), m_network(network), m_accessToken(std::move(accessToken)), m_clock(clock)
{
}

BackendRequest TranslationService::makeJSONPostRequest(const QString &path, const QString &token,
                                                       const QByteArray &body) const
{
    return makeBearerJsonRequest(m_baseURL, path, "POST", token, body);
}

BackendRequest TranslationService::makeJobPollRequest(const QString &jobID, const QString &token) const
{
    BackendRequest request = makeBearerJsonRequest(m_baseURL, QStringLiteral("translation/formal/jobs"), "GET", token);
    // The identifier comes from an answer: it is encoded as one segment, "/" included, so that it
    // can only ever name a job.
    QUrl url = request.url();
    // With "a/b" the path ends in "a%2Fb". The existing path is taken fully encoded and the result
    // is set in tolerant mode, so that escapes are kept; decoded mode would turn the "%" into
    // "%25".
    url.setPath(url.path(QUrl::FullyEncoded) + QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(jobID)),
                QUrl::TolerantMode);
    request.request.setUrl(url);
    return request;
}

// The operation deletes itself when it ends, so nobody has to free it, and the caller may ignore
// the returned handle.
TranslationCall TranslationService::send(const BackendRequest &request,
                                         std::function<void(TranslationResult<QJsonObject>)> handler)
{
    auto *operation = new JsonRequestOperation(m_network, m_clock, std::move(handler));
    operation->start(request);
    return TranslationCall(operation);
}

TranslationCall TranslationService::translateRealtime(const RealtimeRequest &request,
                                                      Handler<RealtimeTranslationResponse> handler)
{
    return send(makeJSONPostRequest(QStringLiteral("translation/realtime"), m_accessToken(),
                                    encodeRequestBody(toJson(request))),
                decoding<RealtimeTranslationResponse>(std::move(handler), &RealtimeTranslationResponse::fromJson));
}

TranslationCall TranslationService::estimateFormalTranslation(const FormalEstimateRequest &request,
                                                              Handler<FormalTranslationEstimate> handler)
{
    return send(makeJSONPostRequest(QStringLiteral("translation/formal/estimate"), m_accessToken(),
                                    encodeRequestBody(toJson(request))),
                decoding<FormalTranslationEstimate>(std::move(handler), &FormalTranslationEstimate::fromJson));
}

TranslationCall TranslationService::requestFormalTranslation(const FormalRequest &request,
                                                             Handler<FormalTranslationResponse> handler)
{
    // The token is read once and reused for every poll of this job, so a token renewed meanwhile
    // is not picked up. The poll lambda also keeps a pointer to this service, which therefore has
    // to outlive the running call.
    const QString token = m_accessToken();
    auto *operation = new FormalTranslationOperation(m_network, m_clock, std::move(handler));
    operation->start(makeJSONPostRequest(QStringLiteral("translation/formal"), token, encodeRequestBody(toJson(request))),
                     [this, token](const QString &jobID) { return makeJobPollRequest(jobID, token); });
    return TranslationCall(operation);
}

TranslationCall TranslationService::fetchLanguages(const QString &displayLanguage,
                                                   Handler<QList<TranslationLanguage>> handler)
{
    BackendRequest request = makeBackendRequest(m_baseURL, QStringLiteral("translation/languages"), "GET");
    QUrl url = request.url();
    QUrlQuery query;
    // QUrlQuery leaves a plus sign as it is, and servers often read that as a space, so the value
    // is encoded first: "a+b" becomes "a%2Bb".
    query.addQueryItem(QStringLiteral("displayLanguage"), QString::fromLatin1(QUrl::toPercentEncoding(displayLanguage)));
    url.setQuery(query);
    if (!url.isValid()) {
        // Reported like any answer: from the event loop, after the caller has its call handle.
        QTimer::singleShot(0, &m_network, [handler = std::move(handler)] {
            handler(TranslationServiceError::invalidResponse());
        });
        return {};
    }
    request.request.setUrl(url);
    request.request.setRawHeader("Accept", "application/json");
    // The language list can be requested without a token; an empty one leaves the authorisation
    // header out instead of sending it without a value.
    if (const QString token = m_accessToken(); !token.isEmpty())
        setBearerToken(request, token);
    return send(request, decoding<QList<TranslationLanguage>>(std::move(handler), &decodeLanguagesResponse));
}

TranslationServiceError TranslationService::serverError(int statusCode, const QByteArray &body)
{
    // The backend's own code and message win over the texts below, even for 503 and 504. Those
    // texts serve answers without a readable envelope: a 502 then gives the general text with
    // "HTTP 502" in it.
    if (const auto envelope = decodeBackendErrorEnvelope(body, EnvelopeCodeRule::Optional))
        return TranslationServiceError::server(envelope->code, envelope->message);
    if (statusCode == 503 || statusCode == 504)
        return TranslationServiceError::server(
            std::nullopt,
            QStringLiteral("翻訳サーバーが一時的に応答できませんでした。しばらく待ってから再試行してください。"));
    return TranslationServiceError::server(std::nullopt,
                                           QStringLiteral("翻訳サーバーとの通信に失敗しました（HTTP %1）。").arg(statusCode));
}

SystemError TranslationService::transportError(const SystemError &error)
{
    return withTimeOutText(error, QStringLiteral("翻訳サーバーへの要求がタイムアウトしました。"));
}

// Derives a UUID from the pieces alone: the same pieces in the same order give the same key in any
// run, so a repeated request can carry the key of the first. Changing, adding or reordering a
// piece gives another key.
QUuid TranslationService::idempotencyKey(const QStringList &pieces)
{
    QByteArray material;
    for (const QString &piece : pieces)
        appendKeyPiece(material, piece);
    // A UUID has 16 bytes, so only the first half of the 32-byte digest is used.
    QByteArray digest = QCryptographicHash::hash(material, QCryptographicHash::Sha256).left(16);
    // Sets the version digit to 5 and keeps the lower four bits: 0xAB becomes 0x5B. The next line
    // sets the two variant bits of byte 8 to binary 10, so 0xFF becomes 0xBF.
    digest[6] = char((quint8(digest[6]) & 0x0F) | 0x50);
    digest[8] = char((quint8(digest[8]) & 0x3F) | 0x80);
    return QUuid::fromRfc4122(digest);
}

// Builds the key material from the content of a formal request. requestFormalTranslation does not
// call this; it sends whatever key the request already holds. The order of segments and blocks
// counts, so the same segments in another order give another key.
QUuid TranslationService::formalIdempotencyKey(const QUuid &sourceSessionID, const QString &targetLanguageCode,
                                               const QList<FormalTranslationSegmentRequest> &segments,
                                               const QList<ReusableFormalTranslationBlock> &reusableBlocks)
{
    QStringList pieces{QStringLiteral("voxlane-formal-translation-v1"), lowerUuidText(sourceSessionID), targetLanguageCode,
                       QString::number(segments.size())};
    for (const FormalTranslationSegmentRequest &segment : segments) {
        // Each segment adds exactly thirteen pieces. A missing recognitionRunID adds an empty
        // piece, written as "0:", so that the label and colour keep their places. The start date
        // goes in as formatted for the request body, so the key and the body agree on its
        // precision.
        pieces << QStringLiteral("segment") << lowerUuidText(segment.sourceTranscriptID) << segment.sourceLanguageCode
               << segment.text << segment.sourceTextFingerprint << formatStoredDate(segment.recognitionStartedAt)
               << QString::number(segment.startMilliseconds) << QString::number(segment.endMilliseconds)
               << lowerUuidText(segment.inputID) << lowerUuidText(segment.recordingID)
               << (segment.recognitionRunID ? lowerUuidText(*segment.recognitionRunID) : QString()) << segment.label
               << segment.colorHex;
    }
    pieces << QString::number(reusableBlocks.size());
    for (const ReusableFormalTranslationBlock &block : reusableBlocks) {
        // The number of identifiers comes before them because this list varies in length; it shows
        // where the identifiers end and the block's text fields begin.
        pieces << QStringLiteral("reusableBlock") << QString::number(block.sourceTranscriptIDs.size());
        for (const QUuid &id : block.sourceTranscriptIDs)
            pieces << lowerUuidText(id);
        pieces << block.sourceTextFingerprint << block.sourceLanguageCode << block.targetLanguageCode
               << block.translatedText << block.provider << QString(block.isPassThrough ? "1" : "0")
               << block.reuseToken;
    }
    return idempotencyKey(pieces);
}

} // namespace voxlane
