// Wheel movements over an utterance's editor reach the enclosing table once the editor is at the
// end they move towards.

#include "ViewsTestSupport.h"

#include "views/transcript/TranscriptEditorScrollView.h"

#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cmath>

namespace voxlane::test {
namespace {

TEST(TranscriptEditorScrollView, PassesOnOnlyMostlyVerticalMovementsAtTheEditorsEnd)
{
    struct Case {
        double dx, dy;
        int value, minimum, maximum;
        bool passes;
    };
    const Case cases[] = {
        {0, 120, 0, 0, 100, true},    // up at the top
        {0, 120, 5, 0, 100, false},   // up below the top: the editor scrolls
        {0, -120, 100, 0, 100, true}, // down at the bottom
        {0, -120, 99, 0, 100, false},
        {0, -120, 0, 0, 0, true},     // text shorter than the editor: either way at once
        {0, 120, 0, 0, 0, true},
        {30, 10, 0, 0, 100, false},   // mostly horizontal: the editor's own
        {10, 10, 0, 0, 100, true},    // a tie counts as vertical
        {0, 0, 0, 0, 100, false},
        {0, std::nan(""), 0, 0, 100, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(editorWheelGoesToEnclosingView(c.dx, c.dy, c.value, c.minimum, c.maximum), c.passes)
            << c.dx << ' ' << c.dy << ' ' << c.value << '/' << c.maximum;
}

TEST(TranscriptEditorScrollView, ShortEditorScrollsTheEnclosingListAtOnce)
{
    QScrollArea table;
    table.resize(300, 200);
    auto *content = new QWidget;
    content->setMinimumSize(280, 2000);
    auto *layout = new QVBoxLayout(content);
    auto *editor = new QPlainTextEdit(QStringLiteral("短い発話"));
    editor->setFixedHeight(80);
    layout->addWidget(editor);
    layout->addStretch(1);
    table.setWidget(content);
    new TranscriptEditorScrollView(editor);
    table.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&table));

    const auto wheelDown = [&] {
        QWheelEvent event(QPointF(20, 20), editor->viewport()->mapToGlobal(QPointF(20, 20)), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(editor->viewport(), &event);
    };
    ASSERT_EQ(table.verticalScrollBar()->value(), 0);
    wheelDown();
    EXPECT_GT(table.verticalScrollBar()->value(), 0);
}

} // namespace
} // namespace voxlane::test
