/*
 * Compares texts by their NFC forms, and maps of texts by key with that same comparison for the
 * values.
 */
#include "RecordEquality.h"

namespace voxlane {

bool canonicallyEquivalent(const QString &a, const QString &b)
{
    if (a == b)
        return true;
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

bool equalValues(const QMap<QString, QString> &a, const QMap<QString, QString> &b)
{
    if (a.size() != b.size())
        return false;
    // With equal sizes, finding every key of a in b rules out extra keys in b. Keys must match
    // exactly; only values may differ in normalization.
    for (auto it = a.cbegin(); it != a.cend(); ++it) {
        const auto other = b.constFind(it.key());
        if (other == b.cend() || !canonicallyEquivalent(it.value(), other.value()))
            return false;
    }
    return true;
}

} // namespace voxlane
