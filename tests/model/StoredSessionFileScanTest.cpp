// The list row of a stored session read from its file a piece at a time: the same header as the
// scan of the whole text, whatever the file holds.

#include "SessionStoreTestSupport.h"

#include "model/StoredSessionFileScan.h"

#include <QBuffer>
#include <QJsonArray>

using namespace voxlane;
using namespace store_test;

namespace stored_session_file_scan_test {
namespace {

// A device that counts the largest piece asked of it.
class CountingBuffer : public QBuffer
{
public:
    qint64 largestRead = 0;

protected:
    qint64 readData(char *data, qint64 length) override
    {
        largestRead = std::max(largestRead, length);
        return QBuffer::readData(data, length);
    }
};

std::optional<StoredSessionHeader> scanPieces(const QByteArray &text, qint64 *largestRead = nullptr)
{
    CountingBuffer buffer;
    buffer.setData(text);
    EXPECT_TRUE(buffer.open(QIODevice::ReadOnly));
    std::optional<StoredSessionHeader> header = scanStoredSessionFile(buffer);
    if (largestRead)
        *largestRead = buffer.largestRead;
    return header;
}

void expectSameHeader(const std::optional<StoredSessionHeader> &actual, const std::optional<StoredSessionHeader> &expected)
{
    ASSERT_EQ(actual.has_value(), expected.has_value());
    if (!expected)
        return;
    EXPECT_EQ(actual->id, expected->id);
    EXPECT_EQ(actual->ownerAccountID, expected->ownerAccountID);
    EXPECT_EQ(actual->hasChildMetadata, expected->hasChildMetadata);
    EXPECT_EQ(actual->childSourceSessionID, expected->childSourceSessionID);
    ASSERT_EQ(actual->summary.has_value(), expected->summary.has_value());
    if (expected->summary) {
        EXPECT_TRUE(*actual->summary == *expected->summary);
        EXPECT_EQ(actual->summary->transcriptCount, expected->summary->transcriptCount);
        EXPECT_EQ(actual->summary->latestTranscriptAt, expected->summary->latestTranscriptAt);
        EXPECT_EQ(actual->summary->latestTranscriptMilliseconds, expected->summary->latestTranscriptMilliseconds);
    }
}

VoxlaneSession spokenSession(int items)
{
    VoxlaneSession session = makeTestSession(uuid(1), QStringLiteral("A"), QStringLiteral("話 \"引用\" [括弧] {波}"));
    for (int i = 0; i < items; ++i) {
        TranscriptItem item = makeItem(uuid(quint32(100 + i)), qint64(i % 7) * 1000,
                                       date("2025-03-14T10:00:00Z").addSecs((i * 37) % 101));
        // Texts with what ends a value or a string when read carelessly.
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

TEST(StoredSessionFileScanTest, EveryDocumentGivesTheHeaderOfTheWholeTextsScan)
{
    const QByteArray stored = storedText(spokenSession(5));
    const QByteArray compact = QJsonDocument::fromJson(stored).toJson(QJsonDocument::Compact);
    QJsonObject itemWithoutStart = toJson(makeItem(uuid(9), 0));
    itemWithoutStart.remove(QStringLiteral("startMilliseconds"));
    QByteArray badItem = stored;
    badItem.replace("\"startMilliseconds\": 0", "\"startMilliseconds\": 0x");
    QByteArray escapedKey = compact;
    escapedKey.replace("\"transcripts\"", "\"\\u0074ranscripts\"");
    QByteArray repeated = compact;
    repeated.chop(1);
    repeated += ",\"transcripts\":[]}";
    QByteArray trailingComma = compact;
    trailingComma.replace("}]", "},]");

    struct Case {
        const char *name;
        QByteArray text;
    };
    const Case cases[] = {
        {"the stored form", stored},
        {"compact", compact},
        {"spaces everywhere", QByteArray(compact).replace(",", " \n\t,\r\n ").replace(":", " : ")},
        {"no utterances", storedText(makeTestSession(uuid(2)))},
        {"a translation", storedText(childOf(spokenSession(2), uuid(3), VoxlaneSessionRole::translation))},
        {"a subtitle copy", storedText(childOf(spokenSession(2), uuid(4), VoxlaneSessionRole::subtitle))},
        {"transcripts null", withMember(stored, QStringLiteral("transcripts"), QJsonValue::Null)},
        {"transcripts not a list", withMember(stored, QStringLiteral("transcripts"), QJsonObject())},
        {"an item without its start", withMember(stored, QStringLiteral("transcripts"), QJsonArray{itemWithoutStart})},
        {"an item that is a number", withMember(stored, QStringLiteral("transcripts"), QJsonArray{3})},
        {"a syntax error in an item", badItem},
        {"a key written with escapes", escapedKey},
        {"a repeated transcript", repeated},
        {"a comma after the last item", trailingComma},
        {"text after the document", compact + " x"},
        {"the document cut short", compact.first(compact.size() - 40)},
        {"a list at the top", "[" + compact + "]"},
        {"an empty object", "{}"},
        {"no text", ""},
        {"a title of the wrong type", withMember(stored, QStringLiteral("title"), 3)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        expectSameHeader(scanPieces(c.text), scanStoredSession(c.text));
    }
    // The cases above that must list.
    ASSERT_TRUE(scanPieces(stored) && scanPieces(stored)->summary);
    EXPECT_EQ(scanPieces(stored)->summary->transcriptCount, 5);
}

// A document of many pieces: its items straddle the pieces' edges, and no read asks for the whole,
// nor for as much as the C library maps in a block of its own (128 KiB): a large piece asked for
// and freed for each document of a long list raised that bound, and the memory the library keeps,
// for the rest of the process.
TEST(StoredSessionFileScanTest, ALongDocumentIsReadInPiecesWithTheSameHeader)
{
    const QByteArray stored = storedText(spokenSession(12'000));
    ASSERT_GT(stored.size(), 4 << 20);
    qint64 largestRead = 0;
    const std::optional<StoredSessionHeader> header = scanPieces(stored, &largestRead);
    expectSameHeader(header, scanStoredSession(stored));
    ASSERT_TRUE(header && header->summary);
    EXPECT_EQ(header->summary->transcriptCount, 12'000);
    EXPECT_LT(largestRead, 128 * 1024);
}

} // namespace
} // namespace stored_session_file_scan_test
