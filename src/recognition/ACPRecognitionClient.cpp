/*
 * Runs a real-time recognition session as a chain of callbacks over one connection at a time.
 * start() opens the connection, begins receiving and sends the start command; the next message is
 * asked for once the handler of the current one calls its done. Commands and audio share one send
 * lock, granted in order of arrival, so a command does not overtake audio queued before it.
 * m_isStarting, m_ready and m_endAction tell where the recognition stands, and audio arriving
 * while it is not ready waits in m_pendingAudio. Errors go through fail() to close(), which
 * settles a waiting start, waiting finishes and sends under way.
 */
#include "ACPRecognitionClient.h"

#include "model/ClockTimer.h"

namespace voxlane {

namespace {

// Audio that may wait for the recognizer while it is not ready: 60 s.
constexpr qint64 kPendingAudioLimitBytes = 1'920'000;

} // namespace

// A message handed to the transport and not yet answered. It stays in m_inFlightSends until
// completeSend() erases it, which also destroys its timer.
struct ACPRecognitionClient::InFlightSend {
    SendDone done;
    std::unique_ptr<ClockTimer> timeout;
};

ACPRecognitionClient::ACPRecognitionClient(ACPRecognitionHandlers handlers, const Clock &clock,
                                           TransportFactory transportFactory, QObject *parent)
    : QObject(parent), m_clock(clock), m_transportFactory(std::move(transportFactory)), m_handlers(std::move(handlers))
{
    // Filled in here so that start() can call the factory without testing it.
    if (!m_transportFactory)
        m_transportFactory = [] { return new WebSocketACPTransport(acpRealtimeEndpoint()); };
}

// Defined here, where InFlightSend is a complete type, as destroying the unique_ptrs to it
// requires.
ACPRecognitionClient::~ACPRecognitionClient() = default;

// Runs the call in a later turn of the event loop, so a caller's completion does not run in the
// middle of the client's own state changes. Qt discards a call that is still queued when this
// object is destroyed.
void ACPRecognitionClient::post(std::function<void()> call)
{
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

void ACPRecognitionClient::reportVocabularyState(ACPVocabularyApplicationState::Kind kind, qint64 revision,
                                                 const QString &message)
{
    if (m_handlers.vocabularyState)
        m_handlers.vocabularyState({kind, revision, message});
}

void ACPRecognitionClient::reportInterim(const QString &text)
{
    if (m_handlers.interim)
        m_handlers.interim(text);
}

void ACPRecognitionClient::reportError(const QString &text)
{
    if (m_handlers.error)
        m_handlers.error(text);
}

// Answers a cancellation when close() ran without fail(), as it does after a normal finish.
ACPFailure ACPRecognitionClient::closedError() const
{
    return m_terminalError.value_or(ACPFailure::cancelled());
}

// MARK: send lock

void ACPRecognitionClient::acquireSend(Done then)
{
    // A free lock runs the holder at once, inside this call. Each holder must call releaseSend()
    // exactly once on whichever path it takes; a path without it would leave later sends, finish()
    // and the handling of "s" and "e" waiting.
    if (!m_sendLocked) {
        m_sendLocked = true;
        then();
        return;
    }
    m_sendWaiters.push_back(std::move(then));
}

// m_sendLocked stays true while a waiter is being handed the lock, so an acquireSend() made before
// the posted waiter runs queues up instead of slipping in ahead.
void ACPRecognitionClient::releaseSend()
{
    if (m_sendWaiters.empty()) {
        m_sendLocked = false;
        return;
    }
    // Handed over without being freed; the next holder continues once the releasing operation has.
    post(std::move(m_sendWaiters.front()));
    m_sendWaiters.pop_front();
}

// MARK: start

void ACPRecognitionClient::start(const QString &apiKey, const QString &profileWords, qint64 vocabularyRevision,
                                 qint64 timelineOffsetMilliseconds, RecognitionLanguage recognitionLanguage,
                                 RecoveryKeyProvider recoveryKeyProvider, StartCompletion completion)
{
    if (m_isClosed) {
        post([completion, error = closedError()] { completion(error); });
        return;
    }
    m_apiKey = apiKey;
    m_recoveryKeyProvider = std::move(recoveryKeyProvider);
    if (!m_hasExplicitRecognitionLanguageUpdate)
        m_desiredRecognitionLanguage = recognitionLanguage;
    // An update that arrived before the start with a higher revision wins.
    if (vocabularyRevision >= m_desiredVocabularyRevision) {
        // An equal revision is accepted too: with revision 3 already desired, a start carrying 3
        // replaces the words and one carrying 2 does not. Words are kept for Japanese only,
        // matching what buildACPStartCommand() sends.
        m_desiredProfileWords =
            m_desiredRecognitionLanguage == RecognitionLanguage::japanese ? profileWords : QString();
        m_desiredVocabularyRevision = vocabularyRevision;
    }
    m_initialTimelineOffsetMilliseconds = timelineOffsetMilliseconds;
    m_epochTimelineOffsetMilliseconds = timelineOffsetMilliseconds;
    replaceSocket(m_transportFactory());
    receiveNext();

    acquireSend([this, completion] {
        sendStartCommand([this, completion](const std::optional<ACPFailure> &error) {
            releaseSend();
            if (error) {
                // The continuation is not stored yet, so resumeStart() inside fail() cannot reach
                // this completion and it is posted separately.
                fail(*error);
                post([completion, error] { completion(error); });
                return;
            }
            // Stored in time even if the service has already answered: the handler of "s" needs
            // the send lock, and a waiter for it runs only as a posted call, after this function
            // has returned.
            m_startContinuation = completion;
            // Readiness or the loss of the connection may have come before the continuation was
            // stored; without this check the completion could stay uncalled.
            if (m_socket && m_ready)
                resumeStart(std::nullopt);
            else if (!m_socket)
                resumeStart(closedError());
        });
    });
}

// Takes ownership of the new connection and lets go of the old one. Deletion is deferred because
// this can run inside a callback of the old connection. A null argument only closes.
void ACPRecognitionClient::replaceSocket(ACPRecognitionTransport *socket)
{
    if (m_socket) {
        m_socket->close();
        m_socket->deleteLater();
    }
    m_socket = socket;
    if (m_socket)
        m_socket->setParent(this);
}

void ACPRecognitionClient::resumeStart(const std::optional<ACPFailure> &result)
{
    if (!m_startContinuation)
        return;
    // The exchange empties the member before posting, so the completion runs at most once,
    // although acceptStart(), fail() and close() may all come here.
    post([completion = std::exchange(m_startContinuation, {}), result] { completion(result); });
}

void ACPRecognitionClient::sendStartCommand(SendDone done)
{
    if (!m_socket) {
        done(ACPFailure::client(ACPClientError::invalidResponse(ACPClientError::noConnectionText)));
        return;
    }
    // Freezes what this command carries. The desired values may change before the answer arrives,
    // and acceptStart() must record as applied what was really sent.
    m_startingVocabularyRevision = m_desiredVocabularyRevision;
    m_startingProfileWords = m_desiredProfileWords;
    m_startingRecognitionLanguage = m_desiredRecognitionLanguage;
    // The service counts from the new start command, so positions of the previous recognition
    // would misplace a result that has no times of its own.
    m_lastStartMilliseconds = 0;
    m_lastEndMilliseconds = 0;
    m_lastSpeechOrRenewalByteOffset = m_receivedAudioByteCount;
    m_isStarting = true;
    // Begun before sending, so the time-out covers both the send and the wait for the answer;
    // acceptStart() cancels it.
    beginTransition();
    sendMessage(m_socket,
                ACPTransportMessage::makeText(
                    buildACPStartCommand(m_startingRecognitionLanguage, m_apiKey, m_startingProfileWords)),
                std::move(done));
}

// MARK: receiving

void ACPRecognitionClient::receiveNext()
{
    if (!m_socket)
        return;
    ACPRecognitionTransport *socket = m_socket;
    // The connection is captured so that onReceived() can recognize an answer from one that has
    // since been replaced.
    socket->receive([this, socket](const ACPRecognitionTransport::Received &received) { onReceived(socket, received); });
}

void ACPRecognitionClient::onReceived(ACPRecognitionTransport *socket, const ACPRecognitionTransport::Received &received)
{
    if (socket != m_socket)
        return; // a connection this client has let go of
    if (!received.message) {
        if (!m_isClosed)
            fail(ACPFailure::connection(received.errorDescription));
        return;
    }
    if (received.message->type != ACPTransportMessage::Type::Text) {
        // Other messages are skipped, but the next one must still be asked for or receiving would
        // stop here.
        receiveNext();
        return;
    }
    handleMessage(received.message->text, [this] { receiveNext(); });
}

// Each path must call done or hand it on, because done is what asks for the next message. After a
// failure it is harmless, as receiveNext() returns when there is no connection.
void ACPRecognitionClient::handleMessage(const QString &text, Done done)
{
    const std::optional<ACPEvent> event = splitACPEvent(text);
    if (!event) {
        done();
        return;
    }
    const QString &kind = event->kind;
    const QString &body = event->body;

    if (kind == QLatin1String("s")) {
        if (!body.isEmpty()) {
            fail(ACPFailure::client(ACPClientError::server(body)));
            done();
            return;
        }
        // Waits until the start command's send has completed. The state is tested again under the
        // lock because the client may have closed meanwhile, or the answer may be one that no
        // start is waiting for.
        acquireSend([this, done] {
            if (m_isStarting && !m_isClosed) {
                acceptStart(done);
                return;
            }
            releaseSend();
            done();
        });
    } else if (kind == QLatin1String("p")) {
        // Recovery needs both the exact report and a key provider. Otherwise a report with text
        // ends the client, and an empty one is ignored.
        if (body == acpRecoverableAudioReport() && m_recoveryKeyProvider) {
            recoverConnection(done);
            return;
        }
        if (!body.isEmpty())
            fail(ACPFailure::client(ACPClientError::server(body)));
        done();
    } else if (kind == QLatin1String("S")) {
        m_lastSpeechOrRenewalByteOffset = m_receivedAudioByteCount;
        m_hasPendingUtterance = true;
        // An unreadable position leaves the previous value in place rather than resetting it to 0.
        if (const auto milliseconds = readACPMilliseconds(body))
            m_lastStartMilliseconds = *milliseconds;
        done();
    } else if (kind == QLatin1String("E")) {
        if (const auto milliseconds = readACPMilliseconds(body))
            m_lastEndMilliseconds = *milliseconds;
        done();
    } else if (kind == QLatin1String("U")) {
        m_lastSpeechOrRenewalByteOffset = m_receivedAudioByteCount;
        const ACPResponseReading reading = readACPResponse(body);
        if (!reading.ok()) {
            // An unreadable interim document is reported, but recognition goes on, unlike an error
            // in "s", "p" or "e".
            reportError(reading.error());
        } else if (!reading->text.isEmpty()) {
            m_hasPendingUtterance = true;
            reportInterim(reading->text);
        }
        done();
    } else if (kind == QLatin1String("A") || kind == QLatin1String("R")) {
        handleFinalResult(kind, body);
        done();
    } else if (kind == QLatin1String("e")) {
        handleEndAnswer(body, done);
    } else {
        done();
    }
}

// Only an abort ends the client here. An unreadable document or one that names an error is
// reported to the handler and the connection stays.
void ACPRecognitionClient::handleFinalResult(const QString &kind, const QString &body)
{
    m_lastSpeechOrRenewalByteOffset = m_receivedAudioByteCount;
    const ACPResponseReading reading = readACPResponse(body);
    if (!reading.ok()) {
        reportError(reading.error());
        return;
    }
    const ACPFinalResult final = classifyACPFinalResult(
        reading.value(), kind, body,
        {m_lastStartMilliseconds, m_lastEndMilliseconds, m_epochTimelineOffsetMilliseconds});
    switch (final.outcome) {
    case ACPFinalResult::Outcome::Aborted:
        fail(ACPFailure::client(ACPClientError::server(ACPClientError::abortedText)));
        return;
    case ACPFinalResult::Outcome::Error:
        m_hasPendingUtterance = false;
        reportError(final.errorText);
        break;
    case ACPFinalResult::Outcome::Empty:
        m_hasPendingUtterance = false;
        break;
    case ACPFinalResult::Outcome::Delivered:
        // Uses the language of the accepted start, not the desired one, which may already have
        // changed for the next start.
        if (m_handlers.result)
            m_handlers.result(*final.recognition, m_appliedRecognitionLanguage.value_or(m_startingRecognitionLanguage));
        // The final text replaces the interim one, so the interim display is emptied after the
        // delivery.
        reportInterim(QString());
        m_hasPendingUtterance = false;
        break;
    }
    scheduleReloadIfNeeded();
}

void ACPRecognitionClient::acceptStart(Done done)
{
    // The send lock is held.
    cancelTransition();
    m_isStarting = false;
    // The lock stays held until the waiting audio has gone out, so new audio from sendAudio()
    // cannot get ahead of it. The client becomes ready only at the end of that flush.
    flushPendingAudio([this, done](const std::optional<ACPFailure> &error) {
        if (error) {
            releaseSend();
            fail(*error);
            done();
            return;
        }
        if (m_isClosed) {
            releaseSend();
            done();
            return;
        }
        resumeStart(std::nullopt);
        m_appliedVocabularyRevision = m_startingVocabularyRevision;
        m_appliedProfileWords = m_startingProfileWords;
        m_appliedRecognitionLanguage = m_startingRecognitionLanguage;
        if (!m_finishRequested)
            reportVocabularyState(ACPVocabularyApplicationState::Kind::Applied, m_appliedVocabularyRevision);
        // Released before sendEndCommand(), which takes the lock itself. If finish() was called
        // during the start, its end command was put off and is sent from here, after the waiting
        // audio.
        releaseSend();
        if (m_finishRequested) {
            sendEndCommand(done);
            return;
        }
        scheduleReloadIfNeeded();
        done();
    });
}

void ACPRecognitionClient::flushPendingAudio(SendDone done)
{
    if (!m_socket) {
        done(std::nullopt); // nothing sent; the client stays not ready
        return;
    }
    // Moved into a shared vector because the chunks must outlive this call: they are sent one
    // after another from completion callbacks.
    auto chunks = std::make_shared<std::vector<PendingAudio>>(std::make_move_iterator(m_pendingAudio.begin()),
                                                              std::make_move_iterator(m_pendingAudio.end()));
    m_pendingAudio.clear();
    m_pendingAudioByteCount = 0;
    flushChunks(m_socket, std::move(chunks), 0, std::move(done));
}

// Sends chunk next and calls itself from that send's completion, so frames leave in order and the
// first error stops the rest. If the client closes in between, sendMessage() answers with the
// closed error without touching the connection.
void ACPRecognitionClient::flushChunks(ACPRecognitionTransport *socket,
                                       std::shared_ptr<std::vector<PendingAudio>> chunks, size_t next, SendDone done)
{
    if (next == chunks->size()) {
        // sendAudio() waits for the send lock, so nothing can have joined the waiting audio meanwhile.
        if (!m_isClosed)
            m_ready = true;
        done(std::nullopt);
        return;
    }
    const QByteArray frame = buildACPAudioFrame((*chunks)[next].data);
    sendMessage(socket, ACPTransportMessage::makeBinary(frame),
                [this, socket, chunks, next, done](const std::optional<ACPFailure> &error) {
                    if (error) {
                        done(error);
                        return;
                    }
                    flushChunks(socket, chunks, next + 1, done);
                });
}

void ACPRecognitionClient::handleEndAnswer(const QString &body, Done done)
{
    acquireSend([this, body, done] {
        // An end answer without a pending end action is ignored, so an unexpected "e" cannot close
        // the client.
        if (m_isClosed || !m_endAction) {
            releaseSend();
            done();
            return;
        }
        if (!body.isEmpty()) {
            fail(ACPFailure::client(ACPClientError::server(body)));
            releaseSend();
            done();
            return;
        }
        cancelTransition();
        m_ready = false;
        m_hasPendingUtterance = false;
        reportInterim(QString());
        const EndAction action = *std::exchange(m_endAction, std::nullopt);
        // A reload normally starts again on the same connection. When finishing was requested
        // during the reload, it does so only if audio is waiting, since closing now would lose
        // that audio; acceptStart() then flushes it and sends the final end command.
        if (action == EndAction::ReloadConfiguration && (!m_finishRequested || !m_pendingAudio.empty())) {
            // Restart on the same connection; the new recognition's times count from where its audio begins.
            m_epochTimelineOffsetMilliseconds = nextEpochTimelineOffset();
            sendStartCommand([this, done](const std::optional<ACPFailure> &error) {
                if (error)
                    fail(*error);
                releaseSend();
                done();
            });
            return;
        }
        // Reached after a final end, or after a reload with finishing requested and nothing left
        // to recognize. close() also calls the waiting finish completions.
        close();
        releaseSend();
        done();
    });
}

// MARK: audio

void ACPRecognitionClient::sendAudio(const QByteArray &chunk, std::function<void()> completion)
{
    // Frees the lock first and then posts the completion, which runs for dropped and failed chunks
    // as well, so a caller can use it to pace its audio.
    auto finished = [this, completion = std::move(completion)] {
        releaseSend();
        if (completion)
            post(completion);
    };
    acquireSend([this, chunk, finished] {
        if (m_finishRequested || m_isClosed || chunk.isEmpty()) {
            finished();
            return;
        }
        // The chunk's position in all audio received, waiting or sent. With chunks of 3200 bytes
        // the second one starts at byte 3200, which is 100 ms.
        const qint64 startByteOffset = m_receivedAudioByteCount;
        m_receivedAudioByteCount += chunk.size();
        // While an end or start is in progress m_ready is false, so audio goes to the waiting list
        // below instead of into a recognition that is closing.
        if (m_ready && m_socket) {
            sendMessage(m_socket, ACPTransportMessage::makeBinary(buildACPAudioFrame(chunk)),
                        [this, finished](const std::optional<ACPFailure> &error) {
                            if (error)
                                fail(*error);
                            else
                                scheduleReloadIfNeeded();
                            finished();
                        });
            return;
        }
        // Exactly the limit still fits: with 1,916,800 bytes waiting, a chunk of 3200 is kept and
        // the next one fails the client.
        if (m_pendingAudioByteCount + chunk.size() > kPendingAudioLimitBytes) {
            if (!m_didReportPendingAudioOverflow) {
                m_didReportPendingAudioOverflow = true;
                fail(ACPFailure::client(ACPClientError::server(ACPClientError::pendingAudioOverflowText)));
            }
        } else {
            m_pendingAudio.push_back({chunk, startByteOffset});
            m_pendingAudioByteCount += chunk.size();
        }
        finished();
    });
}

// MARK: sending

void ACPRecognitionClient::sendMessage(ACPRecognitionTransport *socket, const ACPTransportMessage &message,
                                       SendDone done)
{
    // Tested before the connection pointer is used, which matters for callbacks that captured it
    // before close() let it go.
    if (m_isClosed) {
        done(closedError());
        return;
    }
    const quint64 sendID = ++m_nextSendID;
    auto send = std::make_unique<InFlightSend>();
    send->done = std::move(done);
    send->timeout.reset(m_clock.createTimer());
    connect(send->timeout.get(), &ClockTimer::timeout, this,
            [this] { fail(ACPFailure::client(ACPClientError::server(ACPClientError::sendTimeoutText))); });
    send->timeout->start(m_transitionTimeout);
    // Entered before the transport is called, so that an answer finds its entry however early it
    // comes.
    m_inFlightSends.emplace(sendID, std::move(send));
    socket->send(message, [this, sendID](const ACPRecognitionTransport::SendOutcome &sent) { completeSend(sendID, sent); });
}

void ACPRecognitionClient::completeSend(quint64 sendID, const ACPRecognitionTransport::SendOutcome &sent)
{
    const auto found = m_inFlightSends.find(sendID);
    if (found == m_inFlightSends.end())
        return; // already completed: a late answer changes nothing
    // Moved out before the entry is erased, since erasing destroys it, and called last because
    // done may send again and add to the map.
    const SendDone done = std::move(found->second->done);
    m_inFlightSends.erase(found);
    if (!sent)
        done(ACPFailure::connection(sent.error()));
    else if (m_isClosed)
        done(closedError()); // it went out, but the client closed meanwhile
    else
        done(std::nullopt);
}

// MARK: finishing

void ACPRecognitionClient::finish(std::function<void()> completion)
{
    // For calls that find no connection, either before a start or after closing: there is nothing
    // to wait for.
    auto returnNow = [this, completion] {
        if (completion)
            post(completion);
    };
    // Audio passed to sendAudio() before this call holds or awaits the lock ahead of it and is
    // still accepted; audio that gets the lock later is dropped, because m_finishRequested is then
    // set.
    acquireSend([this, completion, returnNow] {
        if (!m_socket) {
            releaseSend();
            returnNow();
            return;
        }
        const bool alreadyRequested = std::exchange(m_finishRequested, true);
        cancelReloadTask();
        // The newer vocabulary was not applied to this recognition and the reload has just been
        // cancelled, so it is reported as saved. Once finishing, neither acceptStart() nor fail()
        // reports its state.
        if (!alreadyRequested && m_desiredVocabularyRevision != m_appliedVocabularyRevision)
            reportVocabularyState(ACPVocabularyApplicationState::Kind::Saved, m_desiredVocabularyRevision);
        releaseSend();
        // Called from close(), whether the end was normal or a failure. Further finish() calls
        // only add their completion and share the first call's end command and timer.
        m_finishContinuations.push_back(completion ? Done(completion) : Done([] {}));
        if (alreadyRequested)
            return;
        m_finishTimer = m_clock.createTimer(this);
        connect(m_finishTimer, &ClockTimer::timeout, this,
                [this] { fail(ACPFailure::client(ACPClientError::server(ACPClientError::finishTimeoutText))); });
        // Leaves room for two transitions, such as a start or reload under way and then the final
        // end, plus 4 s: 34 s with a transition time-out of 15 s.
        m_finishTimer->start(2 * m_transitionTimeout + std::chrono::seconds(4));
        post([this] { sendEndCommand([] {}); });
    });
}

void ACPRecognitionClient::sendEndCommand(Done done)
{
    acquireSend([this, done] {
        if (!m_socket) {
            close();
            releaseSend();
            done();
            return;
        }
        if (!m_ready || m_isStarting || m_endAction) {
            // A start in progress sends the end command once accepted; a reload in progress ends
            // through its end answer.
            releaseSend();
            done();
            return;
        }
        // Cleared before the command goes out, and the end action set with it, so that the answer
        // is recognized and a second end command is held back by the test above.
        m_ready = false;
        m_endAction = EndAction::Finish;
        beginTransition();
        sendMessage(m_socket, ACPTransportMessage::makeText(acpEndCommand()),
                    [this, done](const std::optional<ACPFailure> &error) {
                        if (error)
                            fail(*error);
                        releaseSend();
                        done();
                    });
    });
}

// MARK: transition time-out

void ACPRecognitionClient::beginTransition()
{
    cancelTransition();
    // Read after cancelTransition() has raised it. If this timer captures 5 and a cancel raises
    // the number to 6, a late time-out finds 5 and 6 different and does nothing.
    const quint64 transitionID = m_transitionID;
    m_transitionTimer = m_clock.createTimer(this);
    connect(m_transitionTimer, &ClockTimer::timeout, this, [this, transitionID] {
        if (transitionID == m_transitionID)
            fail(ACPFailure::client(ACPClientError::server(ACPClientError::transitionTimeoutText)));
    });
    m_transitionTimer->start(m_transitionTimeout);
}

void ACPRecognitionClient::cancelTransition()
{
    ++m_transitionID;
    if (m_transitionTimer) {
        m_transitionTimer->stop();
        m_transitionTimer->deleteLater();
        m_transitionTimer = nullptr;
    }
}

// MARK: failing and closing

void ACPRecognitionClient::fail(const ACPFailure &error)
{
    if (m_isClosed)
        return;
    // Set before anything else so that closedError() gives this reason to the sends and
    // completions that close() settles.
    m_terminalError = error;
    if (!m_finishRequested && m_desiredVocabularyRevision != m_appliedVocabularyRevision)
        reportVocabularyState(ACPVocabularyApplicationState::Kind::Failed, m_desiredVocabularyRevision,
                              error.description());
    // Comes before close(), whose own resumeStart() then finds nothing left to call.
    resumeStart(error);
    reportError(error.description());
    // The connection failure is left out once finishing was requested, while the error text is
    // still reported.
    if (!m_finishRequested && m_handlers.connectionFailed)
        m_handlers.connectionFailed(error.description());
    close();
}

void ACPRecognitionClient::close()
{
    // Set first: the calls posted below and sends still waiting for the lock look at it to tell
    // that the client has ended.
    m_isClosed = true;
    m_apiKey.clear();
    m_recoveryKeyProvider = {};
    cancelTransition();
    if (m_finishTimer) {
        m_finishTimer->stop();
        m_finishTimer->deleteLater();
        m_finishTimer = nullptr;
    }
    cancelReloadTask();
    replaceSocket(nullptr);
    m_ready = false;
    m_isStarting = false;
    m_pendingAudio.clear();
    m_pendingAudioByteCount = 0;
    // Answers a start that is still waiting, for example when the client is closed without an
    // error; it then receives a cancellation.
    resumeStart(closedError());
    for (Done &finished : std::exchange(m_finishContinuations, {}))
        post(std::move(finished));
    // A send under way no longer waits for the connection: its holder notices the closed state.
    for (const auto &[sendID, send] : m_inFlightSends) {
        send->timeout->stop();
        // Posted, because completeSend() erases from the map this loop walks and destroys the
        // send's timer, whose time-out may be what led here. The holder gets an error and can
        // release the send lock; a later answer from the transport finds no entry.
        post([this, sendID = sendID] { completeSend(sendID, ACPRecognitionTransport::SendOutcome()); });
    }
}

} // namespace voxlane
