/*
 * Builds the two errors that carry a payload and turns each kind into the Japanese text for the
 * user. limitReached fills only m_limit and fileFailed only m_text; errorDescription puts the
 * limit into its sentence and returns the stored text of a file failure unchanged.
 */
#include "UserDictionaryError.h"

#include <QLocale>

namespace voxlane {

UserDictionaryError UserDictionaryError::limitReached(qint64 limit)
{
    UserDictionaryError error(Kind::LimitReached);
    error.m_limit = limit;
    return error;
}

UserDictionaryError UserDictionaryError::fileFailed(const QString &text)
{
    UserDictionaryError error(Kind::FileFailed);
    error.m_text = text;
    return error;
}

QString UserDictionaryError::errorDescription() const
{
    switch (m_kind) {
    case Kind::LimitReached:
        // The user's locale groups the digits (1,000 in Japanese).
        return QStringLiteral("Voxlaneに登録できる単語は最大") + QLocale().toString(m_limit)
               + QStringLiteral("語です。これ以上はリングル単語登録をご利用ください。");
    case Kind::EmptyWritten:
        return QStringLiteral("書き表記を入力してください。");
    case Kind::EmptySpoken:
        return QStringLiteral("読み表記を入力してください。");
    case Kind::InvalidWritten:
        return QStringLiteral("書き表記には改行、縦棒、引用符、バックスラッシュを使用できません。");
    case Kind::InvalidSpoken:
        return QStringLiteral("読み表記は、ひらがなまたはカタカナで入力してください。");
    case Kind::Duplicate:
        return QStringLiteral("同じ書き表記と読み表記の単語が既に登録されています。");
    case Kind::WordNotFound:
        return QStringLiteral("編集する単語が見つかりません。");
    case Kind::FileFailed:
        return m_text;
    }
    // Every kind returns above. Leaving out a default label lets compilers warn when a new Kind
    // has no text.
    return {};
}

} // namespace voxlane
