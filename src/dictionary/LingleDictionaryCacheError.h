#pragma once

#include "model/Result.h"

#include <QString>

#include <optional>

namespace voxlane {

// Why a Lingle dictionary operation failed, with the text the user sees. A plain value.
class LingleDictionaryCacheError
{
public:
    enum class Kind {
        RequestFailed,      // payload: the HTTP status
        AccountNotCached,   // payload: the account identifier
        CacheCorrupted,     // payload: the account's display name
        MissingAccessToken,
        InvalidResponse,
        Transport,          // payload: the network's description (no connection, time-out)
        FileFailed,         // payload: what could not be created, written or deleted
        Superseded,         // the cache was cleared while this refresh waited for the service
    };

    static LingleDictionaryCacheError requestFailed(int status);
    static LingleDictionaryCacheError accountNotCached(const QString &account);
    static LingleDictionaryCacheError cacheCorrupted(const QString &displayName);
    static LingleDictionaryCacheError transport(const QString &description);
    static LingleDictionaryCacheError fileFailed(const QString &description);
    LingleDictionaryCacheError(Kind kind) : m_kind(kind) {} // NOLINT: implicit from a case without payload

    Kind kind() const { return m_kind; }
    int status() const { return m_status; }
    QString payload() const { return m_text; }
    QString errorDescription() const;

    bool operator==(const LingleDictionaryCacheError &) const = default;

private:
    Kind m_kind;
    int m_status = 0;
    QString m_text;
};

template <typename T>
using LingleDictionaryResult = Result<T, LingleDictionaryCacheError>;

} // namespace voxlane
