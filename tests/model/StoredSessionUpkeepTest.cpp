// The store's start-up upkeep reads a session document a piece at a time: the same findings as
// the reading of the whole text, whatever the file holds, and a long session costs the upkeep a
// piece of its document, never its text.

#include "SessionStoreTestSupport.h"

#include "model/StoredSessionUpkeep.h"

#include <QBuffer>
#include <QJsonArray>

using namespace voxlane;
using namespace store_test;

namespace stored_session_upkeep_test {
namespace {

std::optional<StoredSessionUpkeep> upkeepOfPieces(const QByteArray &text)
{
    QBuffer buffer;
    buffer.setData(text);
    EXPECT_TRUE(buffer.open(QIODevice::ReadOnly));
    return readStoredSessionUpkeepFile(buffer);
}

std::optional<StoredSessionUpkeep> upkeepOfWholeText(const QByteArray &text)
{
    const DecodeResult<JsonTape> tape = parseJsonTape(text);
    if (!tape.ok())
        return std::nullopt;
    return readStoredSessionUpkeep(tape.value().root());
}

void expectSameUpkeep(const std::optional<StoredSessionUpkeep> &actual, const std::optional<StoredSessionUpkeep> &expected)
{
    ASSERT_EQ(actual.has_value(), expected.has_value());
    if (!expected)
        return;
    EXPECT_EQ(actual->lacksRecognitionLanguages, expected->lacksRecognitionLanguages);
    ASSERT_EQ(actual->audio.has_value(), expected->audio.has_value());
    if (expected->audio) {
        EXPECT_TRUE(actual->audio->recordings == expected->audio->recordings);
        EXPECT_EQ(actual->audio->runIDs, expected->audio->runIDs);
    }
}

// A session with a recording, a run and utterances whose texts hold what ends a value when read
// carelessly.
VoxlaneSession recordedSession(int items)
{
    VoxlaneSession session = makeTestSession(uuid(1));
    InputConfiguration input;
    input.id = uuid(2);
    session.inputs = {input};
    AudioRecording take;
    take.id = uuid(3);
    take.recognitionRunID = uuid(4);
    take.relativePath = QStringLiteral("audio/take.wav");
    take.recognitionStartedAt = date("2025-03-14T10:00:00Z");
    take.codec = QStringLiteral("ima-adpcm");
    session.recordings = {take};
    RecognitionRun run;
    run.id = uuid(4);
    run.startedAt = date("2025-03-14T10:00:00Z");
    session.recognitionRuns = {run};
    for (int i = 0; i < items; ++i) {
        TranscriptItem item = makeItem(uuid(quint32(100 + i)), qint64(i) * 1000);
        item.text = QStringLiteral("発言 %1 \\\"}] ,\n{[\\").arg(i);
        session.transcripts.append(item);
    }
    return session;
}

QByteArray withMember(const QByteArray &text, const QString &key, const QJsonValue &value)
{
    QJsonObject document = QJsonDocument::fromJson(text).object();
    document.insert(key, value);
    return QJsonDocument(document).toJson();
}

// The document's list `key` with `change` made to its element `index`.
QByteArray withElement(const QByteArray &text, const QString &key, int index,
                       const std::function<void(QJsonObject &)> &change)
{
    QJsonArray list = QJsonDocument::fromJson(text).object().value(key).toArray();
    QJsonObject element = list.at(index).toObject();
    change(element);
    list.replace(index, element);
    return withMember(text, key, list);
}

TEST(StoredSessionUpkeepTest, EveryDocumentGivesWhatTheWholeTextGives)
{
    const QByteArray stored = storedText(recordedSession(4));
    const QByteArray compact = QJsonDocument::fromJson(stored).toJson(QJsonDocument::Compact);
    const auto withoutLanguage = [](QJsonObject &element) { element.remove(QStringLiteral("recognitionLanguage")); };
    const QByteArray itemWithoutLanguage = withElement(stored, QStringLiteral("transcripts"), 2, withoutLanguage);
    QJsonArray mixedItems = QJsonDocument::fromJson(itemWithoutLanguage).object().value("transcripts").toArray();
    mixedItems.append(3);
    QByteArray badItem = compact;
    badItem.replace("\"startMilliseconds\":1000,", "\"startMilliseconds\":1000x,");
    QByteArray escapedKey = compact;
    escapedKey.replace("\"transcripts\"", "\"\\u0074ranscripts\"");
    QByteArray repeatedTranslations = compact;
    repeatedTranslations.chop(1);
    repeatedTranslations += ",\"translations\":[],\"translations\":[3]}";

    struct Case {
        const char *name;
        QByteArray text;
        bool lacks;
        bool decodes;
    };
    const Case cases[] = {
        {"the stored form", stored, false, true},
        {"compact", compact, false, true},
        {"spaces everywhere", QByteArray(compact).replace(",\"", " \n\t,\r\n \"").replace("\":", "\" : "), false, true},
        {"an utterance without its language", itemWithoutLanguage, true, true},
        {"an utterance whose language is null",
         withElement(stored, QStringLiteral("transcripts"), 0,
                     [](QJsonObject &item) { item.insert(QStringLiteral("recognitionLanguage"), QJsonValue::Null); }),
         true, true},
        {"an input without its language", withElement(stored, QStringLiteral("inputs"), 0, withoutLanguage), true, true},
        {"utterances without a language beside one that is no object",
         withMember(stored, QStringLiteral("transcripts"), mixedItems), false, false},
        {"an utterance that does not decode",
         withElement(stored, QStringLiteral("transcripts"), 1,
                     [](QJsonObject &item) { item.insert(QStringLiteral("id"), 5); }),
         false, false},
        {"a translation that does not decode", withMember(stored, QStringLiteral("translations"), QJsonArray{3}), false,
         false},
        {"a live translation that does not decode",
         withMember(stored, QStringLiteral("realtimeTranslations"), QJsonArray{QJsonObject()}), false, false},
        {"transcripts null", withMember(stored, QStringLiteral("transcripts"), QJsonValue::Null), false, true},
        {"transcripts not a list", withMember(stored, QStringLiteral("transcripts"), QJsonObject()), false, false},
        {"a syntax error in an utterance", badItem, false, false},
        {"a key written with escapes", escapedKey, false, true},
        {"a repeated list", repeatedTranslations, false, false},
        {"the document cut short", compact.first(compact.size() - 40), false, false},
        {"no text", "", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<StoredSessionUpkeep> expected = upkeepOfWholeText(c.text);
        expectSameUpkeep(upkeepOfPieces(c.text), expected);
        // The cases are what their names say.
        if (expected) {
            EXPECT_EQ(expected->lacksRecognitionLanguages, c.lacks);
            EXPECT_EQ(expected->audio.has_value(), c.decodes);
        }
    }
    const std::optional<StoredSessionUpkeep> read = upkeepOfPieces(stored);
    ASSERT_TRUE(read && read->audio);
    EXPECT_EQ(read->audio->recordings.size(), 1);
    EXPECT_EQ(read->audio->runIDs, QList<QUuid>{uuid(4)});
}

// A line of /proc/self/status in KiB.
qint64 statusKibibytes(const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// The process's peak resident memory starts again from what it holds now; false where the system
// does not allow it.
bool resetPeakResidentMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1 && clear.flush();
}

// A start with a long session in the store: the upkeep still removes the audio file no recording
// names and keeps the one listed, and its peak memory is a piece of the document, not its text
// (read whole, 32 MB of text and its tape would be held at once).
TEST(StoredSessionUpkeepTest, TheUpkeepOfALongSessionHoldsAPieceOfItsDocument)
{
    StoreFolders folders;
    const QString folder = folders.root() + u'/' + uuidText(uuid(1));
    // Written an utterance at a time, so that the test itself never holds the document.
    QJsonObject document = QJsonDocument::fromJson(storedText(recordedSession(0))).object();
    const QByteArray empty = QJsonDocument(document).toJson(QJsonDocument::Compact);
    const qsizetype list = empty.indexOf("\"transcripts\":[]") + qsizetype(sizeof "\"transcripts\":[") - 1;
    ASSERT_GT(list, 16);
    const QByteArray item =
        QJsonDocument(QJsonArray{toJson(recordedSession(1).transcripts.first())}).toJson(QJsonDocument::Compact).sliced(1).chopped(1);
    const qint64 documentBytes = 32 << 20;
    writeBytes(folder + "/session.json", empty.first(list));
    {
        QFile file(folder + "/session.json");
        ASSERT_TRUE(file.open(QIODevice::Append));
        for (qint64 written = 0; written < documentBytes; written += item.size() + 1) {
            if (written > 0)
                file.write(",");
            file.write(item);
        }
        file.write(empty.sliced(list));
    }
    ASSERT_GE(QFileInfo(folder + "/session.json").size(), documentBytes);
    for (const char *name : {"/audio/take.wav", "/audio/left-over.wav"}) {
        writeBytes(folder + name, "x");
        QFile earlier(folder + name);
        ASSERT_TRUE(earlier.open(QIODevice::ReadWrite));
        ASSERT_TRUE(earlier.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600), QFileDevice::FileModificationTime));
    }

    SessionStore store(folders.root(), folders.legacyRoot(), true, Clock::system(), SessionStoreMaintenance::deferred);
    if (!resetPeakResidentMemory())
        GTEST_SKIP() << "the peak resident memory cannot be reset here";
    const qint64 before = statusKibibytes("VmHWM");
    store.runDeferredMaintenance();
    const qint64 peakGrowth = (statusKibibytes("VmHWM") - before) * 1024;

    EXPECT_EQ(filesBelow(folder), (QStringList{"audio/take.wav", "session.json"}));
#ifdef VOXLANE_SANITIZED
    // The address sanitizer keeps freed blocks in its quarantine (256 MB by default) and shadows
    // every byte, so the pieces the reader has let go of stay resident: its peak says nothing here.
    (void)peakGrowth;
#else
    EXPECT_LT(peakGrowth, documentBytes / 4) << "the peak grew by " << peakGrowth << " bytes";
#endif
}

} // namespace
} // namespace stored_session_upkeep_test
