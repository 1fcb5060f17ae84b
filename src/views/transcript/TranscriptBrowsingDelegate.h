#pragma once

#include "TranscriptBrowsingModel.h"

#include <QColor>
#include <QFont>
#include <QStyledItemDelegate>

namespace voxlane {

// The colour of a colour text: characters other than letters and digits trimmed from both ends, a
// hexadecimal number read from the start (none: 0); three characters give one digit per component
// (times 17), anything else red, green and blue from bits 16-23, 8-15 and 0-7. Opaque.
QColor colorFromHexText(const QString &text);

// The fonts of the browsing rows: the regular and the small size of the desktop's font, scaled.
QFont transcriptRegularFont(double scale);
QFont transcriptSmallFont(double scale);
// The height a text needs wrapped at any character within `width`, rounded up.
int measureWrappedTextHeight(const QString &text, const QFont &font, int width);
// The texts of an utterance row: the small source line above (a translated utterance's source,
// or the recognised text above its real-time translation), the main text, and whether the main
// text is in the small source style.
struct TranscriptRowTexts {
    std::optional<QString> source;
    QString primary;
    bool sourceStyle = false;
};
TranscriptRowTexts transcriptRowTexts(const TranscriptBrowsingModel &model, const TranscriptItem &item);

// Where a row's text starts and how wide it is: the channel column takes 122 points in a live
// session; never narrower than 80.
int transcriptTextLeft(VoxlaneSessionType type);
int transcriptTextWidth(int rowWidth, VoxlaneSessionType type);
// Heights of the rows in points.
int measureTranscriptRowHeight(const TranscriptBrowsingModel &model, const TranscriptItem &item, int rowWidth);
// The height of an utterance row of one line in the regular font at this text scale.
int singleLineTranscriptRowHeight(double scale);
int interimRowHeight(double scale);

// Draws the four kinds of rows of the browsing table: a day between two lines, an utterance
// (time, channel, texts, and the rounded selection), an interim text with a spinner, and the
// empty bottom row. Reads the model for everything it draws.
class TranscriptBrowsingDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The interim spinner's angle, advanced by the table while interim rows show.
    void setSpinnerAngle(int angle) { m_spinnerAngle = angle; }

private:
    void paintTranscript(QPainter *painter, const QStyleOptionViewItem &option, const TranscriptBrowsingModel &model,
                         const TranscriptItem &item) const;
    void paintDate(QPainter *painter, const QStyleOptionViewItem &option, QDate day) const;
    void paintInterim(QPainter *painter, const QStyleOptionViewItem &option,
                      const TranscriptBrowsingInterimItem &interim, double scale) const;

    int m_spinnerAngle = 0;
};

} // namespace voxlane
