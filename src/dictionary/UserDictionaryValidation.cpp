// The checks every written form and reading passes before it is stored, and the reading proposal.

#include "UserDictionaryStore.h"

#include "dictionary/DictionaryLog.h"
#include "platform/JapaneseTokenizer.h"

#include <unicode/translit.h>

#include <memory>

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

// Romaji and hiragana to katakana; katakana and everything else pass as they are. One instance
// per thread: a transliterator is not safe to share.
const icu::Transliterator *toKatakana()
{
    thread_local std::unique_ptr<icu::Transliterator> transliterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Transliterator> created(icu::Transliterator::createInstance(
            icu::UnicodeString::fromUTF8("Hiragana-Katakana; Any-Lower; Latin-Katakana"), UTRANS_FORWARD, status));
        if (U_FAILURE(status)) {
            qCWarning(lcDictionary) << "no kana transliteration:" << u_errorName(status);
            created.reset();
        }
        return created;
    }();
    return transliterator.get();
}

} // namespace

std::optional<QString> UserDictionaryStore::normalizeReading(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    // Without a dictionary there is no reading to suggest; why is the word boundaries' concern.
    const auto shared = JapaneseTokenizer::shared();
    const icu::Transliterator *transliterator = toKatakana();
    if (!shared || !transliterator)
        return std::nullopt;
    const JapaneseTokenizer *tokenizer = *shared;

    // Each word's reading from the dictionary, or the word itself where the dictionary has none.
    QStringList pieces;
    for (const JapaneseToken &token : tokenizer->tokenize(trimmed)) {
        const QString piece = token.reading.isEmpty() ? token.surface : token.reading;
        if (!piece.isEmpty())
            pieces.append(piece);
    }
    if (pieces.isEmpty())
        return std::nullopt;
    const QString joined = pieces.join(QChar(u' '));
    icu::UnicodeString converted(reinterpret_cast<const UChar *>(joined.utf16()), int32_t(joined.size()));
    transliterator->transliterate(converted);
    const QString katakana(reinterpret_cast<const QChar *>(converted.getBuffer()), converted.length());
    // The blanks between the pieces and whatever did not become kana go.
    const QString reading = filterUnicodeScalars(katakana, isKanaScalar);
    if (reading.isEmpty())
        return std::nullopt;
    return reading;
}

ValidatedUserDictionaryWord UserDictionaryStore::validate(const QString &written, const QString &spoken)
{
    // QString::trimmed() strips the same set as the whitespace-and-newline set: the Unicode
    // separators (U+3000 included), tab to carriage return and U+0085.
    UserDictionaryWordForms forms;
    forms.written = written.trimmed().normalized(QString::NormalizationForm_C);
    forms.spoken = spoken.trimmed().normalized(QString::NormalizationForm_C);
    if (forms.written.isEmpty())
        return UserDictionaryError(UserDictionaryError::Kind::EmptyWritten);
    if (forms.spoken.isEmpty())
        return UserDictionaryError(UserDictionaryError::Kind::EmptySpoken);
    if (!filterUnicodeScalars(forms.written, isRefusedInWritten).isEmpty())
        return UserDictionaryError(UserDictionaryError::Kind::InvalidWritten);
    if (filterUnicodeScalars(forms.spoken, isKanaScalar).size() != forms.spoken.size())
        return UserDictionaryError(UserDictionaryError::Kind::InvalidSpoken);
    return forms;
}

} // namespace voxlane
