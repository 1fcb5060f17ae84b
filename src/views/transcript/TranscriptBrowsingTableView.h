#pragma once

#include "TranscriptBrowsingModel.h"

#include <QHash>
#include <QSet>
#include <QWidget>

class QGraphicsOpacityEffect;
class QPropertyAnimation;
class QTimer;

namespace voxlane {

class TranscriptBrowsingDelegate;
class TranscriptBrowsingTable;

// The browsing table of one session, built by the transcript pane and handed fresh inputs on
// every change (update). It turns the inputs into rows (inserting and removing rows, never
// resetting for the same session), keeps row heights cached per row until the width, the text
// scale or the row's content changes (a long session's utterance rows hold one uniform height
// until they come near the viewport, where they are measured), follows the newest row while the reader does, keeps the
// reading position while rows change above it, acts once on each scroll, follow and focus
// request, and reports where the reader is (a scroll anchor, once per turn of the event loop)
// and when the reader stops or resumes following the newest row.
//
// Every scroll the table starts carries a new generation and counts as its own until it settles
// (the next turn, or 0.25 s after an animated one); the reader's wheel or a drag of the scroll bar
// takes over, and a settling step of an older generation does nothing. The table stays invisible
// until it has been laid out wider than 300 points, then shows its initial target.
// Main thread only.
class TranscriptBrowsingTableView : public QWidget
{
    Q_OBJECT

public:
    explicit TranscriptBrowsingTableView(TranscriptBrowsingInputs inputs, QWidget *parent = nullptr);
    ~TranscriptBrowsingTableView() override;

    void update(TranscriptBrowsingInputs inputs);
    // Whether inputs of this session may carry a change of the utterances (`itemsChange`) instead
    // of the whole list: the table shows that session and can apply a change to what it shows.
    bool acceptsItemsChange(const std::optional<QUuid> &sessionID, VoxlaneSessionType sessionType) const;

    TranscriptBrowsingTable *table() const { return m_table; }
    TranscriptBrowsingModel *model() const { return m_model; }
    bool isRevealed() const;
    bool locallyFollowsLatest() const { return m_locallyFollowsLatest; }
    bool isProgrammaticScroll() const { return m_isProgrammaticScroll; }
    const QHash<TranscriptBrowsingEntry, int> &heightCache() const { return m_heightCache; }
    // The current row height as the table holds it.
    int rowHeightOf(int row) const;
    // The height of an utterance row of a long session that has not been measured yet.
    int uniformRowHeight() const { return m_uniformRowHeight; }
    // A change that adds the rows of more utterances than this shows them this many at a time, a
    // step per turn of the event loop (tables made afterwards; tests make it small).
    static void setUtterancesShownPerStep(qsizetype count);
    static qsizetype utterancesShownPerStep();
    // Whether rows of a change wait for their step.
    bool isShowingRowsInSteps() const;

    // Scrolling (TranscriptBrowsingTableView+Scrolling.cpp).
    void scrollToBottom(bool animated);
    void scrollToRow(int row, bool centred, bool animated);
    void scrollTo(const QString &target, bool centred, bool animated);
    bool isRowFullyVisible(const QUuid &transcriptID) const;
    qint64 scrollOffset() const;
    qint64 scrollMaximum() const;

    struct ViewportAnchor {
        TranscriptBrowsingEntry entry;
        qint64 offset = 0;
    };
    std::optional<ViewportAnchor> captureViewportAnchor() const;
    void restoreViewportAnchor(const std::optional<ViewportAnchor> &anchor);

private:
    // Steps of update and of the first layout.
    // Once the rows are built: the owner's list the inputs bring beside their utterances is read
    // in place, when the rows can take its later changes.
    void readItemsInPlace();
    // The rows whose content differs from what the same row showed before the update (a row new
    // to the update counts as changed); all rows after a full rebuild, else the interim ones.
    QSet<int> changedRows(const TranscriptBrowsingInputs &old,
                          const QHash<QUuid, RealtimeTranscriptTranslation> &oldTranslations, bool oldRepeatedIDs,
                          const QHash<QUuid, TranscriptBrowsingInterimItem> &oldInterimSignatures, bool fullRebuild) const;
    // The same after a change of the utterances: the rows of the replaced ones, of changed
    // translations and source styles, and the changed interim rows.
    QSet<int> changedRows(const TranscriptBrowsingInputs &old,
                          const QHash<QUuid, RealtimeTranscriptTranslation> &oldTranslations,
                          const QHash<QUuid, TranscriptBrowsingInterimItem> &oldInterimSignatures,
                          const QSet<QUuid> &replacedIDs) const;
    void scrollToInitialTargetAfterReload(quint64 generation);
    void handleWidthChange();
    void revealAfterInitialLayout(quint64 generation);
    // A row's height: the measured one (cached), else measured now.
    int rowHeight(int row);
    // A row's height without measuring an utterance: the measured one, else the uniform height.
    int unmeasuredRowHeight(int row);
    // Gives the listed rows (all rows without a list) their heights. A short list, or a short
    // table, is measured at once; otherwise the utterances take the uniform height and only the
    // rows around the viewport are measured.
    void applyRowHeights(const std::optional<QSet<int>> &rows);
    // Measures the rows from `first` to `last` (clamped) now.
    void measureRows(int first, int last);
    // Measures the rows in and a viewport's height around the viewport, keeping the first visible
    // row where it is (or the end at the end).
    void measureAroundViewport();
    // How many of the shortest rows fill the viewport.
    int rowsPerViewport() const;
    void syncSelection();
    void handleRequests();
    void handlePrimaryMouseDown(int row);
    void handleDoubleMouseDown(int row);
    void updateSpinner();
    // The next step of rows waiting to be shown (every one with `all`); once none waits, the
    // selection, the scroll and follow requests that waited for them.
    void showMoreRows(bool all);
    void scheduleMoreRows();
    // Once the rows are all shown: the reveal or the scroll to the initial target that waited
    // for them, if any (whether one did).
    bool showAfterRows(bool requestScrolled);

    // Scrolling and viewport tracking (TranscriptBrowsingTableView+Scrolling.cpp).
    void scrollToPoint(qint64 y, bool animated);
    void finishProgrammaticScroll(quint64 generation);
    void userDidScroll(double deltaY);
    void scheduleViewportUpdate();
    void reportViewport();
    std::optional<QUuid> nearestTranscriptID(int row, bool backward) const;

    TranscriptBrowsingModel *m_model;
    TranscriptBrowsingTable *m_table;
    TranscriptBrowsingDelegate *m_delegate;
    QGraphicsOpacityEffect *m_hiddenEffect;
    QPropertyAnimation *m_scrollAnimation;
    QTimer *m_spinnerTimer;
    int m_spinnerAngle = 0;

    QHash<TranscriptBrowsingEntry, int> m_heightCache;
    std::optional<QUuid> m_lastScrollRequestID;
    std::optional<QUuid> m_lastPlaybackFollowRequestID;
    int m_lastFocusRequest = 0;
    bool m_isProgrammaticScroll = false;
    quint64 m_scrollGeneration = 0;
    std::optional<std::pair<qint64, qint64>> m_previousViewport;
    bool m_locallyFollowsLatest = true;
    bool m_hasCompletedInitialLayout = false;
    // The height of utterance rows not measured yet (the header's default), and whether some
    // utterance row holds a measured height that a new width or text size has to take back.
    int m_uniformRowHeight = 30;
    bool m_hasMeasuredUtteranceRows = false;
    // Whether the table has reported its width once: before that a long list's rows are not
    // measured around the viewport (at a width the table does not have).
    bool m_hasReportedWidth = false;
    bool m_isViewportUpdateScheduled = false;
    bool m_isMeasuringViewport = false;
    bool m_areMoreRowsScheduled = false;
    // The first reveal and the scroll to the initial target after a reload, waiting for rows.
    bool m_revealAfterRows = false;
    bool m_initialScrollAfterRows = false;
    double m_appliedTextScale = 1.0;
};

} // namespace voxlane
