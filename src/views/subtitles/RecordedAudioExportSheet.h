#pragma once

#include "audio/SessionAudioExporter.h"

#include <QDialog>

#include <optional>

class QLabel;
class QRadioButton;

namespace voxlane {

class ExportSheetHeader;

// The sheet that asks how a live session's recordings are written as M4A: one file per input
// channel into a folder, or one mixed file. It writes nothing itself: "保存先を選ぶ" leaves the
// chosen mode as the pending mode and closes; the main window acts on it once the sheet is gone.
// The chosen mode stays selected for the next opening. Window-modal, 500 wide.
class RecordedAudioExportSheet : public QDialog
{
    Q_OBJECT
public:
    explicit RecordedAudioExportSheet(QWidget *parent = nullptr);

    LiveAudioExportMode mode() const { return m_mode; }
    void setMode(LiveAudioExportMode mode);
    // The mode confirmed with "保存先を選ぶ"; none after "キャンセル". Cleared on each opening.
    std::optional<LiveAudioExportMode> pendingMode() const { return m_pendingMode; }
    // Hands the pending mode over exactly once.
    std::optional<LiveAudioExportMode> takePendingMode();

    QString captionText() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void updateCaption();

    LiveAudioExportMode m_mode = LiveAudioExportMode::separateChannels;
    std::optional<LiveAudioExportMode> m_pendingMode;
    ExportSheetHeader *m_header;
    QRadioButton *m_separate;
    QRadioButton *m_mixed;
    QLabel *m_caption;
};

// The file name the mixed export's save dialog proposes: the title's export base name followed
// by ".m4a" (an ".m4a" already in the title stays).
QString mixedAudioFileName(const QString &title);

} // namespace voxlane
