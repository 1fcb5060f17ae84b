/*
 * Judges state by painted pixels, not by palette values. Both finders render the root once, map
 * each button to its pixels with rectIn(), take its fill with dominantColour() and report contrast
 * ratios below the limit. One compares a group's chosen button with its neighbours, the other an
 * icon with the fill behind it; describe() turns either result into text.
 */
#include "StateIndicatorChecker.h"

#include "TextContrastChecker.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QHash>
#include <QImage>
#include <QSet>
#include <QWidget>

namespace voxlane::test {
namespace {

// The colour that covers most of the rectangle (its border and a focus ring left out): the fill a
// person sees; the text and an icon cover less.
QColor dominantColour(const QImage &image, const QRect &rect)
{
    // The margin is in image pixels, so a 40 by 20 rectangle is sampled over 34 by 14. A rectangle
    // wholly outside the picture leaves nothing to count and yields black.
    const QRect inner = rect.adjusted(3, 3, -3, -3).intersected(image.rect());
    QHash<QRgb, int> counts;
    for (int y = inner.top(); y <= inner.bottom(); ++y) {
        for (int x = inner.left(); x <= inner.right(); ++x)
            ++counts[image.pixel(x, y) | 0xff000000u];
    }
    QRgb best = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            best = it.key();
        }
    }
    return QColor::fromRgb(best);
}

// The widget's rectangle in the picture of `root`.
QRect rectIn(const QImage &image, QWidget &root, const QWidget *widget)
{
    // A grab has device pixels while widgets are placed in logical ones: at ratio 2, a 40 by 20
    // button at (10, 5) becomes 80 by 40 at (20, 10).
    const qreal scale = image.devicePixelRatio();
    const QRect logical(widget->mapTo(&root, QPoint(0, 0)), widget->size());
    return QRect((logical.topLeft() * scale), logical.size() * scale);
}

} // namespace

QList<FaintStateIndicator> findFaintStateIndicators(QWidget &root, double required)
{
    const QImage image = root.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const auto rectOf = [&](const QWidget *widget) { return rectIn(image, root, widget); };
    QList<FaintStateIndicator> findings;
    QSet<QButtonGroup *> seen;
    for (QAbstractButton *button : root.findChildren<QAbstractButton *>()) {
        QButtonGroup *group = button->group();
        // Only an exclusive group has a single chosen button to compare. The set keeps a group
        // from being measured again for each of its buttons.
        if (!group || !group->exclusive() || seen.contains(group))
            continue;
        seen.insert(group);
        QAbstractButton *chosen = group->checkedButton();
        // Without a visible, enabled choice the whole group is skipped, as it was already marked
        // as seen.
        if (!chosen || !chosen->isVisibleTo(&root) || !chosen->isEnabled())
            continue;
        const QColor chosenFill = dominantColour(image, rectOf(chosen));
        for (QAbstractButton *other : group->buttons()) {
            // Disabled neighbours are still compared; only hidden ones are left out.
            if (other == chosen || !other->isVisibleTo(&root))
                continue;
            const double ratio = contrastRatio(chosenFill, dominantColour(image, rectOf(other)));
            // A ratio equal to the limit passes.
            if (ratio < required)
                findings.append({describeWidget(chosen) + QStringLiteral(" (chosen)"), describeWidget(other), ratio});
        }
    }
    return findings;
}

QList<FaintStateIndicator> findFaintStateIcons(QWidget &root, const QList<QAbstractButton *> &buttons, double required)
{
    const QImage image = root.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QList<FaintStateIndicator> findings;
    for (QAbstractButton *button : buttons) {
        if (!button->isVisibleTo(&root))
            continue;
        const QRect rect = rectIn(image, root, button);
        const QColor fill = dominantColour(image, rect);
        // The icon's strongest pixel within the icon's square at the button's centre: its
        // strokes' colour where they cover a whole pixel.
        const QSize iconSize = button->iconSize() * image.devicePixelRatio();
        QRect icon(QPoint(0, 0), iconSize);
        icon.moveCenter(rect.center());
        // Keeps the pixel reads below inside the picture when the button is partly cut off.
        icon &= image.rect();
        // 1 is the ratio of a colour to itself, so an icon that blends into its fill keeps it and
        // is reported. A black stroke on white reaches 1.05 / 0.05 = 21.
        double strongest = 1;
        for (int y = icon.top(); y <= icon.bottom(); ++y) {
            for (int x = icon.left(); x <= icon.right(); ++x)
                strongest = std::max(strongest, contrastRatio(QColor::fromRgb(image.pixel(x, y)), fill));
        }
        if (strongest < required)
            findings.append({describeWidget(button), QStringLiteral("its fill %1").arg(fill.name()), strongest});
    }
    return findings;
}

QString describe(const QList<FaintStateIndicator> &findings)
{
    // No findings give an empty string; a ratio of 1.5 is printed as 1.50:1.
    QStringList lines;
    for (const FaintStateIndicator &finding : findings)
        lines.append(QStringLiteral("%1: told apart from %2 by %3:1 only")
                         .arg(finding.widget, finding.other)
                         .arg(finding.ratio, 0, 'f', 2));
    return lines.join(QLatin1Char('\n'));
}

} // namespace voxlane::test
