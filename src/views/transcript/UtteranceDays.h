#pragma once

#include "model/TranscriptItem.h"

#include <QDate>
#include <QDateTime>
#include <QTimeZone>

namespace voxlane {

// The local day of each utterance of a live run, taken in order: the system's time zone is asked
// once per day met rather than once per utterance (its lookups are slow).
class UtteranceDays final
{
public:
    QDate dayOf(const TranscriptItem &item)
    {
        const qint64 moment = item.recognitionStartedAt.toMSecsSinceEpoch() + item.startMilliseconds;
        if (moment < m_dayStart || moment >= m_dayEnd) {
            m_day = QDateTime::fromMSecsSinceEpoch(moment, m_zone).date();
            m_dayStart = m_day.startOfDay(m_zone).toMSecsSinceEpoch();
            m_dayEnd = m_day.addDays(1).startOfDay(m_zone).toMSecsSinceEpoch();
        }
        return m_day;
    }

private:
    QTimeZone m_zone = QTimeZone::systemTimeZone();
    qint64 m_dayStart = 1;
    qint64 m_dayEnd = 0;
    QDate m_day;
};

} // namespace voxlane
