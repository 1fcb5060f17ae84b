#pragma once

#include <QObject>
#include <QVariant>

namespace voxlane {

// The process-wide announcements of the transcript views: the transcript's text size changed
// (the settings window stored a new one), and a hit was chosen in the search window (its object
// is the utterance's id). Main thread only.
class TranscriptNotifications : public QObject
{
    Q_OBJECT

public:
    static TranscriptNotifications &shared();

signals:
    void textScaleChanged();
    void searchSelection(const QVariant &object);
};

} // namespace voxlane
