// The checks every written form and reading passes before it is stored, and the reading proposal.

#include "UserDictionaryStore.h"

namespace voxlane {

namespace {

bool isLineBreak(char32_t c)
{
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Characters that would break the recognition vocabulary text or the backend's records.
bool isRefusedInWritten(char32_t c)
{
    return isLineBreak(c) || c == U'|' || c == U'"' || c == U'\\' || QChar::category(c) == QChar::Other_Control;
}

} // namespace

ValidatedUserDictionaryWord UserDictionaryStore::validate(const QString &written, const QString &spoken)
{
    // QString::trimmed() strips the same set as the whitespace-and-newline set: the Unicode
    // separators (U+3000 included), tab to carriage return and U+0085.
    ValidatedUserDictionaryWord result;
    result.written = written.trimmed().normalized(QString::NormalizationForm_C);
    result.spoken = spoken.trimmed().normalized(QString::NormalizationForm_C);
    if (result.written.isEmpty())
        result.error = UserDictionaryError::Kind::EmptyWritten;
    else if (result.spoken.isEmpty())
        result.error = UserDictionaryError::Kind::EmptySpoken;
    else if (!filterUnicodeScalars(result.written, isRefusedInWritten).isEmpty())
        result.error = UserDictionaryError::Kind::InvalidWritten;
    else if (filterUnicodeScalars(result.spoken, isKanaScalar).size() != result.spoken.size())
        result.error = UserDictionaryError::Kind::InvalidSpoken;
    if (result.error) {
        result.written.clear();
        result.spoken.clear();
    }
    return result;
}

} // namespace voxlane
