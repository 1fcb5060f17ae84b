#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace voxlane {

// The records of the user's word dictionary. Plain values; any thread.

// One word: a written form (what the transcript should show) and its reading in kana.
// A deleted word stays in the words file as a tombstone; nothing ever removes a word.
struct UserDictionaryWord {
    QUuid id;
    QString written;        // trimmed, NFC
    QString spoken;         // kana only, trimmed, NFC
    bool isEnabled = true;  // whether recognition gets the word
    QDateTime createdAt;
    QDateTime updatedAt;
    qint64 serverRevision = 0; // the backend's revision of this word as last received; 0 if never
    bool isDeleted = false;

    bool operator==(const UserDictionaryWord &) const = default;
};

// One local edit waiting to be pushed to the backend. An upsert carries the word's whole current
// state; a delete carries only the identity.
struct UserDictionaryMutation {
    enum class Operation { Upsert, Delete };

    qint64 sequence = 0;
    QUuid wordID;
    Operation operation = Operation::Upsert;
    std::optional<QString> written;
    std::optional<QString> spoken;
    std::optional<bool> isEnabled;

    bool operator==(const UserDictionaryMutation &) const = default;
};

// One word as the backend reports it in its change list.
struct UserDictionaryServerChange {
    QUuid id;
    QString written;
    QString spoken;
    bool isEnabled = true;
    bool isDeleted = false;
    QDateTime createdAt;
    QDateTime updatedAt;
    qint64 serverRevision = 0;

    bool operator==(const UserDictionaryServerChange &) const = default;
};

// What the rest of the program sees of the dictionary after every store operation.
struct UserDictionarySnapshot {
    qint64 revision = 0;
    QDateTime updatedAt;
    QList<UserDictionaryWord> words; // not deleted, in display order; disabled words included

    bool operator==(const UserDictionarySnapshot &) const = default;
};

// The stored JSON forms. Dates are whole-second UTC ("2025-03-14T09:26:53Z"); a date with a
// fraction of a second does not decode. UUIDs are written upper-case and read in either case.
QJsonObject userDictionaryWordToJson(const UserDictionaryWord &word);
std::optional<UserDictionaryWord> userDictionaryWordFromJson(const QJsonValue &value);
QJsonObject userDictionaryMutationToJson(const UserDictionaryMutation &mutation);
std::optional<UserDictionaryMutation> userDictionaryMutationFromJson(const QJsonValue &value);
QString userDictionaryOperationText(UserDictionaryMutation::Operation operation);

// Whole-second internet date-time with a zone designator; no fraction of a second.
std::optional<QDateTime> parseWholeSecondDate(const QString &text);
// A JSON number that holds a whole 64-bit integer.
std::optional<qint64> jsonInt64(const QJsonValue &value);

// The key under which two words are the same word: written form in NFC, U+0000, reading in NFC.
QString userDictionaryWordKey(const QString &written, const QString &spoken);

// The display order: the most recently changed word first; for equal dates, the written form in
// NFC by code point. Use with a stable sort.
bool userDictionaryDisplayOrderLess(const UserDictionaryWord &a, const UserDictionaryWord &b);

// U+3041...U+30FF and U+FF66...U+FF9F: hiragana, katakana, their voicing and prolonged sound
// marks, the middle dot and half-width katakana.
bool isKanaScalar(char32_t scalar);

// The scalars of a text for which the predicate holds, in their order.
QString filterUnicodeScalars(const QString &text, const std::function<bool(char32_t)> &keep);

} // namespace voxlane
