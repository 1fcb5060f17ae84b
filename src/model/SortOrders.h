#pragma once

#include <QCollator>
#include <QString>

namespace voxlane {

// The fixed orders in which the system shows and processes its lists. Every order is a strict
// "a comes before b" predicate and is applied with std::stable_sort, so elements it does not
// separate keep their previous relative order. Pure functions: any thread.

// The comparison a file browser uses for names, in the user's current locale: letter case and
// full-/half-width forms are ignored, runs of digits compare by value ("2" before "10"), and two
// different strings are never the same (their code points decide when the collation cannot).
// Holds a collator: build one per sort, not per comparison. One instance per thread.
class LocalizedStandardComparison
{
public:
    LocalizedStandardComparison(); // the current default locale
    explicit LocalizedStandardComparison(const QLocale &locale);

    // Negative when a comes first, 0 only for identical strings, positive when b comes first.
    int compare(const QString &a, const QString &b) const;
    bool less(const QString &a, const QString &b) const { return compare(a, b) < 0; }

private:
    QCollator m_collator;
};

// Plain string order: the code points of the NFC forms, no locale, no case folding, no numbers
// (upper-case ASCII before lower-case; canonically equivalent strings are equal).
int comparePlainStrings(const QString &a, const QString &b);
inline bool plainStringOrder(const QString &a, const QString &b) { return comparePlainStrings(a, b) < 0; }

// Code-point order of two strings as they stand (no normalisation).
int compareCodePoints(QStringView a, QStringView b);

} // namespace voxlane
