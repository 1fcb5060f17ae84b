#include "AccountFormState.h"

#include <QList>

namespace voxlane {

QString AccountFormState::normalizedAccountEmail(const QString &typed)
{
    // QString::trimmed removes white space and line breaks of every kind at both ends.
    return typed.trimmed().toLower();
}

QString AccountFormState::verificationCodeDigits(const QString &typed)
{
    QString digits;
    for (const uint codePoint : typed.toUcs4()) {
        if (QChar::isNumber(char32_t(codePoint))) {
            const char32_t character = codePoint;
            digits.append(QString::fromUcs4(&character, 1));
        }
    }
    return digits;
}

} // namespace voxlane
