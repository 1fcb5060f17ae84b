/*
 * Converts dictionary words and queued mutations to and from JSON, and holds the text rules that
 * other dictionary code shares: the key of a word, the display order, the kana test and a filter
 * by code point. The readers check each field through small helpers that return nullopt for a
 * wrong type, and one bad field rejects the whole record. Fields that may be absent are read
 * through optionalKey(), which leaves its target alone when the key is missing. The functions
 * share no mutable state.
 */
#include "UserDictionaryWord.h"

#include "model/StoredJson.h"

#include <QJsonValue>


namespace voxlane {

namespace {

// Words and mutations share several of these keys, and mutations travel in the push body under
// them, so renaming one changes the format the backend receives as well.
const QString kId = QStringLiteral("id");
const QString kWritten = QStringLiteral("written");
const QString kSpoken = QStringLiteral("spoken");
const QString kIsEnabled = QStringLiteral("isEnabled");
const QString kCreatedAt = QStringLiteral("createdAt");
const QString kUpdatedAt = QStringLiteral("updatedAt");
const QString kServerRevision = QStringLiteral("serverRevision");
const QString kIsDeleted = QStringLiteral("isDeleted");
const QString kSequence = QStringLiteral("sequence");
const QString kWordID = QStringLiteral("wordID");
const QString kOperation = QStringLiteral("operation");

// A missing key reads as undefined and fails like null or a number does; an empty string passes.
std::optional<QString> requiredString(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

std::optional<QDateTime> requiredDate(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return parseWholeSecondDate(value.toString());
}

// A key that may be missing (or null): its default then; present with another type: failure.
template <typename T, typename Read>
bool optionalKey(const QJsonObject &object, const QString &key, T &out, Read read)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return true;
    // The target is written only after a successful read, so a wrong type leaves it as it was.
    const std::optional<T> read_ = read(value);
    if (!read_)
        return false;
    out = *read_;
    return true;
}

std::optional<bool> jsonBool(const QJsonValue &value)
{
    // toBool() would quietly turn a wrong type into false, hence the check beforehand.
    if (!value.isBool())
        return std::nullopt;
    return value.toBool();
}

std::optional<QString> jsonString(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

} // namespace

// Stricter than parseStoredDate(): a time such as 10:00:00.250Z is refused here, though the
// backend's changes, which use parseStoredDate() directly, may carry one.
std::optional<QDateTime> parseWholeSecondDate(const QString &text)
{
    if (text.contains(QLatin1Char('.')))
        return std::nullopt;
    return parseStoredDate(text);
}

// For 42 both calls give 42, which is returned. For 1.5 or the string "42" they give 0 and 1, and
// the mismatch yields nullopt. A genuine 0 gives 0 twice and is accepted, which a single call with
// a default could not tell from a failure.
std::optional<qint64> jsonInt64(const QJsonValue &value)
{
    // toInteger() gives its default for anything that is not a whole qint64: two defaults tell.
    const qint64 a = value.toInteger(0);
    const qint64 b = value.toInteger(1);
    if (!value.isDouble() || a != b)
        return std::nullopt;
    return a;
}

QJsonObject userDictionaryWordToJson(const UserDictionaryWord &word)
{
    return QJsonObject{
        {kId, formatStoredUuid(word.id)},
        {kWritten, word.written},
        {kSpoken, word.spoken},
        {kIsEnabled, word.isEnabled},
        {kCreatedAt, formatStoredDate(word.createdAt)},
        {kUpdatedAt, formatStoredDate(word.updatedAt)},
        {kServerRevision, QJsonValue(word.serverRevision)},
        {kIsDeleted, word.isDeleted},
    };
}

std::optional<UserDictionaryWord> userDictionaryWordFromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    UserDictionaryWord word;
    const auto idText = requiredString(object, kId);
    // A missing id and an unreadable one both end as nullopt and are caught by the common check
    // below.
    const auto id = idText ? parseStoredUuid(*idText) : std::nullopt;
    const auto written = requiredString(object, kWritten);
    const auto spoken = requiredString(object, kSpoken);
    const auto createdAt = requiredDate(object, kCreatedAt);
    const auto updatedAt = requiredDate(object, kUpdatedAt);
    if (!id || !written || !spoken || !createdAt || !updatedAt)
        return std::nullopt;
    word.id = *id;
    word.written = *written;
    word.spoken = *spoken;
    word.createdAt = *createdAt;
    word.updatedAt = *updatedAt;
    // Read straight into the word: a missing key keeps the value that a fresh UserDictionaryWord
    // starts with. On a wrong type the half-filled word is discarded.
    if (!optionalKey(object, kIsEnabled, word.isEnabled, jsonBool)
        || !optionalKey(object, kServerRevision, word.serverRevision, jsonInt64)
        || !optionalKey(object, kIsDeleted, word.isDeleted, jsonBool))
        return std::nullopt;
    return word;
}

// These two texts must match the ones userDictionaryMutationFromJson() compares against, or
// written mutations could not be read back.
QString userDictionaryOperationText(UserDictionaryMutation::Operation operation)
{
    return operation == UserDictionaryMutation::Operation::Upsert ? QStringLiteral("upsert")
                                                                  : QStringLiteral("delete");
}

QJsonObject userDictionaryMutationToJson(const UserDictionaryMutation &mutation)
{
    QJsonObject object{
        {kSequence, QJsonValue(mutation.sequence)},
        {kWordID, formatStoredUuid(mutation.wordID)},
        {kOperation, userDictionaryOperationText(mutation.operation)},
    };
    // Unset fields are left out rather than written as null, so a mutation with none of the three
    // has just its sequence, word and operation.
    if (mutation.written)
        object.insert(kWritten, *mutation.written);
    if (mutation.spoken)
        object.insert(kSpoken, *mutation.spoken);
    if (mutation.isEnabled)
        object.insert(kIsEnabled, *mutation.isEnabled);
    return object;
}

std::optional<UserDictionaryMutation> userDictionaryMutationFromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const auto sequence = jsonInt64(object.value(kSequence));
    const auto idText = requiredString(object, kWordID);
    const auto id = idText ? parseStoredUuid(*idText) : std::nullopt;
    const auto operation = requiredString(object, kOperation);
    if (!sequence || !id || !operation)
        return std::nullopt;
    UserDictionaryMutation mutation;
    mutation.sequence = *sequence;
    mutation.wordID = *id;
    if (*operation == QLatin1String("upsert"))
        mutation.operation = UserDictionaryMutation::Operation::Upsert;
    else if (*operation == QLatin1String("delete"))
        mutation.operation = UserDictionaryMutation::Operation::Delete;
    else
        return std::nullopt;
    QString written, spoken;
    bool isEnabled = false;
    // optionalKey() succeeds for an absent key as well as for a valid one, so presence is noted
    // separately. Without these flags a missing "isEnabled" would come back as an explicit false.
    const bool hasWritten = !object.value(kWritten).isUndefined() && !object.value(kWritten).isNull();
    const bool hasSpoken = !object.value(kSpoken).isUndefined() && !object.value(kSpoken).isNull();
    const bool hasEnabled = !object.value(kIsEnabled).isUndefined() && !object.value(kIsEnabled).isNull();
    if (!optionalKey(object, kWritten, written, jsonString) || !optionalKey(object, kSpoken, spoken, jsonString)
        || !optionalKey(object, kIsEnabled, isEnabled, jsonBool))
        return std::nullopt;
    if (hasWritten)
        mutation.written = written;
    if (hasSpoken)
        mutation.spoken = spoken;
    if (hasEnabled)
        mutation.isEnabled = isEnabled;
    return mutation;
}

// The NUL between the parts keeps different pairs apart: "ab" with "c" and "a" with "bc" would
// otherwise both give "abc". Normalization makes equal-looking text match, such as U+304B followed
// by U+3099 and the single U+304C.
QString userDictionaryWordKey(const QString &written, const QString &spoken)
{
    return written.normalized(QString::NormalizationForm_C) + QChar(u'\0')
           + spoken.normalized(QString::NormalizationForm_C);
}

// Newest first, then ascending by written form. Words equal in both compare as equivalent even if
// their readings differ, so their relative order is up to the sort. As for the scalars, U+FF71
// sorts before U+20000 here, while UTF-16 would put the latter first because it begins with
// 0xD840.
bool userDictionaryDisplayOrderLess(const UserDictionaryWord &a, const UserDictionaryWord &b)
{
    if (a.updatedAt != b.updatedAt)
        return a.updatedAt > b.updatedAt;
    // UTF-16 order differs from code-point order only around surrogates; compare scalars.
    return a.written.normalized(QString::NormalizationForm_C).toUcs4()
           < b.written.normalized(QString::NormalizationForm_C).toUcs4();
}

// Covers hiragana and katakana, including the long vowel mark U+30FC and the middle dot U+30FB,
// and the half-width katakana. Blanks, kanji and Latin letters fall outside.
bool isKanaScalar(char32_t scalar)
{
    return (scalar >= 0x3041 && scalar <= 0x30FF) || (scalar >= 0xFF66 && scalar <= 0xFF9F);
}

QString filterUnicodeScalars(const QString &text, const std::function<bool(char32_t)> &keep)
{
    QString result;
    result.reserve(text.size());
    // Walking code points hands a surrogate pair to keep as one character, so it is kept or
    // dropped whole. Since kept text is copied unchanged, validate() can compare sizes to learn
    // whether anything was dropped.
    for (const char32_t scalar : text.toUcs4()) {
        if (keep(scalar))
            result.append(QString::fromUcs4(&scalar, 1));
    }
    return result;
}

} // namespace voxlane
