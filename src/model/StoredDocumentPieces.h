#pragma once

#include "JsonTape.h"

#include <QByteArray>
#include <QList>

#include <functional>
#include <optional>

class QIODevice;

namespace voxlane {

// A stored document read from `file` a piece at a time, with the elements of some of its top-level
// lists taken out and handed over one at a time, so that a long session costs one of its elements,
// never its text.
struct StoredDocumentPieces {
    // The document with each list handed over written as an empty list.
    QByteArray rest;
    // For each key asked for: whether the document held it as a list (handed over element by element).
    QList<bool> handedOver;
};

// `element(list, value)` is called for each element of the top-level lists named by `listKeys` (as
// the store writes them, without escapes), `list` the index of its key; the value is read onto a
// tape of its own, as deep as in the document, and let go after the call. None when the text is not
// laid out as the store writes a document: a top level that is no object, a key written with escapes
// or one of `listKeys` repeated, a syntax fault (in an element or around the values), a read error.
// Values other than the lists are stepped over by their brackets and quotes only: the caller reads
// the rest onto a tape, which finds any fault there. `file` is open for reading, at its start.
using StoredListElement = std::function<void(qsizetype list, const JsonTapeValue &value)>;
std::optional<StoredDocumentPieces> readStoredDocumentPieces(QIODevice &file, const QList<QByteArrayView> &listKeys,
                                                             const StoredListElement &element);

} // namespace voxlane
