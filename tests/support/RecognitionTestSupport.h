#pragma once

// Helpers of the recognition tests: an event loop to wait in, the speech-service stand-in of
// tools/acp-standin with a script and a log per test, and handlers that record what a client reports.

#include "EventLoopWait.h"
#include "StandinProcess.h"
#include "recognition/ACPRecognitionClient.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <functional>

namespace voxlane::test {

// The process's QCoreApplication, created on first use.
inline void ensureApplication()
{
    coreApplication();
}


// A chunk of PCM whose bytes all carry the given value.
QByteArray pcmChunk(qsizetype size, char fill);
// The hex SHA-256 of a chunk, as the stand-in logs each frame's payload.
QString sha256Hex(const QByteArray &bytes);

// A result document as the service sends it.
QJsonObject resultDocument(const QString &text, const QJsonArray &results = {});

// One rule of the file stand-in's script: `answer` (its fields beside "on" and "nth") given to the
// nth request of the kind `on`.
inline QJsonObject fileStandInRule(const char *on, int nth, QJsonObject answer)
{
    answer.insert(QStringLiteral("on"), QString::fromLatin1(on));
    answer.insert(QStringLiteral("nth"), nth);
    return answer;
}

class ACPStandin
{
public:
    // Starts the stand-in with a script (see tools/acp-standin/acp_standin.py).
    bool start(const QJsonObject &script = {});
    QString errorText() const { return m_process.errorText(); }
    QUrl endpoint() const;
    // The asynchronous interface's job collection on the same port.
    QUrl asyncEndpoint() const;

    // The log so far, one object per line.
    QList<QJsonObject> log() const;
    // The logged entries of one event ("text", "binary", "connect", "close", "sent", ...).
    QList<QJsonObject> entries(const QString &event) const;
    // The texts the client sent, in order.
    QStringList texts() const;
    // The SHA-256 of every audio frame's payload, in order.
    QStringList framePayloads() const;

private:
    QTemporaryDir m_folder;
    StandinProcess m_process;
};

// Records everything a client reports.
struct RecordedReports {
    QList<ACPRecognition> results;
    QList<RecognitionLanguage> resultLanguages;
    QStringList interims;
    QStringList errors;
    QStringList connectionFailures;
    QList<ACPVocabularyApplicationState> vocabularyStates;
    // Called after a vocabulary state was recorded, as a run's handler would hand it on.
    std::function<void(const ACPVocabularyApplicationState &)> onVocabularyState;

    ACPRecognitionHandlers handlers();
};

// A client whose connections go to the stand-in, with its reports and the outcome of its start.
struct ClientUnderTest {
    ClientUnderTest(const QUrl &endpoint, const Clock &clock);

    void start(const QString &apiKey, const QString &profileWords, qint64 revision, qint64 timelineOffset,
               RecognitionLanguage language = RecognitionLanguage::japanese, RecoveryKeyProvider provider = {});
    // Finishes and waits until the client has closed.
    bool finishAndWait();

    RecordedReports reports;
    std::unique_ptr<ACPRecognitionClient> client;
    bool startCompleted = false;
    std::optional<ACPFailure> startError;
};

} // namespace voxlane::test
