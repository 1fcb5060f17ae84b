/*
 * Lays out and paints the rows of the session list and makes the field that renames a session in
 * place. The rectangle functions work from the row's rectangle, so painting, editor placement and
 * the list owner's hit tests agree on where things lie. Selection and enabled state come from the
 * style option, hover, expansion and renaming from the shared MainWindowState. A name being typed
 * travels between the field and the state's draft, not through the item model.
 */
#include "SessionRowDelegate.h"

#include "SessionListModel.h"
#include "SessionMenuItems.h"
#include "SessionRowPresentation.h"

#include "viewmodel/MainViewModel.h"
#include "views/toolkit/AppearanceColors.h"
#include "views/toolkit/FieldEdits.h"
#include "views/toolkit/PhosphorIconStore.h"
#include "views/windowstate/MainWindowState.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace voxlane {

namespace {
// The columns add up from the left. In a top-level row starting at 0 the chevron column starts at
// 8, the icon at 8 + 12 + 8 = 28 and the title at 28 + 16 + 8 = 52; in a child row each lies 18
// further right.
constexpr int kChildIndent = 18;
constexpr int kDisclosureWidth = 12;
constexpr int kSpacing = 8;
constexpr int kIconWidth = 16;
constexpr int kActionsButtonSize = 22;
constexpr int kHorizontalPadding = 8;

int contentLeft(const QRect &row, bool isChild)
{
    return row.left() + kHorizontalPadding + (isChild ? kChildIndent : 0);
}
} // namespace

SessionRowDelegate::SessionRowDelegate(MainWindowState &state, QObject *parent)
    : QStyledItemDelegate(parent), m_state(state)
{
}

// Far taller than the chevron drawn in it, because it is also the click target. The column is kept
// free on rows without a chevron, so their icons and titles line up with the others.
QRect SessionRowDelegate::disclosureRect(const QRect &row, bool isChild)
{
    return QRect(contentLeft(row, isChild), row.top() + 3, kDisclosureWidth, 40);
}

// QRect::right() is the last pixel column, not one past it: a row 240 wide starting at 0 has
// right() 239, which puts the button at 209 to 230.
QRect SessionRowDelegate::actionsButtonRect(const QRect &row)
{
    return QRect(row.right() - kHorizontalPadding - kActionsButtonSize, row.top() + 4, kActionsButtonSize,
                 kActionsButtonSize);
}

// Stops short of the "…" button whether or not the button shows, so hovering a row does not elide
// its title anew. In a 240 wide top-level row it covers 52 to 204.
QRect SessionRowDelegate::titleRect(const QRect &row, bool isChild)
{
    const int left = contentLeft(row, isChild) + kDisclosureWidth + kSpacing + kIconWidth + kSpacing;
    return QRect(left, row.top() + 4, actionsButtonRect(row).left() - 4 - left, 22);
}

// The title ends at row top + 25, so this line covers top + 28 to top + 43, within the row height
// of 50. It runs on below the button, up to the right padding.
QRect SessionRowDelegate::detailRect(const QRect &row, bool isChild)
{
    const QRect title = titleRect(row, isChild);
    return QRect(title.left(), title.bottom() + 3, row.right() - kHorizontalPadding - title.left(), 16);
}

// A 13 point list font gives 10.5. The floor of 6.5 also catches fonts sized in pixels, whose
// pointSizeF() is -1.
QFont SessionRowDelegate::cameraBadgeFont(const QFont &font)
{
    QFont badge = font;
    badge.setPointSizeF(std::max<qreal>(6.5, font.pointSizeF() - 2.5));
    badge.setWeight(QFont::DemiBold);
    return badge;
}

// Takes the list's font and shrinks it itself, so callers must not pass the badge font. The + 1 on
// the left edge makes the last column of the badge coincide with that of the detail line.
QRect SessionRowDelegate::cameraBadgeRect(const QRect &row, bool isChild, const QString &text, const QFont &font)
{
    const QRect detail = detailRect(row, isChild);
    const QFontMetrics metrics(cameraBadgeFont(font));
    const int width = metrics.horizontalAdvance(text) + 2 * 7;
    // Room around the glyphs, also where Japanese glyphs (from a fallback font) reach past the line.
    const QRect ink = metrics.tightBoundingRect(text);
    // The ink rectangle is relative to the baseline, with negative values above it. An ascent of
    // 10 and an ink top of -12 give an overhang of 2; the 0 keeps small glyphs from shrinking the
    // badge. It is added above and below alike, so the text stays centred.
    const int overhang = std::max({0, -ink.top() - metrics.ascent(), ink.bottom() - metrics.descent()});
    const int height = metrics.height() + 2 * (overhang + 3);
    return QRect(detail.right() - width + 1, detail.center().y() - height / 2, width, height);
}

// Painting and click handling both ask this, so a hidden button takes no clicks. Renaming is
// tested first because the field then covers the button's place.
bool SessionRowDelegate::showsSessionActionsButton(const QUuid &sessionID) const
{
    if (m_state.editingSessionID() == sessionID)
        return false;
    return m_state.hoveredSessionID() == sessionID || m_state.viewModel().selectedSessionID() == sessionID;
}

QSize SessionRowDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    // No width of its own: the list stretches every row to its viewport, also when the sidebar
    // narrows after the first layout.
    return QSize(0, rowHeight);
}

// Works from the background up. The view uses one painter for its rows, so whatever is set here is
// undone by the restore at the end.
void SessionRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *model = qobject_cast<const SessionListModel *>(index.model());
    const SessionSidebarRow *row = model ? model->row(index.row()) : nullptr;
    if (!row)
        return;
    const SessionSummary &summary = *row->summary;
    const MainViewModel &viewModel = m_state.viewModel();
    const QRect rect = option.rect;
    const bool selected = option.state & QStyle::State_Selected;
    const bool enabled = option.state & QStyle::State_Enabled;
    const QPalette &palette = option.palette;

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // Selection wins over hover: a selected row under the pointer gets the highlight tint alone.
    if (selected) {
        QPainterPath background;
        background.addRoundedRect(QRectF(rect.adjusted(4, 1, -4, -1)), 6, 6);
        QColor fill = palette.color(QPalette::Highlight);
        fill.setAlphaF(0.18);
        painter->fillPath(background, fill);
    } else if (m_state.hoveredSessionID() == summary.id) {
        QPainterPath background;
        background.addRoundedRect(QRectF(rect.adjusted(4, 1, -4, -1)), 6, 6);
        QColor fill = palette.color(QPalette::Text);
        fill.setAlphaF(0.05);
        painter->fillPath(background, fill);
    }
    // The colour group is named outright, so row text keeps its active colours while the window is
    // in the background and changes only when the list is disabled.
    const QColor textColor = palette.color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::Text);
    const QColor secondary = palette.color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::PlaceholderText);

    // Disclosure: a chevron on parents with children (pointing down while expanded).
    if (!row->isChild && row->hasChildren) {
        const QRect chevron = disclosureRect(rect, row->isChild);
        const bool expanded = m_state.expandedTranslationParentIDs().contains(summary.id);
        // Saved a second time because the translation and rotation would otherwise shift
        // everything drawn after the chevron. Rotating by 90 degrees takes its tip from (2, 0) to
        // (0, 2), from right to down.
        painter->save();
        painter->translate(QRectF(chevron).center().x(), rect.top() + 14);
        painter->rotate(expanded ? 90 : 0);
        QPen pen(secondary, 1.6);
        pen.setCapStyle(Qt::RoundCap);
        painter->setPen(pen);
        painter->drawPolyline(QPolygonF({QPointF(-2, -4), QPointF(2, 0), QPointF(-2, 4)}));
        painter->restore();
    }

    // Icon, or the activity indicator of a live session at work.
    const QRect iconFrame(contentLeft(rect, row->isChild) + kDisclosureWidth + kSpacing, rect.top() + 4, kIconWidth, 20);
    if (showsRecognitionActivityIndicator(viewModel, summary)) {
        const QPixmap indicator = PhosphorIconStore::shared().image(PhosphorIcon::waveform, PhosphorIconWeight::bold).pixmap(14,
                                                                     palette.color(QPalette::Highlight),
                                                                     painter->device()->devicePixelRatioF());
        painter->drawPixmap(QRect(iconFrame.left() + 1, iconFrame.top() + 3, 14, 14), indicator);
    } else {
        const PhosphorIconDescriptor icon = sessionRowIcon(summary);
        const QPixmap pixmap = PhosphorIconStore::shared().image(icon.icon, icon.weight).pixmap(13, secondary,
                                                                  painter->device()->devicePixelRatioF());
        painter->drawPixmap(QRect(iconFrame.left() + 1, iconFrame.top() + 3, 13, 13), pixmap);
    }

    // Title (unless the rename field covers it) and the "…" button.
    const QRect title = titleRect(rect, row->isChild);
    if (m_state.editingSessionID() != summary.id) {
        QFont font = option.font;
        font.setWeight(QFont::Medium);
        painter->setFont(font);
        painter->setPen(textColor);
        painter->drawText(title, Qt::AlignVCenter | Qt::AlignLeft,
                          QFontMetrics(font).elidedText(summary.title, Qt::ElideRight, title.width()));
    }
    if (showsSessionActionsButton(summary.id)) {
        const QPixmap dots = PhosphorIconStore::shared().image(PhosphorIcon::dotsThreeCircle, PhosphorIconWeight::regular).pixmap(
            16, secondary, painter->device()->devicePixelRatioF());
        // QRect::center() falls 10 pixels into the 22 wide button, so stepping back 7 leaves 3
        // pixels on either side of the 16 pixel glyph.
        const QRect button = actionsButtonRect(rect);
        painter->drawPixmap(QRect(button.center().x() - 7, button.center().y() - 7, 16, 16), dots);
    }

    // Detail line, with the camera badge at its end while the session feeds the camera.
    QRect detailLine = detailRect(rect, row->isChild);
    // The function may be unset, and calling an empty std::function throws. The badge comes before
    // the detail text because it shortens the line that text is elided to.
    if (const std::optional<SessionCameraBadge> badge = cameraBadge ? cameraBadge(summary.id) : std::nullopt) {
        const QRect capsule = cameraBadgeRect(rect, row->isChild, badge->text, option.font);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(capsule), capsule.height() / 2.0, capsule.height() / 2.0);
        // The secondary text colour as the fill, with the text that reads on it, in either appearance.
        const QColor fill = appearance::secondaryText(option.palette);
        painter->fillPath(shape, fill);
        painter->setFont(cameraBadgeFont(option.font));
        painter->setPen(appearance::textOn(fill));
        painter->drawText(capsule, Qt::AlignCenter, badge->text);
        detailLine.setRight(capsule.left() - 6);
    }
    const SessionRowDetail detail = sessionRowDetail(viewModel, summary);
    QFont caption = option.font;
    caption.setPointSizeF(std::max<qreal>(7, option.font.pointSizeF() - 1.5));
    painter->setFont(caption);
    painter->setPen(detail.isFailure ? appearance::toneText(appearance::Tone::error, palette) : secondary);
    painter->drawText(detailLine, Qt::AlignVCenter | Qt::AlignLeft,
                      QFontMetrics(caption).elidedText(detail.text, Qt::ElideRight, detailLine.width()));
    painter->restore();
}

// The field belongs to the parent it is made with. Each edit goes straight to the state's draft,
// and the handler holds the state's address, so the state must outlive the field.
QWidget *SessionRowDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &) const
{
    auto *field = new QLineEdit(renameFieldParent ? renameFieldParent.data() : parent);
    field->setObjectName(QStringLiteral("sessionRenameField"));
    field->setPlaceholderText(QStringLiteral("セッション名"));
    field->setAccessibleName(QStringLiteral("セッション名"));
    field->setFrame(false);
    QFont font = field->font();
    font.setWeight(QFont::Medium);
    field->setFont(font);
    QColor accent = field->palette().color(QPalette::Highlight);
    // The highlight colour is written in as numbers to give it an alpha of 191 out of 255, about
    // three quarters.
    field->setStyleSheet(QStringLiteral("QLineEdit { background: palette(base); border: 1px solid rgba(%1, %2, %3, 191);"
                                        " border-radius: 6px; padding: 2px 8px; }")
                             .arg(accent.red())
                             .arg(accent.green())
                             .arg(accent.blue()));
    MainWindowState *state = &m_state;
    followFieldEdits(field, field, [state](const QString &text) { state->setSessionRenameDraft(text); });
    return field;
}

// The view installs its delegate as event filter on the editors it opens, which is how the field's
// keys arrive here. Return and focus loss go on to the base class, which turns them into
// commitData.
bool SessionRowDelegate::eventFilter(QObject *watched, QEvent *event)
{
    // Escape abandons the rename before anything else can see the field lose its focus (which
    // would save it).
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape
        && qobject_cast<QLineEdit *>(watched)) {
        m_state.cancelSessionRename();
        return true;
    }
    return QStyledItemDelegate::eventFilter(watched, event);
}

// Shows the draft rather than the stored title, so a refresh of the row during a rename keeps what
// was typed.
void SessionRowDelegate::setEditorData(QWidget *editor, const QModelIndex &) const
{
    if (auto *field = qobject_cast<QLineEdit *>(editor)) {
        showFieldText(field, m_state.sessionRenameDraft());
    }
}

void SessionRowDelegate::setModelData(QWidget *, QAbstractItemModel *, const QModelIndex &) const
{
    // The rename is saved through the state (commitData), never into the list's model.
}

void SessionRowDelegate::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                                              const QModelIndex &index) const
{
    const bool isChild = index.data(SessionListModel::IsChildRole).toBool();
    // Rows span the list's viewport: so does the row here, also while the list has not yet laid
    // its rows out again after a resize.
    QRect row = option.rect;
    if (const auto *view = qobject_cast<const QAbstractItemView *>(option.widget))
        row.setRight(view->viewport()->width() - 1);
    const QRect title = titleRect(row, isChild);
    // Wider than the title so that the text keeps room inside the border and padding. The 26 on
    // the right ends the field exactly at the right edge of the hidden "…" button: 204 + 26 = 230
    // in a 240 wide row.
    editor->setGeometry(title.adjusted(-4, -2, 26, 2));
}

} // namespace voxlane
