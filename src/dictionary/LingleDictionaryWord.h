#pragma once

#include <QDateTime>
#include <QString>

namespace voxlane {

// One word of a Lingle cloud dictionary. A plain value; any thread.
struct LingleDictionaryWord {
    QString written;
    QString spoken;

    bool operator==(const LingleDictionaryWord &) const = default;
};

// One cached Lingle dictionary account, as listed in the cache's manifest. A plain value.
struct LingleDictionaryAccount {
    QString account;       // the identifier the service gives, trimmed; unique in the cache
    QString displayName;   // the identifier when the service gives no name
    qint64 wordCount = 0;  // words in the account's file
    QDateTime cachedAt;    // the refresh that wrote the file
    QString contentHash;   // 64 lower-case hex digits: SHA-256 of the file's bytes
    QString cacheFileName; // the file inside the cache folder

    bool operator==(const LingleDictionaryAccount &) const = default;
};

} // namespace voxlane
