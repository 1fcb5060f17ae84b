#include "SortOrders.h"

#include "SaturatingArithmetic.h"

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

namespace voxlane {

namespace {

// The item's start instant in milliseconds since the epoch: recognitionStartedAt advanced by
// startMilliseconds. Kept in whole milliseconds, so that two starts are equal exactly when the
// instants are.
qint64 absoluteStartMilliseconds(const TranscriptItem &item)
{
    return saturatingAdd(item.recognitionStartedAt.toMSecsSinceEpoch(), item.startMilliseconds);
}

} // namespace

bool localizedStandardLess(const QString &a, const QString &b)
{
    struct Cached {
        QLocale locale;
        LocalizedStandardComparison comparison;
    };
    thread_local std::optional<Cached> cached;
    const QLocale current;
    if (!cached || cached->locale != current)
        cached.emplace(Cached{current, LocalizedStandardComparison(current)});
    return cached->comparison.less(a, b);
}

bool transcriptDisplayOrder(const TranscriptItem &a, const TranscriptItem &b, VoxlaneSessionType sessionType)
{
    if (sessionType == VoxlaneSessionType::media && a.startMilliseconds != b.startMilliseconds)
        return a.startMilliseconds < b.startMilliseconds;
    return transcriptItemPrecedes(a, b);
}

bool transcriptItemPrecedes(const TranscriptItem &a, const TranscriptItem &b)
{
    const qint64 startA = absoluteStartMilliseconds(a);
    const qint64 startB = absoluteStartMilliseconds(b);
    if (startA == startB)
        return a.createdAt < b.createdAt;
    return startA < startB;
}

bool transcriptOffsetOrder(const TranscriptItem &a, const TranscriptItem &b)
{
    if (a.startMilliseconds != b.startMilliseconds)
        return a.startMilliseconds < b.startMilliseconds;
    return a.createdAt < b.createdAt;
}

bool sessionSummaryNewestFirstOrder(const SessionSummary &a, const SessionSummary &b)
{
    return a.createdAt > b.createdAt;
}

bool translationSummaryLanguageOrder(const SessionSummary &a, const SessionSummary &b)
{
    // Every summary this order is given has translation metadata; one without reads as no name.
    const QString nameA = a.translationMetadata ? a.translationMetadata->targetLanguageName : QString();
    const QString nameB = b.translationMetadata ? b.translationMetadata->targetLanguageName : QString();
    return localizedStandardLess(nameA, nameB);
}

bool sessionSummaryTitleOrder(const SessionSummary &a, const SessionSummary &b)
{
    return localizedStandardLess(a.title, b.title);
}

bool recordingSegmentOrder(const AudioRecordingSegment &a, const AudioRecordingSegment &b)
{
    return a.index < b.index;
}

QStringList sortedInPlainStringOrder(QStringList strings)
{
    std::stable_sort(strings.begin(), strings.end(), plainStringOrder);
    return strings;
}

QList<quint32> sortedInNumericOrder(QList<quint32> values)
{
    std::stable_sort(values.begin(), values.end());
    return values;
}

} // namespace voxlane
