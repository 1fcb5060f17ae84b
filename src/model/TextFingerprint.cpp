/*
 * Turns a text into a labelled SHA-256 string, normalising before encoding so that a precomposed é
 * and an e with a combining accent hash alike.
 */
#include "TextFingerprint.h"

#include <QCryptographicHash>

namespace voxlane {

QString sha256HexString(const QByteArray &digest)
{
    return QString::fromLatin1(digest.toHex());
}

QString sourceTextFingerprint(const QString &text)
{
    const QByteArray utf8 = text.normalized(QString::NormalizationForm_C).toUtf8();
    return QStringLiteral("sha256-nfc-v1:")
        + sha256HexString(QCryptographicHash::hash(utf8, QCryptographicHash::Sha256));
}

} // namespace voxlane
