#pragma once

#include <QHash>
#include <QWidget>

class QFrame;
class QLabel;
class QStackedWidget;

namespace voxlane {

class MainWindowState;
class SessionNoticeBanner;
class StatusLineView;
class UpdateBannerView;

// The places of the detail column that other parts of the window fill. Until a part is given,
// its place shows nothing.
enum class DetailSlot {
    translationHeader,       // the header of a translation session
    subtitleHeader,          // the header of a subtitle session
    sessionHeaderActionRow,  // the header of a source session (or of none)
    mediaSessionPane,        // the workspace of a media session
    waveformTimelineSection, // the workspace of a child session, or of a live source while editing
    inputChannelPane,        // the workspace of a live source while browsing
    transcriptPaneToolbar,   // the transcript toolbar row
    transcriptBrowsingList,  // the browsing table (with its floating button)
    transcriptEditingTable,  // the editing table
};

// The main window's detail column, top to bottom: the status line, the update banner (while one
// should show), the session header, the selected session's notice, a divider, the workspace pane,
// the transcript toolbar row, a divider and the transcript area (the placeholder while there is
// nothing to show in browsing mode, else the browsing list or the editing table). Chooses the
// header, pane and table by the active session's role and type and the display mode.
class DetailColumnView : public QWidget
{
    Q_OBJECT

public:
    explicit DetailColumnView(MainWindowState &state, QWidget *parent = nullptr);

    // Puts a part in its place (the column takes it over, replacing an earlier one).
    void setSlotContent(DetailSlot slot, QWidget *content);
    QWidget *slotContent(DetailSlot slot) const { return m_slotContents.value(slot); }
    // Which part shows in each of the three changing places now (none: the placeholder).
    std::optional<DetailSlot> shownHeader() const { return m_shownHeader; }
    std::optional<DetailSlot> shownWorkspacePane() const { return m_shownPane; }
    std::optional<DetailSlot> shownTranscriptArea() const { return m_shownArea; }

    StatusLineView *statusLine() const { return m_statusLine; }
    UpdateBannerView *updateBanner() const { return m_updateBanner; }
    SessionNoticeBanner *noticeBanner() const { return m_noticeBanner; }
    QWidget *transcriptPlaceholder() const { return m_placeholder; }
    QLabel *transcriptPlaceholderDescription() const { return m_placeholderDescription; }
    QLabel *emptyTranscriptHint() const { return m_emptyHint; }
    // The transcript area (placeholder, browsing list or editing table), for what lies over it.
    QWidget *transcriptArea() const;

    // What the column's parts need, with the notice's wrapped lines at the column's width.
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();
    void refreshBanners();
    QWidget *makeArea(QStackedWidget *stack, DetailSlot slot);

    MainWindowState &m_state;
    StatusLineView *m_statusLine;
    UpdateBannerView *m_updateBanner;
    QFrame *m_updateDivider;
    QStackedWidget *m_header;
    SessionNoticeBanner *m_noticeBanner;
    QStackedWidget *m_pane;
    QStackedWidget *m_toolbarRow;
    QStackedWidget *m_area;
    QWidget *m_placeholder;
    QLabel *m_placeholderDescription;
    QLabel *m_emptyHint;
    QHash<DetailSlot, QWidget *> m_slotHolders;  // the empty holder of each place
    QHash<DetailSlot, QWidget *> m_slotContents; // what fills it
    std::optional<DetailSlot> m_shownHeader;
    std::optional<DetailSlot> m_shownPane;
    std::optional<DetailSlot> m_shownArea;
};

} // namespace voxlane
