#pragma once

#include "model/Result.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace voxlane {

// One morpheme of a Japanese text as the dictionary analyses it.
struct JapaneseToken {
    QString surface;                 // the text as it stands in the input
    qsizetype offset = 0;            // UTF-16 offset of the surface in the input
    qsizetype length = 0;            // UTF-16 length of the surface
    QString partOfSpeech;            // top-level part of speech, e.g. "名詞", "助詞"
    QStringList partOfSpeechDetails; // finer classes, e.g. {"係助詞"}; "*" entries left out
    QString baseForm;                // dictionary form; the surface when the dictionary has none
    QString reading;                 // katakana reading; empty for words the dictionary does not know
    QString pronunciation;           // katakana pronunciation; empty when unknown
    bool isKnownWord = false;        // false when the analyser guessed the word from its characters

    bool operator==(const JapaneseToken&) const = default;
};

// Where one morpheme lies in the text: the same ranges as the tokens, without their analysis.
struct JapaneseSegment {
    qsizetype offset = 0; // UTF-16 offset in the input
    qsizetype length = 0; // UTF-16 length

    bool operator==(const JapaneseSegment&) const = default;
};

// Japanese morphological analysis over MeCab with the IPA dictionary. The dictionary is loaded
// once per process on first use and shared; tokenize() may be called from any thread at the
// same time (every call parses into its own lattice).
class JapaneseTokenizer {
public:
    // The process-wide tokenizer, loaded on the first call (any thread); never null. The reason
    // when no usable dictionary could be loaded.
    static Result<const JapaneseTokenizer *, QString> shared();

    // Loads a tokenizer from a MeCab dictionary folder (one holding sys.dic, in UTF-8). An empty
    // folder uses the system's mecabrc default. The reason on failure.
    static Result<std::unique_ptr<JapaneseTokenizer>, QString> load(const QString &dictionaryFolder);

    ~JapaneseTokenizer();
    JapaneseTokenizer(const JapaneseTokenizer&) = delete;
    JapaneseTokenizer &operator=(const JapaneseTokenizer&) = delete;

    // The morphemes of the text in order. White space between them belongs to no token. Lone
    // surrogates are read as U+FFFD; offsets and lengths always refer to the text as given.
    std::vector<JapaneseToken> tokenize(const QString &text) const;

    // The ranges of the tokens tokenize() gives, and nothing else; much cheaper when only the word
    // boundaries matter.
    std::vector<JapaneseSegment> segment(const QString &text) const;
    // The same into a list the caller keeps (emptied first), so that a caller segmenting text
    // after text reuses its room instead of allocating a list each time.
    void segment(const QString &text, std::vector<JapaneseSegment> &segments) const;

    // The dictionary folder the tokenizer was loaded from.
    QString dictionaryFolder() const;

private:
    struct Impl;
    template <typename Visit>
    void forEachMorpheme(const QString &text, Visit &&visit) const;
    explicit JapaneseTokenizer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

} // namespace voxlane
