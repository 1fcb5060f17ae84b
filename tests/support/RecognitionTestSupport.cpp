/*
 * Drives a recognition client against a scripted server process and records what both sides saw.
 * ACPStandin writes the script to a file, starts the server with it and later reads back the log
 * that the server writes. ClientUnderTest connects a real client to that server, and
 * RecordedReports collects the client's callbacks in lists. The server must be started before its
 * endpoints are read, since they contain its port.
 */
#include "RecognitionTestSupport.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>

namespace voxlane::test {

QByteArray pcmChunk(qsizetype size, char fill)
{
    return QByteArray(size, fill);
}

// Lowercase hex, to compare sent audio with the digests that framePayloads() returns.
QString sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QJsonObject resultDocument(const QString &text, const QJsonArray &results)
{
    QJsonObject document{{QStringLiteral("text"), text}};
    // Without results the key is left out altogether, rather than sent as an empty array.
    if (!results.isEmpty())
        document.insert(QStringLiteral("results"), results);
    return document;
}

bool ACPStandin::start(const QJsonObject &script)
{
    ensureApplication();
    const QString scriptPath = m_folder.filePath(QStringLiteral("script.json"));
    QFile file(scriptPath);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(script).toJson());
    // Closed before the process starts, so the buffered script is on disk when the server opens
    // it.
    file.close();
    // A generous start-up time: the machine may be busy with builds and other test processes.
    return m_process.start(QStringLiteral("tools/acp-standin/acp_standin.py"),
                           {QStringLiteral("--script"), scriptPath, QStringLiteral("--log"),
                            m_folder.filePath(QStringLiteral("log.jsonl"))},
                           30000);
}

QUrl ACPStandin::endpoint() const
{
    return QUrl(QStringLiteral("ws://127.0.0.1:%1/v1/nolog/").arg(m_process.port()));
}

QUrl ACPStandin::asyncEndpoint() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/v2/recognitions").arg(m_process.port()));
}

// Reads the whole file anew on each call, so the result holds what has been logged so far and can
// grow between calls. Before the log exists the list is empty.
QList<QJsonObject> ACPStandin::log() const
{
    QFile file(m_folder.filePath(QStringLiteral("log.jsonl")));
    QList<QJsonObject> entries;
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    for (const QByteArray &line : file.readAll().split('\n')) {
        // The log has one JSON object per line, and the split leaves an empty piece after the last
        // newline. A line that does not parse becomes an empty object, which entries() passes over
        // for any named event.
        if (!line.isEmpty())
            entries.append(QJsonDocument::fromJson(line).object());
    }
    return entries;
}

QList<QJsonObject> ACPStandin::entries(const QString &event) const
{
    QList<QJsonObject> matching;
    for (const QJsonObject &entry : log()) {
        if (entry.value(QStringLiteral("event")).toString() == event)
            matching.append(entry);
    }
    return matching;
}

QStringList ACPStandin::texts() const
{
    QStringList texts;
    for (const QJsonObject &entry : entries(QStringLiteral("text")))
        texts.append(entry.value(QStringLiteral("text")).toString());
    return texts;
}

// The log carries a SHA-256 digest for each binary frame, not the audio, so tests compare digests
// in order of arrival.
QStringList ACPStandin::framePayloads() const
{
    QStringList payloads;
    for (const QJsonObject &entry : entries(QStringLiteral("binary")))
        payloads.append(entry.value(QStringLiteral("sha256")).toString());
    return payloads;
}

// The handlers capture this object's address, so it has to stay in place and outlive the client
// that holds them.
ACPRecognitionHandlers RecordedReports::handlers()
{
    ACPRecognitionHandlers handlers;
    handlers.result = [this](const ACPRecognition &result, RecognitionLanguage language) {
        // Both lists grow together: the language at an index belongs to the result at the same
        // index.
        results.append(result);
        resultLanguages.append(language);
    };
    handlers.interim = [this](const QString &text) { interims.append(text); };
    handlers.error = [this](const QString &text) { errors.append(text); };
    handlers.connectionFailed = [this](const QString &text) { connectionFailures.append(text); };
    handlers.vocabularyState = [this](const ACPVocabularyApplicationState &state) {
        // Recorded before the hook runs, so a hook that looks at the list already finds this state
        // in it.
        vocabularyStates.append(state);
        if (onVocabularyState)
            onVocabularyState(state);
    };
    return handlers;
}

ClientUnderTest::ClientUnderTest(const QUrl &endpoint, const Clock &clock)
{
    ensureApplication();
    // The endpoint is captured by value because the factory can run after the constructor's
    // argument is gone. Each call makes a new transport to the same address.
    client = std::make_unique<ACPRecognitionClient>(reports.handlers(), clock,
                                                    [endpoint] { return new WebSocketACPTransport(endpoint); });
}

void ClientUnderTest::start(const QString &apiKey, const QString &profileWords, qint64 revision,
                            qint64 timelineOffset, RecognitionLanguage language, RecoveryKeyProvider provider)
{
    // The outcome arrives through the callback, so a test has to wait for startCompleted before it
    // reads startError. Neither is reset here, so after a second start they still hold the first
    // outcome until the callback runs again.
    client->start(apiKey, profileWords, revision, timelineOffset, language, std::move(provider),
                  [this](const std::optional<ACPFailure> &error) {
                      startCompleted = true;
                      startError = error;
                  });
}

bool ClientUnderTest::finishAndWait()
{
    bool finished = false;
    client->finish([&finished] { finished = true; });
    return waitUntil([&finished] { return finished; });
}

} // namespace voxlane::test
