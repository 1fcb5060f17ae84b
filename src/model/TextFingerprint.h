#pragma once

#include <QByteArray>
#include <QString>

namespace voxlane {

// A SHA-256 digest (32 bytes) as 64 lower-case hexadecimal digits, two per byte in digest order.
QString sha256HexString(const QByteArray &digest);

// The fingerprint of one exact source text: "sha256-nfc-v1:" followed by sha256HexString of the
// SHA-256 of the UTF-8 bytes of the text in Unicode normalisation form C. Nothing else is done to
// the text: canonically equivalent texts share a fingerprint, every other difference (a blank, a
// line break, letter case) gives another. Always 78 characters. Pure function, any thread.
QString sourceTextFingerprint(const QString &text);

} // namespace voxlane
