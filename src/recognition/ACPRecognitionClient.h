#pragma once

#include "model/Clock.h"
#include "model/ClockTimer.h"
#include "recognition/ACPClientError.h"
#include "recognition/ACPProtocol.h"
#include "recognition/ACPRecognitionHandlers.h"
#include "recognition/ACPRecognitionTransport.h"

#include <QDateTime>
#include <QObject>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>


namespace voxlane {

// "ACP" in the names of this folder is the speech recognition service the application uses (its
// real-time WebSocket interface, its protocol and its keys); comments call it the speech service.
//
// The real-time recognition of one live input against the speech service: opens the connection,
// sends the start command, streams the audio, turns the service's events into interim texts and
// final results on the session timeline, and ends the recognition when asked to finish. While
// recording it restarts the recognition on the same connection when the vocabulary or the language
// changes or after 540 s without speech, and reconnects once with a fresh key when the service stops
// accepting audio.
//
// Threading: the client lives on one thread (the one it was created on or moved to) and every
// public function is called on that thread; from elsewhere use QMetaObject::invokeMethod. Its
// operations never block: each one that has to wait (for the network, the send lock, a timer, a new
// key) continues from the event loop, and completions are called later, on the client's thread.
// Handlers are called from inside the client's operations and must not call back into it.
class ACPRecognitionClient final : public QObject
{
    Q_OBJECT
public:
    // Makes the transport of one new connection (the client takes ownership). By default a
    // WebSocketACPTransport to acpRealtimeEndpoint().
    using TransportFactory = std::function<ACPRecognitionTransport *()>;
    // Empty when the recognizer accepted the start and all audio that waited for it was sent.
    using StartCompletion = std::function<void(const std::optional<ACPFailure> &)>;

    explicit ACPRecognitionClient(ACPRecognitionHandlers handlers, const Clock &clock = Clock::system(),
                                  TransportFactory transportFactory = {}, QObject *parent = nullptr);
    ~ACPRecognitionClient() override;

    // Opens a connection and starts recognition. timelineOffsetMilliseconds is the session-timeline
    // time of this input's first audio byte. profileWords is the finished vocabulary text
    // (UserDictionaryStore::profileWordsString); it is used for Japanese only. recoveryKeyProvider may
    // be empty (no reconnection then). The completion follows the accepted start, or the error that
    // ended the client.
    void start(const QString &apiKey, const QString &profileWords, qint64 vocabularyRevision,
               qint64 timelineOffsetMilliseconds, RecognitionLanguage recognitionLanguage,
               RecoveryKeyProvider recoveryKeyProvider, StartCompletion completion);

    // One chunk of PCM, from the bounded audio sender, one call at a time in the order of its queue.
    // The completion follows once the chunk was sent or put to wait; a failure ends the client.
    void sendAudio(const QByteArray &chunk, std::function<void()> completion = {});

    // A new vocabulary (Japanese only) or language, applied by a restart on the same connection as
    // soon as no utterance is pending. Return at once.
    void updateVocabulary(const QString &profileWords, qint64 vocabularyRevision);
    void updateRecognitionLanguage(RecognitionLanguage recognitionLanguage, const QString &profileWords,
                                   qint64 vocabularyRevision);

    // Ends the recognition: sends the end command and delivers the last results. The completion
    // follows when the client has closed (at once when it never connected).
    void finish(std::function<void()> completion = {});

    // Ends the client with an error (the sender uses it too). Nothing happens once it is closed.
    void fail(const ACPFailure &error);

    bool isClosed() const { return m_isClosed; }
    const std::optional<ACPFailure> &terminalError() const { return m_terminalError; }

private:
    enum class EndAction { Finish, ReloadConfiguration };
    struct PendingAudio {
        QByteArray data;
        qint64 startByteOffset = 0;
    };
    struct ReloadTask {
        bool cancelled = false;
    };
    struct InFlightSend;
    using SendDone = std::function<void(const std::optional<ACPFailure> &)>;
    using Done = std::function<void()>;

    // Send lock: holders run one after another, first come first served.
    void acquireSend(Done then);
    void releaseSend();

    void receiveNext();
    void onReceived(ACPRecognitionTransport *socket, const ACPRecognitionTransport::Received &received);
    void handleMessage(const QString &text, Done done);
    void handleFinalResult(const QString &kind, const QString &body);
    void acceptStart(Done done);
    void handleEndAnswer(const QString &body, Done done);

    void sendStartCommand(SendDone done);
    void flushPendingAudio(SendDone done);
    void flushChunks(ACPRecognitionTransport *socket, std::shared_ptr<std::vector<PendingAudio>> chunks,
                     size_t next, SendDone done);
    void sendEndCommand(Done done);
    void sendMessage(ACPRecognitionTransport *socket, const ACPTransportMessage &message, SendDone done);
    void completeSend(quint64 sendID, const ACPRecognitionTransport::SendOutcome &sent);

    void beginTransition();
    void cancelTransition();
    void resumeStart(const std::optional<ACPFailure> &result);
    void close();
    ACPFailure closedError() const;

    // Reload and recovery (ACPRecognitionClientReload.cpp).
    bool needsReload() const;
    void scheduleReloadIfNeeded();
    void runReload(const std::shared_ptr<ReloadTask> &task);
    void endReload(const std::shared_ptr<ReloadTask> &task);
    void cancelReloadTask();
    void recoverConnection(Done done);
    void continueRecovery(const RecoveryKeyResult &key, Done done);
    qint64 nextEpochTimelineOffset() const;

    void replaceSocket(ACPRecognitionTransport *socket);
    void post(std::function<void()> call);
    void reportVocabularyState(ACPVocabularyApplicationState::Kind kind, qint64 revision, const QString &message = {});
    void reportInterim(const QString &text);
    void reportError(const QString &text);

    const Clock &m_clock;
    TransportFactory m_transportFactory;
    const std::chrono::milliseconds m_transitionTimeout{15000};
    RecoveryKeyProvider m_recoveryKeyProvider;
    std::optional<QDateTime> m_lastRecoveryAt;
    ACPRecognitionTransport *m_socket = nullptr; // owned (child); the current connection
    std::shared_ptr<ReloadTask> m_reloadTask;
    bool m_reloadBlocked = false;
    ClockTimer *m_transitionTimer = nullptr;
    quint64 m_transitionID = 0;
    ClockTimer *m_finishTimer = nullptr;
    std::optional<ACPFailure> m_terminalError;
    bool m_isClosed = false;
    bool m_sendLocked = false;
    std::deque<Done> m_sendWaiters;
    bool m_ready = false;
    bool m_isStarting = false;
    std::deque<PendingAudio> m_pendingAudio;
    qint64 m_pendingAudioByteCount = 0;
    bool m_didReportPendingAudioOverflow = false;
    StartCompletion m_startContinuation;
    std::vector<Done> m_finishContinuations;
    bool m_finishRequested = false;
    std::optional<EndAction> m_endAction;
    bool m_hasPendingUtterance = false;
    qint64 m_lastStartMilliseconds = 0;
    qint64 m_lastEndMilliseconds = 0;
    qint64 m_receivedAudioByteCount = 0;
    qint64 m_lastSpeechOrRenewalByteOffset = 0;
    qint64 m_nextEpochStartByteOffset = 0;
    qint64 m_epochTimelineOffsetMilliseconds = 0;
    qint64 m_initialTimelineOffsetMilliseconds = 0;
    QString m_apiKey;
    QString m_desiredProfileWords;
    QString m_startingProfileWords;
    QString m_appliedProfileWords;
    qint64 m_desiredVocabularyRevision = 0;
    qint64 m_startingVocabularyRevision = 0;
    qint64 m_appliedVocabularyRevision = -1;
    RecognitionLanguage m_desiredRecognitionLanguage = RecognitionLanguage::japanese;
    RecognitionLanguage m_startingRecognitionLanguage = RecognitionLanguage::japanese;
    std::optional<RecognitionLanguage> m_appliedRecognitionLanguage;
    bool m_hasExplicitRecognitionLanguageUpdate = false;
    ACPRecognitionHandlers m_handlers;

    std::map<quint64, std::unique_ptr<InFlightSend>> m_inFlightSends;
    quint64 m_nextSendID = 0;
};

} // namespace voxlane
