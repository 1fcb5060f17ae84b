#include "TranslationService.h"

#include "model/StoredJson.h"

#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <optional>

namespace voxlane {

namespace {

using namespace std::chrono_literals;

// What came back from one HTTP exchange: a failure of the transfer, an answer that is not HTTP,
// or a status with its body.
struct HttpExchange {
    std::optional<NetworkTransferError> transferError;
    bool isHttp = false;
    int statusCode = 0;
    QByteArray body;
};

// One request in flight, possibly followed by others (job polling). Owned by the network access
// manager (its parent), deleted once it has finished or was cancelled.
class TranslationOperation : public QObject
{
public:
    TranslationOperation(QNetworkAccessManager &network, std::chrono::milliseconds transferTimeout)
        : QObject(&network), m_network(network), m_transferTimeout(transferTimeout)
    {
        m_idleTimer.setSingleShot(true);
        QObject::connect(&m_idleTimer, &QTimer::timeout, this, [this] {
            m_timedOut = true;
            if (m_reply)
                m_reply->abort();
        });
    }

    bool isFinished() const { return m_finished; }

    void cancel()
    {
        if (m_finished)
            return;
        m_finished = true;
        m_idleTimer.stop();
        stopWaiting();
        if (QNetworkReply *reply = m_reply) {
            m_reply = nullptr;
            reply->disconnect(this);
            reply->abort();
            reply->deleteLater();
        }
        deleteLater();
    }

protected:
    virtual void stopWaiting() {}

    // Performs one request; done runs once with what came back, unless the operation is cancelled.
    void perform(const QNetworkRequest &request, const QByteArray &verb, const QByteArray &body,
                 std::function<void(const HttpExchange &)> done)
    {
        m_timedOut = false;
        QNetworkReply *reply = verb == "GET" ? m_network.get(request) : m_network.post(request, body);
        m_reply = reply;
        const auto restartIdleTimer = [this] { m_idleTimer.start(m_transferTimeout); };
        QObject::connect(reply, &QNetworkReply::uploadProgress, this, restartIdleTimer);
        QObject::connect(reply, &QNetworkReply::downloadProgress, this, restartIdleTimer);
        QObject::connect(reply, &QNetworkReply::finished, this, [this, reply, done = std::move(done)] {
            m_idleTimer.stop();
            m_reply = nullptr;
            reply->deleteLater();
            done(readExchange(reply));
        });
        restartIdleTimer();
    }

    template <typename T>
    void finish(std::function<void(TranslationResult<T>)> &handler, TranslationResult<T> result)
    {
        if (m_finished)
            return;
        m_finished = true;
        deleteLater();
        const auto call = std::move(handler);
        call(std::move(result));
    }

private:
    HttpExchange readExchange(QNetworkReply *reply) const
    {
        HttpExchange exchange;
        const QNetworkReply::NetworkError error = reply->error();
        if (m_timedOut) {
            exchange.transferError = NetworkTransferError{QNetworkReply::TimeoutError,
                                                          QStringLiteral("要求がタイムアウトしました。")};
            return exchange;
        }
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Connection and proxy failures (codes below 200) are failures of the transfer even when a
        // status line had arrived; content and server errors come with their HTTP answer.
        const bool transferFailed = error != QNetworkReply::NoError
                                    && (int(error) < int(QNetworkReply::ContentAccessDenied) || !status.isValid());
        if (transferFailed) {
            exchange.transferError = NetworkTransferError{error, reply->errorString()};
            return exchange;
        }
        if (!status.isValid())
            return exchange; // not an HTTP answer
        exchange.isHttp = true;
        exchange.statusCode = status.toInt();
        exchange.body = reply->readAll();
        return exchange;
    }

    QNetworkAccessManager &m_network;
    std::chrono::milliseconds m_transferTimeout;
    QTimer m_idleTimer;
    QPointer<QNetworkReply> m_reply;
    bool m_timedOut = false;
    bool m_finished = false;
};

// A single request whose success answer is one JSON object.
class JsonRequestOperation final : public TranslationOperation
{
public:
    using Handler = std::function<void(TranslationResult<QJsonObject>)>;

    JsonRequestOperation(QNetworkAccessManager &network, std::chrono::milliseconds transferTimeout, Handler handler)
        : TranslationOperation(network, transferTimeout), m_handler(std::move(handler)) {}

    void start(const QNetworkRequest &request, const QByteArray &verb, const QByteArray &body)
    {
        perform(request, verb, body, [this](const HttpExchange &exchange) {
            if (exchange.transferError)
                return finish<QJsonObject>(m_handler, *exchange.transferError);
            if (!exchange.isHttp)
                return finish<QJsonObject>(m_handler, TranslationServiceError::invalidResponse());
            if (exchange.statusCode < 200 || exchange.statusCode > 299)
                return finish<QJsonObject>(m_handler,
                                           TranslationService::serverError(exchange.statusCode, exchange.body));
            const auto object = parseAnswerObject(exchange.body);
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

    FormalTranslationOperation(QNetworkAccessManager &network, std::chrono::milliseconds transferTimeout,
                               const Clock &clock, Handler handler)
        : TranslationOperation(network, transferTimeout), m_clock(clock), m_handler(std::move(handler))
    {
        m_pollTimer.setSingleShot(true);
        QObject::connect(&m_pollTimer, &QTimer::timeout, this, [this] { step(m_pollRequest, "GET", {}); });
    }

    void start(const QNetworkRequest &post, const QByteArray &body,
               std::function<QNetworkRequest(const QString &jobID)> makePollRequest)
    {
        m_makePollRequest = std::move(makePollRequest);
        m_deadline = m_clock.now().addSecs(TranslationService::formalTranslationPollLimit.count());
        m_pollDelay = TranslationService::formalTranslationPollStep;
        step(post, "POST", body);
    }

protected:
    void stopWaiting() override { m_pollTimer.stop(); }

private:
    void step(const QNetworkRequest &request, const QByteArray &verb, const QByteArray &body)
    {
        if (!(m_clock.now() < m_deadline))
            return finish<FormalTranslationResponse>(m_handler, TranslationServiceError::processingTimedOut());
        perform(request, verb, body, [this](const HttpExchange &exchange) { handle(exchange); });
    }

    void handle(const HttpExchange &exchange)
    {
        if (exchange.transferError)
            return finish<FormalTranslationResponse>(m_handler, *exchange.transferError);
        if (!exchange.isHttp)
            return finish<FormalTranslationResponse>(m_handler, TranslationServiceError::invalidResponse());
        const auto object = parseAnswerObject(exchange.body);
        if (exchange.statusCode == 200) {
            const auto response = object ? FormalTranslationResponse::fromJson(*object) : std::nullopt;
            if (!response)
                return finish<FormalTranslationResponse>(m_handler, TranslationServiceError::invalidResponse());
            return finish<FormalTranslationResponse>(m_handler, *response);
        }
        if (exchange.statusCode != 202)
            return finish<FormalTranslationResponse>(
                m_handler, TranslationService::serverError(exchange.statusCode, exchange.body));
        const auto job = object ? FormalTranslationJobResponse::fromJson(*object) : std::nullopt;
        if (!job || job->status != u"processing" || job->jobID.isEmpty())
            return finish<FormalTranslationResponse>(m_handler, TranslationServiceError::invalidResponse());

        m_pollRequest = m_makePollRequest(job->jobID);
        m_pollTimer.start(m_clock.wait(m_pollDelay));
        m_pollDelay = std::min(m_pollDelay + TranslationService::formalTranslationPollStep,
                               std::chrono::seconds(TranslationService::formalTranslationMaximumPollDelay));
    }

    const Clock &m_clock;
    Handler m_handler;
    std::function<QNetworkRequest(const QString &)> m_makePollRequest;
    QNetworkRequest m_pollRequest;
    QDateTime m_deadline;
    std::chrono::seconds m_pollDelay{1};
    QTimer m_pollTimer;
};

void appendKeyPiece(QByteArray &material, const QString &piece)
{
    const QByteArray utf8 = piece.toUtf8();
    material += QByteArray::number(utf8.size());
    material += ':';
    material += utf8;
}

QString lowerUuid(const QUuid &uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toLower();
}

} // namespace

void TranslationCall::cancel()
{
    if (auto *operation = dynamic_cast<TranslationOperation *>(m_operation.data()))
        operation->cancel();
}

bool TranslationCall::isRunning() const
{
    const auto *operation = dynamic_cast<const TranslationOperation *>(m_operation.data());
    return operation && !operation->isFinished();
}

QUrl appendingPathComponents(const QUrl &baseURL, const QString &path)
{
    QUrl url = baseURL;
    QString basePath = url.path(QUrl::FullyEncoded);
    while (basePath.endsWith(QLatin1Char('/')))
        basePath.chop(1);
    url.setPath(basePath + QLatin1Char('/') + path, QUrl::TolerantMode);
    return url;
}

TranslationService::TranslationService(QUrl baseURL, QNetworkAccessManager &network, AccessTokenProvider accessToken,
                                       const Clock &clock)
    : m_baseURL(std::move(baseURL))
    , m_network(network)
    , m_accessToken(std::move(accessToken))
    , m_clock(clock)
    , m_transferTimeout(clock.wait(transferTimeout))
{
}

QNetworkRequest TranslationService::makeRequest(const QUrl &url, const QString &token) const
{
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "application/json");
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    // A redirect to another host must not take the bearer token along.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    return request;
}

QNetworkRequest TranslationService::makeJSONPostRequest(const QString &path, const QString &token) const
{
    return makeRequest(appendingPathComponents(m_baseURL, path), token);
}

TranslationCall TranslationService::send(const QNetworkRequest &request, const QByteArray &verb, const QByteArray &body,
                                         std::function<void(TranslationResult<QJsonObject>)> handler)
{
    auto *operation = new JsonRequestOperation(m_network, m_transferTimeout, std::move(handler));
    operation->start(request, verb, body);
    return TranslationCall(operation);
}

namespace {

// Turns the JSON object of a success answer into the expected record.
template <typename T, typename Decode>
std::function<void(TranslationResult<QJsonObject>)> decoding(TranslationService::Handler<T> handler, Decode decode)
{
    return [handler = std::move(handler), decode](TranslationResult<QJsonObject> result) {
        if (!result.ok())
            return handler(result.failure());
        std::optional<T> record = decode(result.value());
        if (!record)
            return handler(TranslationServiceError::invalidResponse());
        handler(std::move(*record));
    };
}

} // namespace

TranslationCall TranslationService::translateRealtime(const RealtimeRequest &request,
                                                      Handler<RealtimeTranslationResponse> handler)
{
    return send(makeJSONPostRequest(QStringLiteral("translation/realtime"), m_accessToken()), "POST",
                encodeRequestBody(toJson(request)),
                decoding<RealtimeTranslationResponse>(std::move(handler), &RealtimeTranslationResponse::fromJson));
}

TranslationCall TranslationService::estimateFormalTranslation(const FormalEstimateRequest &request,
                                                              Handler<FormalTranslationEstimate> handler)
{
    return send(makeJSONPostRequest(QStringLiteral("translation/formal/estimate"), m_accessToken()), "POST",
                encodeRequestBody(toJson(request)),
                decoding<FormalTranslationEstimate>(std::move(handler), &FormalTranslationEstimate::fromJson));
}

TranslationCall TranslationService::requestFormalTranslation(const FormalRequest &request,
                                                             Handler<FormalTranslationResponse> handler)
{
    const QString token = m_accessToken();
    auto *operation = new FormalTranslationOperation(m_network, m_transferTimeout, m_clock, std::move(handler));
    // The job identifier comes from the answer: it is put into the path as one encoded segment,
    // so that it can only ever name a job.
    auto makePollRequest = [this, token](const QString &jobID) {
        return makeRequest(appendingPathComponents(m_baseURL, QStringLiteral("translation/formal/jobs/")
                                                                  + QString::fromLatin1(QUrl::toPercentEncoding(jobID))),
                           token);
    };
    operation->start(makeJSONPostRequest(QStringLiteral("translation/formal"), token),
                     encodeRequestBody(toJson(request)), std::move(makePollRequest));
    return TranslationCall(operation);
}

TranslationCall TranslationService::fetchLanguages(const QString &displayLanguage,
                                                   Handler<QList<TranslationLanguage>> handler)
{
    QUrl url = appendingPathComponents(m_baseURL, QStringLiteral("translation/languages"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("displayLanguage"), QString::fromLatin1(QUrl::toPercentEncoding(displayLanguage)));
    url.setQuery(query);
    if (!url.isValid()) {
        // Reported like any other answer: after the caller has its call handle.
        QTimer::singleShot(0, &m_network, [handler = std::move(handler)] {
            handler(TranslationServiceError::invalidResponse());
        });
        return {};
    }
    return send(makeRequest(url, m_accessToken()), "GET", {},
                decoding<QList<TranslationLanguage>>(std::move(handler), &decodeLanguagesResponse));
}

TranslationServiceError TranslationService::serverError(int statusCode, const QByteArray &body)
{
    const auto object = parseAnswerObject(body);
    if (const auto envelope = object ? ErrorEnvelope::fromJson(*object) : std::nullopt)
        return TranslationServiceError::server(envelope->code, envelope->message);
    if (statusCode == 503 || statusCode == 504)
        return TranslationServiceError::server(
            std::nullopt,
            QStringLiteral("翻訳サーバーが一時的に応答できませんでした。しばらく待ってから再試行してください。"));
    return TranslationServiceError::server(std::nullopt,
                                           QStringLiteral("翻訳サーバーとの通信に失敗しました（HTTP %1）。").arg(statusCode));
}

QUuid TranslationService::idempotencyKey(const QStringList &pieces)
{
    QByteArray material;
    for (const QString &piece : pieces)
        appendKeyPiece(material, piece);
    QByteArray digest = QCryptographicHash::hash(material, QCryptographicHash::Sha256).left(16);
    digest[6] = char((quint8(digest[6]) & 0x0F) | 0x50);
    digest[8] = char((quint8(digest[8]) & 0x3F) | 0x80);
    return QUuid::fromRfc4122(digest);
}

QUuid TranslationService::formalIdempotencyKey(const QUuid &sourceSessionID, const QString &targetLanguageCode,
                                               const QList<FormalTranslationSegmentRequest> &segments,
                                               const QList<ReusableFormalTranslationBlock> &reusableBlocks)
{
    QStringList pieces{QStringLiteral("voxlane-formal-translation-v1"), lowerUuid(sourceSessionID), targetLanguageCode,
                       QString::number(segments.size())};
    for (const FormalTranslationSegmentRequest &segment : segments) {
        pieces << QStringLiteral("segment") << lowerUuid(segment.sourceTranscriptID) << segment.sourceLanguageCode
               << segment.text << segment.sourceTextFingerprint << formatStoredDate(segment.recognitionStartedAt)
               << QString::number(segment.startMilliseconds) << QString::number(segment.endMilliseconds)
               << lowerUuid(segment.inputID) << lowerUuid(segment.recordingID)
               << (segment.recognitionRunID ? lowerUuid(*segment.recognitionRunID) : QString()) << segment.label
               << segment.colorHex;
    }
    pieces << QString::number(reusableBlocks.size());
    for (const ReusableFormalTranslationBlock &block : reusableBlocks) {
        pieces << QStringLiteral("reusableBlock") << QString::number(block.sourceTranscriptIDs.size());
        for (const QUuid &id : block.sourceTranscriptIDs)
            pieces << lowerUuid(id);
        pieces << block.sourceTextFingerprint << block.sourceLanguageCode << block.targetLanguageCode
               << block.translatedText << block.provider << QString(block.isPassThrough ? "1" : "0")
               << block.reuseToken;
    }
    return idempotencyKey(pieces);
}

} // namespace voxlane
