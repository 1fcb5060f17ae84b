#include "SortOrders.h"

#include <QLocale>

#include <algorithm>

namespace voxlane {

LocalizedStandardComparison::LocalizedStandardComparison() : LocalizedStandardComparison(QLocale()) {}

LocalizedStandardComparison::LocalizedStandardComparison(const QLocale &locale) : m_collator(locale)
{
    // Case-insensitive collation compares at the secondary level, which also ignores width.
    m_collator.setCaseSensitivity(Qt::CaseInsensitive);
    m_collator.setNumericMode(true);
    m_collator.setIgnorePunctuation(false);
}

int LocalizedStandardComparison::compare(const QString &a, const QString &b) const
{
    const int collated = m_collator.compare(a, b);
    if (collated != 0)
        return collated < 0 ? -1 : 1;
    return compareCodePoints(a, b);
}

int compareCodePoints(QStringView a, QStringView b)
{
    // UTF-16 units order code points correctly except that surrogates (D800-DFFF) must rank above
    // the units E000-FFFF; shift the two ranges at the first difference.
    const qsizetype length = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < length; ++i) {
        char16_t x = a[i].unicode();
        char16_t y = b[i].unicode();
        if (x == y)
            continue;
        if (x >= 0xD800 && y >= 0xD800) {
            x = x >= 0xE000 ? char16_t(x - 0x800) : char16_t(x + 0x2000);
            y = y >= 0xE000 ? char16_t(y - 0x800) : char16_t(y + 0x2000);
        }
        return x < y ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

int comparePlainStrings(const QString &a, const QString &b)
{
    if (a == b)
        return 0;
    return compareCodePoints(a.normalized(QString::NormalizationForm_C),
                             b.normalized(QString::NormalizationForm_C));
}

} // namespace voxlane
