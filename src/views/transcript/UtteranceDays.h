#pragma once

#include "model/TranscriptItem.h"

#include <QDate>
#include <QDateTime>
#include <QTimeZone>

#include <algorithm>
#include <optional>

namespace voxlane {

// The local day of each utterance of a live run, taken in order: the system's time zone is asked
// once per day met rather than once per utterance (its lookups are slow).
class UtteranceDays final
{
public:
    static qint64 startOf(const TranscriptItem &item)
    {
        return item.recognitionStartedAt.toMSecsSinceEpoch() + item.startMilliseconds;
    }

    QDate dayOf(const TranscriptItem &item)
    {
        const qint64 moment = startOf(item);
        if (moment < m_dayStart || moment >= m_dayEnd) {
            m_day = QDateTime::fromMSecsSinceEpoch(moment, m_zone).date();
            m_dayStart = m_day.startOfDay(m_zone).toMSecsSinceEpoch();
            m_dayEnd = m_day.addDays(1).startOfDay(m_zone).toMSecsSinceEpoch();
        }
        return m_day;
    }

    // Calls `dayStarts(index, day)` for each utterance of items[from, to) whose day differs from
    // the one before it (from `previousDay` for the first). With `inStartOrder` (no utterance starts
    // before the one ahead of it, as in a live session's display order) each day's last utterance
    // is found by a binary search: a long meeting's days are found reading a few utterances per
    // day rather than every one.
    template <typename DayStart>
    void findDayStarts(const QList<TranscriptItem> &items, qsizetype from, qsizetype to, std::optional<QDate> previousDay,
                       bool inStartOrder, DayStart dayStarts)
    {
        qsizetype index = from;
        while (index < to) {
            const QDate day = dayOf(items[index]);
            if (day != previousDay) {
                dayStarts(index, day);
                previousDay = day;
            }
            if (!inStartOrder) {
                ++index;
                continue;
            }
            const qint64 dayEnd = m_dayEnd;
            index = std::partition_point(items.cbegin() + index + 1, items.cbegin() + to,
                                         [dayEnd](const TranscriptItem &item) { return startOf(item) < dayEnd; })
                    - items.cbegin();
        }
    }

private:
    QTimeZone m_zone = QTimeZone::systemTimeZone();
    qint64 m_dayStart = 1;
    qint64 m_dayEnd = 0;
    QDate m_day;
};

} // namespace voxlane
