#include "platform/JapaneseTokenizer.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>

#include <mecab.h>

#include <algorithm>
#include <mutex>

namespace voxlane {

namespace {

// Where Debian's mecab-ipadic-utf8 puts the IPA dictionary.
const char *const kIpadicFolder = "/var/lib/mecab/dic/ipadic-utf8";

// The input as UTF-8 together with the UTF-16 offset of every byte that starts a code point
// (and of the end), so that MeCab's byte positions map back onto the QString.
struct Utf8Text {
    std::vector<char> bytes;              // the text, then a NUL byte
    size_t length = 0;                    // of the text in bytes
    std::vector<qsizetype> utf16Offsets;  // indexed by byte offset; -1 inside a code point
};

// Encodes into `out`, whose buffers are reused from call to call.
void encode(const QString &text, Utf8Text &out)
{
    const qsizetype n = text.size();
    // Buffers grown for a very long text are let go once the texts are short again.
    constexpr size_t keptBytes = size_t(1) << 16;
    if (out.bytes.capacity() > keptBytes && size_t(n) * 3 + 1 <= keptBytes) {
        out = Utf8Text();
    }
    // At most three bytes per UTF-16 unit (a surrogate pair's four bytes stand for two units).
    out.bytes.resize(size_t(n) * 3 + 1);
    out.utf16Offsets.resize(size_t(n) * 3 + 1);
    char *bytes = out.bytes.data();
    qsizetype *offsets = out.utf16Offsets.data();
    size_t length = 0;
    const QChar *units = text.constData();
    for (qsizetype i = 0; i < n;) {
        char32_t cp = units[i].unicode();
        qsizetype width = 1;
        if (QChar::isHighSurrogate(cp) && i + 1 < n && units[i + 1].isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(units[i], units[i + 1]);
            width = 2;
        } else if (QChar::isSurrogate(cp)) {
            cp = 0xFFFD;
        }
        if (cp == 0) {
            cp = ' '; // MeCab would stop at a NUL byte; a blank keeps the offsets and splits there
        }
        offsets[length] = i;
        if (cp < 0x80) {
            bytes[length++] = char(cp);
        } else if (cp < 0x800) {
            bytes[length++] = char(0xC0 | (cp >> 6));
            offsets[length] = -1;
            bytes[length++] = char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            bytes[length++] = char(0xE0 | (cp >> 12));
            offsets[length] = -1;
            bytes[length++] = char(0x80 | ((cp >> 6) & 0x3F));
            offsets[length] = -1;
            bytes[length++] = char(0x80 | (cp & 0x3F));
        } else {
            bytes[length++] = char(0xF0 | (cp >> 18));
            offsets[length] = -1;
            bytes[length++] = char(0x80 | ((cp >> 12) & 0x3F));
            offsets[length] = -1;
            bytes[length++] = char(0x80 | ((cp >> 6) & 0x3F));
            offsets[length] = -1;
            bytes[length++] = char(0x80 | (cp & 0x3F));
        }
        i += width;
    }
    offsets[length] = n;
    bytes[length] = '\0';
    out.length = length;
}

// Splits MeCab's comma-separated feature string; a field may be double-quoted.
QStringList splitFeature(const char *feature)
{
    QStringList fields;
    const QString text = QString::fromUtf8(feature);
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == u'"') {
                if (i + 1 < text.size() && text.at(i + 1) == u'"') {
                    field += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            fields.append(field);
            field.clear();
        } else {
            field += c;
        }
    }
    fields.append(field);
    return fields;
}

QString fieldOrEmpty(const QStringList &fields, qsizetype index)
{
    if (index >= fields.size() || fields.at(index) == QLatin1String("*")) {
        return {};
    }
    return fields.at(index);
}

} // namespace

struct JapaneseTokenizer::Impl {
    QString folder;
    std::unique_ptr<MeCab::Model> model;
    std::unique_ptr<MeCab::Tagger> tagger; // parse(Lattice*) is const and safe to share

    // A lattice holds one parse; making one costs far more than a parse, so finished ones are
    // kept for the next call. Each is used by one call at a time.
    std::mutex latticesMutex; // guards lattices
    std::vector<std::unique_ptr<MeCab::Lattice>> lattices;

    std::unique_ptr<MeCab::Lattice> takeLattice()
    {
        {
            std::lock_guard lock(latticesMutex);
            if (!lattices.empty()) {
                std::unique_ptr<MeCab::Lattice> lattice = std::move(lattices.back());
                lattices.pop_back();
                return lattice;
            }
        }
        return std::unique_ptr<MeCab::Lattice>(model->createLattice());
    }

    void returnLattice(std::unique_ptr<MeCab::Lattice> lattice)
    {
        lattice->clear();
        std::lock_guard lock(latticesMutex);
        lattices.push_back(std::move(lattice));
    }
};

JapaneseTokenizer::JapaneseTokenizer(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}

JapaneseTokenizer::~JapaneseTokenizer() = default;

QString JapaneseTokenizer::dictionaryFolder() const
{
    return d->folder;
}

Result<std::unique_ptr<JapaneseTokenizer>, QString> JapaneseTokenizer::load(const QString &dictionaryFolder)
{
    auto fail = [](QString text) { return Result<std::unique_ptr<JapaneseTokenizer>, QString>(std::move(text)); };
    // Passed as separate arguments: MeCab's one-string form splits at blanks, and a folder may
    // hold them.
    QByteArrayList arguments{"voxlane"};
    if (!dictionaryFolder.isEmpty()) {
        if (!QFileInfo::exists(dictionaryFolder + QStringLiteral("/sys.dic"))) {
            return fail(QStringLiteral("MeCab の辞書が見つかりません: ") + dictionaryFolder);
        }
        // The folder alone says which dictionary to use; an empty resource file keeps the
        // user's mecabrc from pointing it elsewhere.
        arguments << "--rcfile=/dev/null" << "--dicdir=" + QDir::cleanPath(dictionaryFolder).toUtf8();
    }
    std::vector<char *> argv;
    for (QByteArray &argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::unique_ptr<MeCab::Model> model(MeCab::Model::create(int(arguments.size()), argv.data()));
    if (!model) {
        return fail(QStringLiteral("MeCab を読み込めませんでした: ") + QString::fromUtf8(MeCab::getLastError()));
    }
    const MeCab::DictionaryInfo *info = model->dictionary_info();
    if (!info || QByteArray(info->charset).toLower().replace('-', "") != "utf8") {
        return fail(QStringLiteral("MeCab の辞書が UTF-8 ではありません"));
    }
    std::unique_ptr<MeCab::Tagger> tagger(model->createTagger());
    if (!tagger) {
        return fail(QStringLiteral("MeCab を読み込めませんでした: ") + QString::fromUtf8(MeCab::getLastError()));
    }
    auto impl = std::make_unique<Impl>();
    impl->folder = dictionaryFolder.isEmpty() ? QFileInfo(QString::fromUtf8(info->filename)).absolutePath()
                                              : dictionaryFolder;
    impl->model = std::move(model);
    impl->tagger = std::move(tagger);
    return std::unique_ptr<JapaneseTokenizer>(new JapaneseTokenizer(std::move(impl)));
}

Result<const JapaneseTokenizer *, QString> JapaneseTokenizer::shared()
{
    static std::once_flag once;
    static std::unique_ptr<JapaneseTokenizer> instance;
    static QString loadError;
    std::call_once(once, [] {
        QString ipadicError;
        if (QFileInfo::exists(QString::fromLatin1(kIpadicFolder) + QStringLiteral("/sys.dic"))) {
            auto loaded = load(QString::fromLatin1(kIpadicFolder));
            if (loaded)
                instance = std::move(loaded).value();
            else
                ipadicError = loaded.error();
        }
        if (!instance) {
            auto loaded = load(QString());
            if (loaded)
                instance = std::move(loaded).value();
            else
                loadError = ipadicError.isEmpty() ? loaded.error() : ipadicError;
        }
    });
    if (!instance)
        return loadError;
    return static_cast<const JapaneseTokenizer *>(instance.get());
}

// Calls visit(node, start, end) for every morpheme of the text that is not white space, with its
// UTF-16 range in the text.
template <typename Visit>
void JapaneseTokenizer::forEachMorpheme(const QString &text, Visit &&visit) const
{
    if (text.isEmpty()) {
        return;
    }
    // The encoding buffers of this thread, kept between calls (visit never parses again).
    thread_local Utf8Text input;
    encode(text, input);
    std::unique_ptr<MeCab::Lattice> lattice = d->takeLattice();
    lattice->set_sentence(input.bytes.data(), input.length);
    if (!d->tagger->parse(lattice.get())) {
        d->returnLattice(std::move(lattice));
        return;
    }
    const char *const begin = input.bytes.data();
    const qsizetype byteCount = qsizetype(input.length);
    for (const MeCab::Node *node = lattice->bos_node(); node; node = node->next) {
        if (node->stat == MECAB_BOS_NODE || node->stat == MECAB_EOS_NODE || node->length == 0) {
            continue;
        }
        const qsizetype startByte = node->surface - begin;
        const qsizetype endByte = startByte + node->length;
        if (startByte < 0 || endByte > byteCount) {
            continue;
        }
        const qsizetype start = input.utf16Offsets[size_t(startByte)];
        const qsizetype end = input.utf16Offsets[size_t(endByte)];
        if (start < 0 || end < start) {
            continue; // MeCab cut inside a code point; never seen with a UTF-8 dictionary
        }
        const QStringView surface = QStringView(text).mid(start, end - start);
        if (std::all_of(surface.begin(), surface.end(), [](QChar c) {
                // Kana and the common ideographs (most of a Japanese text) are never blank.
                const char16_t unit = c.unicode();
                return !(unit >= 0x3041 && unit <= 0x9FA5) && c.isSpace();
            })) {
            continue; // the dictionary files a full-width blank as a symbol; it is no word
        }
        visit(node, start, end);
    }
    d->returnLattice(std::move(lattice));
}

std::vector<JapaneseToken> JapaneseTokenizer::tokenize(const QString &text) const
{
    std::vector<JapaneseToken> tokens;
    forEachMorpheme(text, [&](const MeCab::Node *node, qsizetype start, qsizetype end) {
        const QStringList fields = splitFeature(node->feature);
        JapaneseToken token;
        token.surface = text.mid(start, end - start);
        token.offset = start;
        token.length = end - start;
        token.partOfSpeech = fieldOrEmpty(fields, 0);
        for (qsizetype k = 1; k <= 3; ++k) {
            const QString detail = fieldOrEmpty(fields, k);
            if (!detail.isEmpty()) {
                token.partOfSpeechDetails.append(detail);
            }
        }
        token.baseForm = fieldOrEmpty(fields, 6);
        if (token.baseForm.isEmpty()) {
            token.baseForm = token.surface;
        }
        token.reading = fieldOrEmpty(fields, 7);
        token.pronunciation = fieldOrEmpty(fields, 8);
        token.isKnownWord = node->stat != MECAB_UNK_NODE;
        tokens.push_back(std::move(token));
    });
    return tokens;
}

std::vector<JapaneseSegment> JapaneseTokenizer::segment(const QString &text) const
{
    std::vector<JapaneseSegment> segments;
    segment(text, segments);
    return segments;
}

void JapaneseTokenizer::segment(const QString &text, std::vector<JapaneseSegment> &segments) const
{
    segments.clear();
    segments.reserve(size_t(text.size())); // no more morphemes than units
    forEachMorpheme(text, [&](const MeCab::Node *, qsizetype start, qsizetype end) {
        segments.push_back({start, end - start});
    });
}

} // namespace voxlane
