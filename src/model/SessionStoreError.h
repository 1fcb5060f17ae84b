#pragma once

#include "JsonCoding.h"
#include "Result.h"

#include <QString>

#include <utility>

namespace voxlane {

// Why a session store operation failed: one of the store's own refusals, each with its fixed
// Japanese text, or a failure from below passed on with its own text (a file that cannot be read,
// listed, written or removed; a document that cannot be decoded or encoded). Callers show
// errorDescription() after their own prefix ("セッションを保存できません: "). A plain value; any
// thread.
class SessionStoreError
{
public:
    enum class Kind {
        translationChildrenExist, // a source that still has child sessions cannot be deleted
        accountAccessDenied,      // the current account may not read or write the session
        archiveRequiresParent,    // only source sessions are archived and restored
        fileSystem,               // reading, listing, writing or removing a file or folder failed
        decoding,                 // a stored JSON document could not be read
        encoding,                 // a document could not be written as JSON
    };

    static SessionStoreError translationChildrenExist() { return SessionStoreError(Kind::translationChildrenExist); }
    static SessionStoreError accountAccessDenied() { return SessionStoreError(Kind::accountAccessDenied); }
    static SessionStoreError archiveRequiresParent() { return SessionStoreError(Kind::archiveRequiresParent); }
    static SessionStoreError fileSystem(QString description) { return {Kind::fileSystem, std::move(description)}; }
    static SessionStoreError decoding(const DecodingError &error);
    static SessionStoreError encoding(QString description) { return {Kind::encoding, std::move(description)}; }

    Kind kind() const { return m_kind; }
    // The text shown to the user: the fixed text of the store's own refusals, else the text of
    // the failure passed on.
    QString errorDescription() const;

    bool operator==(const SessionStoreError &) const = default;

private:
    explicit SessionStoreError(Kind kind) : m_kind(kind) {}
    SessionStoreError(Kind kind, QString detail) : m_kind(kind), m_detail(std::move(detail)) {}

    Kind m_kind;
    QString m_detail;
};

// The outcome of a store operation: its value or the error that ended it. Operations without a
// value return SessionStoreStatus.
template <typename T>
using SessionStoreResult = Result<T, SessionStoreError>;

using SessionStoreStatus = Result<void, SessionStoreError>;

inline SessionStoreStatus storeSuccess()
{
    return SessionStoreStatus();
}

} // namespace voxlane
