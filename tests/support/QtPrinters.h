/*
 * Prints Qt strings in quotes for GoogleTest, which finds these overloads through the argument's
 * type; a list reads {"a", "b"} and an empty one {}.
 */
#pragma once

#include <QString>
#include <QStringList>

#include <ostream>

// Readable Qt strings in GoogleTest failure messages.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QStringList &list, std::ostream *os)
{
    *os << '{';
    for (qsizetype k = 0; k < list.size(); ++k) {
        *os << (k ? ", " : "") << '"' << list[k].toStdString() << '"';
    }
    *os << '}';
}
