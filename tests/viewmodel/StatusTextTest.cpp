/*
 * Checks how a status message is brought into its one-line form and how the status line applies
 * that form. The first test feeds a table of inputs straight to normalizedStatusText; the second
 * sends a long text through StatusLine::set and reads back text, kind and the number of change
 * signals. Both build their long inputs with the same helper.
 */
#include "viewmodel/StatusLine.h"
#include "viewmodel/StatusText.h"

#include <QList>

#include <gtest/gtest.h>

namespace voxlane {
namespace {

// The count is in units, not UTF-16 code units: 28 of the waving hand are 28 characters but 112
// code units. A count of zero gives an empty string.
QString repeated(const QString &unit, int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += unit;
    return text;
}

struct StatusCase {
    const char *name;
    QString input;
    QString expected;
};

TEST(StatusText, NormalisesLineBreaksAndCutsAtTwentyNineCharacters)
{
    const QString ellipsis = QStringLiteral("…");
    // A person emoji with a skin-tone modifier: two code points, four UTF-16 units, one character.
    const QString wave = QStringLiteral("\U0001F44B\U0001F3FD");
    // "e" with a combining acute accent: two code points, one character.
    const QString accented = QStringLiteral("e\u0301");
    // Up to 28 characters stay whole; from 29 on, the first 27 stay and the ellipsis takes the
    // 28th place. With 26 letters before it, the emoji is the 27th character, so a cut after 27
    // code units would split its surrogate pair.
    const QList<StatusCase> cases = {
        {"line feed becomes a blank", QStringLiteral("保存しました\n次へ"), QStringLiteral("保存しました 次へ")},
        {"trimmed at both ends", QStringLiteral("  \n 保存しました \n"), QStringLiteral("保存しました")},
        {"only blanks and line breaks", QStringLiteral(" \n\r\n \u3000"), QString()},
        {"carriage return is trimmed, not replaced", QStringLiteral("a\r\nb"), QStringLiteral("a\r b")},
        {"28 characters whole", repeated(QStringLiteral("あ"), 28), repeated(QStringLiteral("あ"), 28)},
        {"29 characters cut", repeated(QStringLiteral("あ"), 29), repeated(QStringLiteral("あ"), 27) + ellipsis},
        {"30 characters cut", repeated(QStringLiteral("a"), 30), repeated(QStringLiteral("a"), 27) + ellipsis},
        {"combining marks count once", repeated(accented, 28), repeated(accented, 28)},
        {"combining marks cut whole", repeated(accented, 29), repeated(accented, 27) + ellipsis},
        {"emoji at position 27 kept whole", repeated(QStringLiteral("a"), 26) + wave + QStringLiteral("bcd"),
         repeated(QStringLiteral("a"), 26) + wave + ellipsis},
        {"28 emoji whole", repeated(wave, 28), repeated(wave, 28)},
        {"counted after trimming", QStringLiteral("   ") + repeated(QStringLiteral("あ"), 28) + QStringLiteral("\n"),
         repeated(QStringLiteral("あ"), 28)},
    };
    for (const StatusCase &c : cases)
        EXPECT_EQ(normalizedStatusText(c.input), c.expected) << c.name;
}

TEST(StatusText, TheStatusLineShowsEveryTextInItsFormAndSignalsEachSet)
{
    StatusLine line;
    EXPECT_EQ(line.text(), QStringLiteral("セッションを準備中"));
    EXPECT_EQ(line.kind(), ApplicationStatusKind::processing);
    int changes = 0;
    // Without a context object the lambda runs directly inside the emit, so the count is current
    // as soon as set returns.
    QObject::connect(&line, &StatusLine::changed, [&] { ++changes; });

    line.set(QStringLiteral("保存しました\n") + repeated(QStringLiteral("あ"), 30), ApplicationStatusKind::result);
    // The six characters and the blank from the line feed make 7, which leaves 20 of the 30
    // repeated ones before the ellipsis.
    EXPECT_EQ(line.text(), QStringLiteral("保存しました ") + repeated(QStringLiteral("あ"), 20) + QStringLiteral("…"));
    EXPECT_EQ(line.kind(), ApplicationStatusKind::result);
    EXPECT_EQ(changes, 1);

    // The same text with another kind: the icon changes, so it is signalled too.
    line.set(line.text(), ApplicationStatusKind::action);
    EXPECT_EQ(line.kind(), ApplicationStatusKind::action);
    EXPECT_EQ(changes, 2);
}

} // namespace
} // namespace voxlane
