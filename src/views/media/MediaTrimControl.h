#pragma once

#include <QWidget>

#include <array>
#include <functional>
#include <optional>

namespace voxlane {

class MediaTrimHandle;

// Where the effective range lies in a control of a given width.
struct MediaTrimGeometry {
    double width = 1;        // the width used (at least 1)
    double startX = 0;       // the shown start, unclamped
    double endX = 0;         // the shown end, unclamped
    double clampedStartX = 0;
    double clampedEndX = 0;
    bool showsStartHandle = false;
    bool showsEndHandle = false;
};

// The effective range of a medium laid over its time axis: everything outside the range is shaded,
// and with handles shown the range is framed by two amber bars and has a handle on either side
// (a 16-point tab just outside the range in a 32-point grab area; at an edge of the axis, where
// nothing outside would show, the handle lies just inside). A handle is dragged, or adjusted
// by a second with the arrow keys; the new range goes to `onChange` once at the end of a drag or
// per key press, never during a drag: the control never changes its own start and end, its owner
// hands them back.
//
// Put it over the time axis as a child of the axis' widget: presses outside the handles go on to
// that widget (clicking or dragging on the waveform still seeks). Main thread.
class MediaTrimControl : public QWidget
{
    Q_OBJECT
public:
    // Amber: sRGB (1, 212/255, 0).
    static QColor amber();
    static constexpr double handleTabWidth = 16;
    static constexpr double handleGrabWidth = 32;

    explicit MediaTrimControl(QWidget *parent = nullptr);

    // The medium's length and the range, in milliseconds.
    void setRange(qint64 durationMilliseconds, qint64 startMilliseconds, qint64 endMilliseconds);
    // The time at the left edge and the time across the width (none: the whole duration).
    void setViewport(qint64 viewportStartMilliseconds, std::optional<qint64> viewportSpanMilliseconds);
    void setShowsHandles(bool shows);
    std::function<void(qint64 start, qint64 end)> onChange;

    qint64 durationMilliseconds() const { return m_duration; }
    qint64 startMilliseconds() const { return m_start; }
    qint64 endMilliseconds() const { return m_end; }
    bool showsHandles() const { return m_showsHandles; }
    const std::optional<std::array<qint64, 2>> &dragRange() const { return m_dragRange; }

    MediaTrimHandle *startHandle() const { return m_startHandle; }
    MediaTrimHandle *endHandle() const { return m_endHandle; }

    // The range a handle drag proposes for a translation of `fraction` of the width: delta = span ×
    // fraction in whole milliseconds (truncated); the start stays within 0...end − 1, the end
    // within start + 1...duration; always from the stored range, not from an earlier proposal.
    std::array<qint64, 2> proposedTrimRange(bool isStart, double fraction) const;
    // The positions for a width, with the drag's proposal while a drag is under way.
    MediaTrimGeometry geometry(double width) const;

    // Handle steps (called by the handles).
    void beginDrag(bool isStart);
    void updateDrag(bool isStart, double translation);
    void endDrag(bool isStart, double translation);
    void adjust(bool isStart, qint64 stepMilliseconds);
    // Drops a drag under way without reporting it.
    void cancelDrag();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    qint64 span() const;
    void layoutHandles();

    qint64 m_duration = 0;
    qint64 m_start = 0;
    qint64 m_end = 0;
    qint64 m_viewportStart = 0;
    std::optional<qint64> m_viewportSpan;
    bool m_showsHandles = true;
    std::optional<std::array<qint64, 2>> m_dragRange;
    MediaTrimHandle *m_startHandle;
    MediaTrimHandle *m_endHandle;
};

// One handle of the range: the grab area with its amber tab and chevron. Focusable; the arrow keys
// (and Page Up / Page Down) move it by a second. Its accessible value is the shown time in whole
// seconds ("N秒").
class MediaTrimHandle : public QWidget
{
    Q_OBJECT
public:
    MediaTrimHandle(MediaTrimControl &control, bool isStart);

    bool isStart() const { return m_isStart; }
    // Where the tab is drawn, from the handle's left edge.
    int tabX() const { return m_tabX; }
    void setTabX(int x);
    QString valueText() const;
    void refreshDescription();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    double translation(const QMouseEvent *event) const;

    MediaTrimControl &m_control;
    bool m_isStart;
    int m_tabX;
    std::optional<double> m_pressX; // in the control's coordinates
};

} // namespace voxlane
