#pragma once

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace voxlane {

// The value equality that every record of the session document shares. Records compare their
// fields in declaration order with equalValues():
// - texts are equal when they are canonically equivalent Unicode (compared in NFC), so a
//   precomposed character equals its base letter followed by the combining mark;
// - numbers, flags, enumerations, identifiers and instants compare by value (a NaN is unequal to
//   everything, itself included; +0 equals -0; instants to the millisecond QDateTime keeps);
// - optionals are equal when both are absent or both present and equal;
// - lists element by element; maps by their keys and, per key, equal values;
// - nested records by their own operator==.
// Pure functions, any thread.

bool canonicallyEquivalent(const QString &a, const QString &b);

inline bool equalValues(const QString &a, const QString &b) { return canonicallyEquivalent(a, b); }
template <typename T>
bool equalValues(const T &a, const T &b);
template <typename T>
bool equalValues(const std::optional<T> &a, const std::optional<T> &b);
template <typename T>
bool equalValues(const QList<T> &a, const QList<T> &b);
bool equalValues(const QMap<QString, QString> &a, const QMap<QString, QString> &b);

template <typename T>
bool equalValues(const T &a, const T &b)
{
    return a == b;
}

template <typename T>
bool equalValues(const std::optional<T> &a, const std::optional<T> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a.has_value() || equalValues(*a, *b);
}

template <typename T>
bool equalValues(const QList<T> &a, const QList<T> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!equalValues(a.at(i), b.at(i)))
            return false;
    }
    return true;
}

} // namespace voxlane
