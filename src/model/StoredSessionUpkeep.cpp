#include "StoredSessionUpkeep.h"

#include "JsonCoding.h"
#include "StoredDocumentPieces.h"
#include "VoxlaneSession.h"

#include <QIODevice>

namespace voxlane {

namespace {

// Whether one element of "inputs" or "transcripts" lacks its language, and whether the list holds
// objects only (a list holding anything else is left as it is).
struct LanguageCheck {
    bool lacks = false;
    bool onlyObjects = true;

    void add(const JsonTapeValue &element)
    {
        if (element.type() != QJsonValue::Object) {
            onlyObjects = false;
            return;
        }
        const JsonTapeValue language = element.member(u"recognitionLanguage");
        lacks = lacks || language.isUndefined() || language.isNull();
    }
    bool fillsIn() const { return onlyObjects && lacks; }
};

bool lacksRecognitionLanguages(const JsonTapeValue &document)
{
    for (const QStringView key : {u"inputs", u"transcripts"}) {
        const JsonTapeValue array = document.member(key);
        if (array.type() != QJsonValue::Array)
            continue;
        LanguageCheck check;
        for (JsonTapeValue::Cursor element = array.children(); !element.atEnd() && check.onlyObjects; element.next())
            check.add(element.value());
        if (check.fillsIn())
            return true;
    }
    return false;
}

std::optional<StoredSessionUpkeep> readWhole(QIODevice &file)
{
    if (!file.seek(0))
        return std::nullopt;
    // The tape reads its strings from the text: the text is held while it is read.
    const QByteArray text = file.readAll();
    const DecodeResult<JsonTape> tape = parseJsonTape(text);
    if (!tape.ok())
        return std::nullopt;
    return readStoredSessionUpkeep(tape.value().root());
}

} // namespace

StoredSessionUpkeep readStoredSessionUpkeep(const JsonTapeValue &root)
{
    return {lacksRecognitionLanguages(root), readStoredSessionRecordings(root)};
}

std::optional<StoredSessionUpkeep> readStoredSessionUpkeepFile(QIODevice &file)
{
    // The long lists, each element decoded as the session's reader takes it and dropped.
    LanguageCheck transcriptLanguages;
    bool listsDecode = true;
    const std::optional<StoredDocumentPieces> pieces = readStoredDocumentPieces(
        file, {"transcripts", "translations", "realtimeTranslations"}, [&](qsizetype list, const JsonTapeValue &value) {
            if (list == 0) {
                transcriptLanguages.add(value);
                listsDecode = listsDecode && fromJson<TranscriptItem>(value).ok();
            } else if (list == 1) {
                listsDecode = listsDecode && fromJson<TranscriptTranslation>(value).ok();
            } else {
                listsDecode = listsDecode && fromJson<RealtimeTranscriptTranslation>(value).ok();
            }
        });
    if (!pieces)
        return readWhole(file);
    // The rest holds each list handed over as an empty one, which the readers below take as such.
    const DecodeResult<JsonTape> rest = parseJsonTape(pieces->rest);
    if (!rest.ok())
        return readWhole(file);
    StoredSessionUpkeep upkeep = readStoredSessionUpkeep(rest.value().root());
    upkeep.lacksRecognitionLanguages =
        upkeep.lacksRecognitionLanguages || (pieces->handedOver.at(0) && transcriptLanguages.fillsIn());
    if (!listsDecode)
        upkeep.audio.reset();
    return upkeep;
}

} // namespace voxlane
