#pragma once

#include "subtitles/ExportFormat.h"
#include "subtitles/SubtitleExportSettings.h"

#include <QDialog>

#include <optional>

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QWidget;

namespace voxlane {

class ExportSheetHeader;
struct VoxlaneSession;

// The sheet that collects the subtitle options before an SRT or SBV export, or confirms the
// creation of a subtitle-edit copy. It writes no file: the confirm button leaves the pending
// format (or the pending creation) and closes; the main window acts on it once the sheet is gone.
// The options are the user's stored subtitle choices, written back as they change. Window-modal,
// 480 wide.
class SubtitleExportSheet : public QDialog
{
    Q_OBJECT
public:
    // What the sheet is opened for.
    struct Purpose {
        bool createsSubtitleCopy = false;     // a subtitle-edit copy of a session is made
        bool isDerivedSessionExport = false;  // exporting a translated or subtitle version
        bool isSubtitleSessionExport = false; // exporting a subtitle version: cues as they stand
        bool isTranslationSession = false;    // exporting a translated version

        // For an export of the active session (none: nothing active) or a copy.
        static Purpose forExport(const std::optional<VoxlaneSession> &activeSession);
        static Purpose forCopy();
    };

    explicit SubtitleExportSheet(QWidget *parent = nullptr);

    // Sets what the next opening is for; the texts and controls follow.
    void setPurpose(const Purpose &purpose);
    const Purpose &purpose() const { return m_purpose; }

    TranscriptExportFormat format() const { return m_format; }
    void setFormat(TranscriptExportFormat format);
    // The format confirmed with "書き出す" (exports only); cleared by "キャンセル" and on opening.
    std::optional<TranscriptExportFormat> takePendingFormat() { return std::exchange(m_pendingFormat, std::nullopt); }
    std::optional<TranscriptExportFormat> pendingFormat() const { return m_pendingFormat; }
    // Whether "作成" confirmed the creation (copies only); handed over once.
    bool takePendingCreation() { return std::exchange(m_pendingCreation, false); }
    bool pendingCreation() const { return m_pendingCreation; }

    // The caption under the split options.
    QString splitCaption() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void loadPreferences();
    void storePreferences();
    void refresh();

    Purpose m_purpose;
    SubtitleExportPreferences m_preferences;
    TranscriptExportFormat m_format = TranscriptExportFormat::srt;
    std::optional<TranscriptExportFormat> m_pendingFormat;
    bool m_pendingCreation = false;
    bool m_loading = false;

    ExportSheetHeader *m_header;
    QWidget *m_languageRow;
    QButtonGroup *m_language;
    QWidget *m_formatRow;
    QButtonGroup *m_formatButtons;
    QGroupBox *m_splitGroup;
    QSpinBox *m_charactersPerLine;
    QSpinBox *m_lineCount;
    QCheckBox *m_replacesPunctuation;
    QCheckBox *m_removesBackchannels;
    QLabel *m_caption;
    QPushButton *m_confirm;
};

} // namespace voxlane
