#pragma once

#include "BackendRequest.h"
#include "TranslationLanguage.h"
#include "TranslationRecords.h"
#include "TranslationServiceError.h"
#include "model/Clock.h"

#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <chrono>
#include <functional>

class QNetworkAccessManager;

namespace voxlane {

// A translation request in flight. Cancelling it aborts the transfer or the wait between job
// polls; its handler is then never called. A default-constructed call is already finished.
// Main thread, like the service.
class TranslationCall
{
public:
    TranslationCall() = default;

    void cancel();
    bool isRunning() const;

private:
    friend class TranslationService;
    explicit TranslationCall(QObject *operation) : m_operation(operation) {}
    QPointer<QObject> m_operation;
};

// The client of the own backend's translation endpoints: real-time translation of one utterance,
// the estimate of a formal translation, the formal translation itself (answered at once or as a
// job that it polls), and the list of target languages. It keeps no state of its own between
// requests and never retries; several requests may be in flight at once.
//
// Thread: create and call it on the thread of the network access manager (the main thread);
// handlers run there, never inside the call that starts the request. The network access manager
// must outlive the service; requests still in flight when it is destroyed end without calling
// their handlers.
class TranslationService
{
public:
    // Gives the access token of the signed-in account at the moment a request is built; an empty
    // token means none.
    using AccessTokenProvider = std::function<QString()>;
    template <typename T>
    using Handler = std::function<void(TranslationResult<T>)>;

    // Every transfer gives up after kBackendRequestTimeout (60 s) without an answer.
    // A formal translation job is polled after 1, 2, 3, 4 and then every 5 s, until this long
    // after the first request.
    static constexpr std::chrono::seconds formalTranslationPollLimit{180};
    static constexpr std::chrono::seconds formalTranslationPollStep{1};
    static constexpr std::chrono::seconds formalTranslationMaximumPollDelay{5};

    TranslationService(QUrl baseURL, QNetworkAccessManager &network, AccessTokenProvider accessToken,
                       const Clock &clock = Clock::system());

    const QUrl &baseURL() const { return m_baseURL; }

    // A POST to baseURL + path with the bearer token, "Accept" and "Content-Type"
    // "application/json", and the body.
    BackendRequest makeJSONPostRequest(const QString &path, const QString &token, const QByteArray &body = {}) const;

    // POST translation/realtime.
    TranslationCall translateRealtime(const RealtimeRequest &request, Handler<RealtimeTranslationResponse> handler);
    // POST translation/formal/estimate.
    TranslationCall estimateFormalTranslation(const FormalEstimateRequest &request,
                                              Handler<FormalTranslationEstimate> handler);
    // POST translation/formal; when the backend answers 202 with a job, polls
    // GET translation/formal/jobs/<id> (see the poll constants) until it answers 200. Never sends
    // the POST again: after the limit it fails with processingTimedOut and leaves the job alone.
    TranslationCall requestFormalTranslation(const FormalRequest &request, Handler<FormalTranslationResponse> handler);
    // GET translation/languages?displayLanguage=...; the bearer token is sent only when there is
    // one. The answer is normalised and sorted by name.
    TranslationCall fetchLanguages(const QString &displayLanguage, Handler<QList<TranslationLanguage>> handler);

    // The error of an answer outside 200-299: the body's error envelope, else a fixed text.
    static TranslationServiceError serverError(int statusCode, const QByteArray &body);
    // A failure of the transfer, passed on; a time-out with the translation client's own text.
    static SystemError transportError(const SystemError &error);

    // A name-based (version 5 layout) UUID from the SHA-256 of the pieces, each written as its
    // UTF-8 length, ":" and itself, so that ["ab","c"] and ["a","bc"] differ.
    static QUuid idempotencyKey(const QStringList &pieces);
    // The idempotency key of one formal translation request; the request carries it as
    // formatStoredUuid(key).
    static QUuid formalIdempotencyKey(const QUuid &sourceSessionID, const QString &targetLanguageCode,
                                      const QList<FormalTranslationSegmentRequest> &segments,
                                      const QList<ReusableFormalTranslationBlock> &reusableBlocks);

    // The poll of a formal translation job: GET translation/formal/jobs/<jobID>, with the job
    // identifier encoded as one path segment, and the same header fields as the POST.
    BackendRequest makeJobPollRequest(const QString &jobID, const QString &token) const;

private:
    TranslationCall send(const BackendRequest &request, std::function<void(TranslationResult<QJsonObject>)> handler);

    QUrl m_baseURL;
    QNetworkAccessManager &m_network;
    AccessTokenProvider m_accessToken;
    const Clock &m_clock;
};

} // namespace voxlane
