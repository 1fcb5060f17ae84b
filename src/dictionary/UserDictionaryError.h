#pragma once

#include <QString>

namespace voxlane {

// Why an edit of the user dictionary failed, with the text the user sees. A plain value.
class UserDictionaryError
{
public:
    enum class Kind {
        LimitReached,   // payload: the word limit
        EmptyWritten,
        EmptySpoken,
        InvalidWritten,
        InvalidSpoken,
        Duplicate,
        WordNotFound,
        FileFailed,     // payload: the text of the folder, encoding or write failure
    };

    static UserDictionaryError limitReached(qint64 limit);
    static UserDictionaryError fileFailed(const QString &text);
    UserDictionaryError(Kind kind) : m_kind(kind) {} // NOLINT: implicit from a case without payload

    Kind kind() const { return m_kind; }
    qint64 limit() const { return m_limit; }
    QString errorDescription() const;

    bool operator==(const UserDictionaryError &) const = default;

private:
    Kind m_kind;
    qint64 m_limit = 0;
    QString m_text;
};

} // namespace voxlane
