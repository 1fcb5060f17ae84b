#include "SessionTestData.h"

#include "model/JsonTape.h"
#include "model/VoxlaneSession.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <random>

using namespace voxlane;
using namespace session_test;

namespace {

// The tape's value as Qt's, to compare with what QJsonDocument reads.
QJsonValue toQt(const JsonTapeValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null: return QJsonValue(QJsonValue::Null);
    case QJsonValue::Bool: return value.toBool();
    case QJsonValue::Double: {
        const qint64 integer = value.toInteger(0);
        if (integer != 0 || value.toDouble() == 0.0)
            return QJsonValue(integer);
        return value.toDouble();
    }
    case QJsonValue::String: return value.toString();
    case QJsonValue::Array: {
        QJsonArray array;
        for (JsonTapeValue::Cursor c = value.children(); !c.atEnd(); c.next())
            array.append(toQt(c.value()));
        return array;
    }
    case QJsonValue::Object: {
        QJsonObject object;
        for (JsonTapeValue::Cursor c = value.children(); !c.atEnd(); c.next())
            object.insert(c.key(), toQt(c.value())); // a repeated key: the last counts
        return object;
    }
    case QJsonValue::Undefined: break;
    }
    return QJsonValue(QJsonValue::Undefined);
}

QByteArray textOf(const QJsonValue &value)
{
    return value.isObject() ? QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact)
                            : QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
}

// The tape takes and refuses what QJsonDocument does, with the same error at the same offset,
// and reads the same values.
void expectSameAsQt(const QByteArray &text)
{
    QJsonParseError qtError;
    const QJsonDocument document = QJsonDocument::fromJson(text, &qtError);
    JsonTape::SyntaxError error;
    const JsonTape tape = JsonTape::parse(text, &error);
    const std::string shown = text.left(200).toStdString();
    ASSERT_EQ(int(error.error), int(qtError.error)) << shown << " | " << error.errorString().toStdString();
    if (qtError.error != QJsonParseError::NoError) {
        EXPECT_EQ(error.offset, qtError.offset) << shown;
        EXPECT_TRUE(tape.isEmpty());
        return;
    }
    const QJsonValue qt = document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
    EXPECT_EQ(textOf(toQt(tape.root())), textOf(qt)) << shown;
}

QByteArray nested(int depth, const char *open, const char *close)
{
    return QByteArray(open).repeated(depth) + QByteArray(close).repeated(depth);
}

} // namespace

TEST(JsonTape, TakesAndRefusesWhatQtDoesWithTheSameValues)
{
    const QByteArray texts[] = {
        // structure and white space
        "{}", "[]", " \t\r\n{ } \n", "\xEF\xBB\xBF{}", "\xEF\xBB\xBF", "", "   ", "{} x", "{}}", "[1,\f2]",
        "{\"a\":1,}", "{\"a\" 1}", "{\"a\":}", "{,}", "{\"a\":1 \"b\":2}", "{1:2}", "[1,]", "[,1]", "[1 2]", "[1",
        "{\"a\":1", "{\"a\"", "{\"a\":", "[", "{", "]", "\"text\"", "123", "true", "null", "[[[]],[{}],{\"x\":[]}]",
        // literals
        "[nul]", "[nulL]", "[null", "[tru]", "[true]", "[false]", "[fals]", "[falsee]", "[True]",
        // numbers
        "[0]", "[-0]", "[-0.0]", "[01]", "[1.]", "[.5]", "[-.5]", "[1e5]", "[1E+5]", "[2.5e-3]", "[1e]", "[1e+]",
        "[-]", "[+1]", "[e5]", "[1.5e5.5]", "[1.5", "[9223372036854775807]", "[9223372036854775808]",
        "[-9223372036854775808]", "[-9223372036854775809]", "[99999999999999999999999]", "[1e400]", "[-1e400]",
        "[1e-400]", "[4.9e-324]", "[2.2250738585072014e-308]", "[0.1]", "[1.7976931348623157e308]",
        "[123456789012345678901234567890e-10]", "[0.30000000000000004]", "[1.0]", "[3.0e2]", "[00]", "[-01]",
        // strings and escapes
        "[\"\\u00e9\"]", "[\"\\uD83D\\uDE00\"]", "[\"\\uD800\"]", "[\"\\uDC00x\"]", "[\"\\q\"]", "[\"\\u12\"]",
        "[\"\\u12G4\"]", "[\"\\\"]", "[\"abc", "[\"a\\\"b\"]", "[\"\\/\\b\\f\\n\\r\\t\\\\\"]", "[\"a\tb\x01\"]",
        "[\"日本語\"]", "[\"😀 and more text beyond eight bytes\"]", "[\"\xC0\x80\"]", "[\"\xED\xA0\x80\"]",
        "[\"\xF4\x90\x80\x80\"]", "[\"\xFF\"]", "[\"\x80\"]", "[\"\xE3\x81\"]", "[\"\\\xC3\xA9\"]", "[\"\\\xC3\"]",
        "[\"long ascii text that runs past several words \\n and \\u0041 escapes\"]", "[\"\\", "[\"a\\", "[\"\\n\\",
        "[\"\\\"", "[\"\\u", "[\"\\u123", "[\"\\u1234", "[\"\\q",
        // keys: repeated, out of order, escaped, outside ASCII
        "{\"a\":1,\"a\":2}", "{\"b\":1,\"a\":2}", "{\"\\u0061\":1,\"a\":2}", "{\"a\":1,\"\\u0061\":2}",
        "{\"é\":1,\"e\":2,\"f\":3}", "{\"ab\":1,\"a\":2,\"abc\":3}", "{\"\":1,\"\":[2]}",
    };
    for (const QByteArray &text : texts)
        expectSameAsQt(text);
}

TEST(JsonTape, NestingStopsAtQtsLimitWithoutRecursing)
{
    for (int depth : {1024, 1025, 100'000}) {
        SCOPED_TRACE(depth);
        expectSameAsQt(nested(depth, "[", "]"));
        expectSameAsQt(QByteArray("{\"a\":").repeated(depth - 1) + "{}" + QByteArray("}").repeated(depth - 1));
        expectSameAsQt(QByteArray("[").repeated(depth)); // never closed
    }
    const JsonTape deep = JsonTape::parse(nested(1024, "[", "]"), nullptr);
    EXPECT_EQ(deep.root().size(), 1);
}

// Random damage to a real session file: whatever the parser meets, it answers as Qt does.
TEST(JsonTape, DamagedSessionFilesReadAsQtReadsThem)
{
    const QByteArray original = readData(QStringLiteral("full-session.json"));
    ASSERT_FALSE(original.isEmpty());
    const QByteArray compactText = QJsonDocument::fromJson(original).toJson(QJsonDocument::Compact);
    const char interesting[] = {'{', '}', '[', ']', '"', ',', ':', '\\', '0', '9', 'e', '.', '-', 'n', 't', 'u',
                                ' ', '\n', '\0', '\x80', '\xC3', '\xE3', '\xFF', 'a'};
    std::mt19937 random(20261213);
    auto below = [&](qsizetype n) { return qsizetype(std::uniform_int_distribution<qint64>(0, n - 1)(random)); };
    for (int round = 0; round < 3000; ++round) {
        QByteArray text = round % 2 ? original : compactText;
        const int changes = 1 + int(below(3));
        for (int change = 0; change < changes && !text.isEmpty(); ++change) {
            const qsizetype at = below(text.size());
            switch (below(5)) {
            case 0: text[at] = interesting[below(sizeof interesting)]; break;
            case 1: text.remove(at, 1 + below(4)); break;
            case 2: text.insert(at, interesting[below(sizeof interesting)]); break;
            case 3: text.truncate(at); break;
            case 4: text.insert(at, text.mid(below(text.size()), 1 + below(40))); break;
            }
        }
        expectSameAsQt(text);
        if (testing::Test::HasFatalFailure())
            return;
    }
}

TEST(JsonTape, MembersAreFoundByKeyTheLastOfRepeatedKeysCounting)
{
    const QByteArray text = R"({"a":1,"b":{"x":[1,2,{"y":3}]},"c":"three","d":null})"
                            R"( )";
    const JsonTape sorted = JsonTape::parse(text, nullptr);
    const JsonTapeValue root = sorted.root();
    EXPECT_TRUE(root.hasSortedKeys());
    EXPECT_EQ(root.member(u"a").toInteger(), 1);
    EXPECT_EQ(root.member(u"c").toString(), QStringLiteral("three"));
    EXPECT_TRUE(root.member(u"d").isNull());
    EXPECT_TRUE(root.member(u"e").isUndefined());
    EXPECT_TRUE(root.member(u"").isUndefined());
    EXPECT_TRUE(root.member(u"é").isUndefined());
    EXPECT_EQ(root.member(u"b").member(u"x").size(), 3);
    EXPECT_TRUE(root.member(u"a").member(u"a").isUndefined()); // no object

    struct Case
    {
        QByteArray text;
        QStringView key;
        qint64 value;
    };
    for (const Case &c : {Case{R"({"b":1,"a":2,"c":3})", u"a", 2}, Case{R"({"a":1,"a":2})", u"a", 2},
                          Case{R"({"a":1,"b":5,"a":3})", u"a", 3}, Case{R"({"\u0061":1,"a":4})", u"a", 4},
                          Case{R"({"a":4,"\u0061":5})", u"a", 5}, Case{R"({"é":6,"e":7})", u"é", 6},
                          Case{R"({"e":7,"é":6})", u"é", 6}, Case{R"({"ab":1,"a":8})", u"a", 8}}) {
        const JsonTape tape = JsonTape::parse(c.text, nullptr);
        EXPECT_EQ(tape.root().member(c.key).toInteger(-1), c.value) << c.text.toStdString();
    }
}

// Malformed session texts give an error, never a crash, and a repeated key in a session
// counts with its last value, as before.
TEST(JsonTape, MalformedSessionTextsGiveErrors)
{
    const QByteArray full = readData(QStringLiteral("full-session.json"));
    // Cut anywhere: a syntax error of the whole document.
    for (qsizetype length = 0; length < full.size(); length += 7) {
        const auto result = decodeSession(full.left(length));
        ASSERT_FALSE(result.ok()) << length;
        EXPECT_EQ(result.error().kind, DecodingErrorKind::dataCorrupted);
        EXPECT_TRUE(result.error().path.isEmpty());
        EXPECT_TRUE(result.error().message.startsWith(QStringLiteral("JSONとして読めません"))) << length;
    }

    const QByteArray minimal = minimalDocument();
    auto withTitle = [&](const QByteArray &title) {
        return QByteArray(minimal).replace("\"会議\"", title);
    };
    // More members after the document's own (repeating a key of it replaces its value).
    auto withMembers = [&](const QByteArray &members) {
        return minimal.chopped(1) + ',' + members + '}';
    };
    struct Case
    {
        QByteArray text;
        DecodingErrorKind kind;
        const char *path;
    };
    for (const Case &c : {
             Case{withTitle("\"bad \\u12 escape\""), DecodingErrorKind::dataCorrupted, ""},
             Case{withTitle("\"\xC3\x28\""), DecodingErrorKind::dataCorrupted, ""},
             Case{withTitle("\"\xED\xA0\x80\""), DecodingErrorKind::dataCorrupted, ""},
             Case{withTitle(nested(5000, "[", "]")), DecodingErrorKind::dataCorrupted, ""},
             Case{withTitle(nested(500, "[", "]")), DecodingErrorKind::typeMismatch, "title"},
             Case{withMembers("\"durationMilliseconds\":1e400"), DecodingErrorKind::dataCorrupted, ""},
             Case{withMembers("\"durationMilliseconds\":1e300"), DecodingErrorKind::typeMismatch, "durationMilliseconds"},
             Case{withMembers("\"durationMilliseconds\":9223372036854775808"), DecodingErrorKind::typeMismatch,
                  "durationMilliseconds"},
             Case{withMembers("\"transcripts\":[{\"id\":1e999999999}]"), DecodingErrorKind::dataCorrupted, ""},
             Case{withMembers("\"createdAt\":\"2025-03-14T09:26:53\\u005a\",\"id\":\"x\""), DecodingErrorKind::dataCorrupted, "id"},
             Case{QByteArray(minimal).replace("{", "[{").append("]"), DecodingErrorKind::typeMismatch, ""},
             Case{QByteArray(minimal).append("\0", 1), DecodingErrorKind::dataCorrupted, ""},
         }) {
        const auto result = decodeSession(c.text);
        ASSERT_FALSE(result.ok()) << c.text.left(120).toStdString();
        EXPECT_EQ(result.error().kind, c.kind) << c.text.left(120).toStdString();
        EXPECT_EQ(result.error().path.toStdString(), c.path) << c.text.left(120).toStdString();
    }

    // A repeated key counts with its last value; escapes in keys and dates are read.
    const auto repeated = decodeSession(withMembers("\"title\":\"second\","
                                                    "\"\\u0075pdatedAt\":\"2025-03-14T10:00:00.250\\u002b01:00\","
                                                    "\"createdAt\":\"2025-03-14T09:00:00.5-00:30\""));
    ASSERT_TRUE(repeated.ok()) << repeated.error().description().toStdString();
    EXPECT_EQ(repeated.value().title, QStringLiteral("second"));
    EXPECT_EQ(repeated.value().updatedAt, QDateTime(QDate(2025, 3, 14), QTime(9, 0, 0, 250), Qt::UTC));
    EXPECT_EQ(repeated.value().createdAt, QDateTime(QDate(2025, 3, 14), QTime(9, 30, 0, 500), Qt::UTC));
}

// The first failure in the records' own order of keys is reported, wherever it stands in the text.
TEST(JsonTape, FailuresAreReportedInTheRecordsOrderOfKeys)
{
    const QByteArray text = R"({"updatedAt":"later","title":7,"createdAt":"2025-03-14T09:26:53Z","id":"6f1c2b7e-0a4d-4c1e-9b2a-3d4e5f607182"})";
    const auto result = decodeSession(text);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, DecodingErrorKind::typeMismatch);
    EXPECT_EQ(result.error().path, QStringLiteral("title"));

    // The same document with its keys in any order reads as one value.
    const QByteArray full = readData(QStringLiteral("full-session.json"));
    const auto sorted = decodeSession(full);
    ASSERT_TRUE(sorted.ok()) << sorted.error().description().toStdString();
    QByteArray reversed = "{";
    const QJsonObject object = QJsonDocument::fromJson(full).object();
    const QStringList keys = object.keys();
    for (auto key = keys.crbegin(); key != keys.crend(); ++key) {
        if (reversed.size() > 1)
            reversed += ',';
        reversed += '"' + key->toUtf8() + "\":" + textOf(QJsonArray{object.value(*key)}).mid(1).chopped(1);
    }
    reversed += '}';
    const auto unsorted = decodeSession(reversed);
    ASSERT_TRUE(unsorted.ok()) << unsorted.error().description().toStdString();
    EXPECT_EQ(unsorted.value(), sorted.value());
}
