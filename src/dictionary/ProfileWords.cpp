// The recognition vocabulary text that the speech service's start command carries as profile words.

#include "UserDictionaryStore.h"

#include <QSet>

namespace voxlane {

namespace {

// The text goes between double quotes in the start command, entries split at "|": a word with
// one of these could end the value or add an entry, so it is left out whole.
bool breaksVocabulary(const QString &text)
{
    for (const char32_t c : text.toUcs4()) {
        if (c == U'"' || c == U'|' || c == 0x2028 || c == 0x2029 || QChar::category(c) == QChar::Other_Control)
            return true;
    }
    return false;
}

} // namespace

QString UserDictionaryStore::profileWordsString(const QList<UserDictionaryWord> &words,
                                                const QList<LingleDictionaryWord> &lingleWords)
{
    QList<std::pair<QString, QString>> pairs;
    for (const UserDictionaryWord &word : words) {
        if (word.isEnabled)
            pairs.append({word.written, word.spoken});
    }
    for (const LingleDictionaryWord &word : lingleWords)
        pairs.append({word.written, word.spoken});

    QSet<QString> seen;
    QStringList entries;
    for (const auto &[written, spoken] : std::as_const(pairs)) {
        if (breaksVocabulary(written) || breaksVocabulary(spoken))
            continue;
        const QString key = userDictionaryWordKey(written, spoken);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        QString entry = written;
        entry.replace(QChar(u' '), QChar(u'_')).replace(QChar(u'\u3000'), QChar(u'_'));
        entries.append(entry + QChar(u' ') + spoken);
    }
    return entries.join(QChar(u'|'));
}

} // namespace voxlane
