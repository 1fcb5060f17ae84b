#pragma once

#include "TranscriptEditingTextView.h"

#include <QDate>
#include <QFrame>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QToolButton;

namespace voxlane {

class TranscriptPlaybackButtonState;

// The rounded box around an utterance's editor: the base colour with a thin border in the accent
// colour while its row holds the active editor, else in a faint separator colour.
class TranscriptEditorContainerView : public QFrame
{
    Q_OBJECT
public:
    using QFrame::QFrame;
    bool isActive = false;
    // Repaints only when the state changes.
    void setActive(bool active);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// What one utterance row shows, as the table's configuration hands it in.
struct TranscriptEditingCellContent {
    QString timestamp;
    bool showsChannel = true;
    QString channelLabel;
    QString channelColorHex;
    bool isTimingAdjusted = false;
    bool isConfirmedOrEdited = false;
    QUuid transcriptID;
    std::optional<QString> sourceText; // the source line of a translated utterance
    QString editorText;
    bool canPlay = false;
    bool isPlaying = false;
    bool isActive = false;
    double textScale = 1.0;
};

// One utterance row of the editing table, left to right: 28 margin, time (62), 12, channel (110,
// none in a media session), 12, play button (30), 12, the source line over the editor box, the
// merge/split buttons (146 wide and 4 from the box, only on the active row of a subtitle
// session), 10, the confirmed mark (14), 28 margin. A selected row gets a rounded highlight.
class TranscriptEditingTableCell : public QWidget
{
    Q_OBJECT

public:
    explicit TranscriptEditingTableCell(QWidget *parent = nullptr);

    TranscriptEditingTextView *textView() const { return m_textView; }
    QToolButton *playbackButton() const { return m_playbackButton; }
    QPushButton *mergeButton() const { return m_mergeButton; }
    QPushButton *splitButton() const { return m_splitButton; }
    QLabel *timestampLabel() const { return m_timestampLabel; }
    QLabel *channelLabel() const { return m_channelLabel; }
    QLabel *sourceLabel() const { return m_sourceLabel; }
    QLabel *editedImageView() const { return m_editedImageView; }
    TranscriptEditorContainerView *editorContainer() const { return m_editorContainer; }
    QWidget *subtitleButtons() const { return m_subtitleButtons; }

    std::function<void()> onTogglePlayback;
    std::function<void(const SubtitleEditAction &)> onSubtitleAction;
    bool isActiveEditor() const { return m_isActiveEditor; }
    bool isSelected() const { return m_isSelected; }
    void setSelected(bool selected);

    // Fills the row; the editor's text is replaced only while nobody is typing in it.
    void configure(const TranscriptEditingCellContent &content, TranscriptPlaybackButtonState *playbackState);
    // The text view gets the row's subtitle handler only while the row is the active editor.
    void updateSubtitleControls();
    void updatePlaybackButton(bool active);
    // The source line's width (the row's width less the fixed columns, at least 80).
    int sourceLabelWidth() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutContent();
    void mergeSubtitle();

    TranscriptEditingTextView *m_textView;
    QLabel *m_timestampLabel;
    QLabel *m_channelLabel;
    QToolButton *m_playbackButton;
    QLabel *m_sourceLabel;
    TranscriptEditorContainerView *m_editorContainer;
    QLabel *m_editedImageView;
    QWidget *m_subtitleButtons;
    QPushButton *m_mergeButton;
    QPushButton *m_splitButton;
    bool m_isActiveEditor = false;
    bool m_isTimingAdjusted = false;
    bool m_showsChannel = true;
    bool m_isSegmentPlaybackActive = false;
    bool m_isSelected = false;
    std::optional<bool> m_shownStopIcon;
    int m_sourceHeight = 0;
    double m_textScale = 1.0;
    QPointer<TranscriptPlaybackButtonState> m_playbackState;
    QMetaObject::Connection m_playbackConnection;
};

// A day row of the editing table: the date between two separator lines.
class TranscriptEditingDateCell : public QWidget
{
    Q_OBJECT
public:
    explicit TranscriptEditingDateCell(QWidget *parent = nullptr);
    void configure(QDate day);
    QLabel *label() const { return m_label; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QLabel *m_label;
};

} // namespace voxlane
