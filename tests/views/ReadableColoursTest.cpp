// Text reads in both appearances: the contrast checker itself on small fixtures (it must catch
// faint text and a disabled button drawn like an enabled one), the prominent buttons' enabled
// and disabled looks, and the main window with sessions, a transcript and the remaining time,
// in light and in dark (pictures in build/test-artifacts/).

#include "ViewsTestSupport.h"

#include "RecordBuilders.h"

#include "views/mainwindow/MainWindow.h"
#include "views/session/InputChannelPane.h"
#include "views/toolkit/AppearanceColors.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>

namespace voxlane::test {
namespace {

// A window of one label on a plain background.
struct LabelFixture {
    // Must stay declared before the label: members are initialised in this order, and the label
    // takes the window as its parent. The window then also deletes the label.
    QWidget window;
    QLabel *label;
    LabelFixture(const QColor &text, const QColor &background, int pixelSize, bool bold)
        : label(new QLabel(QStringLiteral("残り 23分 2026-12-14"), &window))
    {
        // The colours are set on the window only; the label inherits its text colour from there.
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, background);
        palette.setColor(QPalette::WindowText, text);
        window.setPalette(palette);
        window.setAutoFillBackground(true);
        QFont font = label->font();
        // Pixels rather than points keep the text size independent of the screen's resolution.
        font.setPixelSize(pixelSize);
        font.setBold(bold);
        label->setFont(font);
        label->move(10, 10);
        label->adjustSize();
        // The label sits at 10,10, so 20 more in each direction leaves an equal margin: a label of
        // 150×16 gets a window of 170×36.
        window.resize(label->width() + 20, label->height() + 20);
        window.show();
        // Lets the show and layout events run, so that the window is in its final state when it is
        // measured.
        QCoreApplication::processEvents();
    }
};

TEST(TextContrastChecker, MeasuresTextAgainstWhatIsBehindIt)
{
    struct Case {
        const char *name;
        QColor text, background;
        int pixelSize;
        bool bold;
        bool readable;
    };
    // The two grey cases share their colours, so only size and weight can turn the verdict. Among
    // the 13-pixel cases, about 3.7:1 (white on light blue) and 4.0:1 must be caught, while about
    // 5.5:1 (secondary on dark) must pass.
    const Case cases[] = {
        {"black on white", Qt::black, Qt::white, 13, false, true},
        {"near-black on dark grey", QColor(0x14, 0x14, 0x15), QColor(0x2b, 0x2b, 0x2e), 13, false, false},
        {"grey 4.0:1 small", QColor(0x76, 0x76, 0x76), QColor(0xef, 0xef, 0xef), 13, false, false},
        {"grey 4.0:1 large bold", QColor(0x76, 0x76, 0x76), QColor(0xef, 0xef, 0xef), 18, true, true},
        {"white on light blue", Qt::white, QColor(0x30, 0x8c, 0xc6), 13, false, false},
        {"secondary on dark", QColor(0xa1, 0xa1, 0xa6), QColor(0x2b, 0x2b, 0x2e), 13, false, true},
    };
    for (const Case &c : cases) {
        LabelFixture fixture(c.text, c.background, c.pixelSize, c.bold);
        const QList<DrawnText> drawn = drawnTexts(fixture.window);
        ASSERT_EQ(drawn.size(), 1) << c.name;
        EXPECT_EQ(drawn.first().widget, fixture.label) << c.name;
        // The label's position is relative to the window, so this also pins the reported rectangle
        // to window coordinates.
        EXPECT_TRUE(QRect(fixture.label->pos(), fixture.label->size()).intersects(drawn.first().rect)) << c.name;
        const QList<UnreadableText> findings = findUnreadableText(fixture.window);
        // Checked in both directions: a finding on a readable case fails as much as silence on a
        // faint one.
        EXPECT_EQ(findings.isEmpty(), c.readable) << c.name << "\n" << describe(findings).toStdString();
    }
    // Text drawn at half opacity counts as the colour it shows.
    LabelFixture faded(QColor(0, 0, 0, 90), Qt::white, 13, false);
    // Black at alpha 90 of 255 over white shows as a grey of about 165, roughly 2.5:1. Measured
    // without its alpha it would be 21:1 and pass.
    EXPECT_FALSE(findUnreadableText(faded.window).isEmpty());
}

TEST(TextContrastChecker, ProminentButtonsReadAndLookDisabledWhenDisabled)
{
    for (const bool dark : {false, true}) {
        // The palette is set before the window and buttons are built, so they are created under
        // the appearance being tested.
        setApplicationPalette(appearancePalette(dark));
        QWidget window;
        auto *row = new QHBoxLayout(&window);
        auto *start = new QPushButton(QStringLiteral("文字起こしを開始"));
        auto *stop = new QPushButton(QStringLiteral("停止"));
        auto *verify = new QPushButton(QStringLiteral("認証してログイン"));
        appearance::makeProminent(start);
        appearance::makeProminent(stop, appearance::Tone::destructive);
        appearance::makeProminent(verify);
        for (QPushButton *button : {start, stop, verify})
            row->addWidget(button);
        window.show();
        QCoreApplication::processEvents();
        EXPECT_TRUE(findUnreadableText(window).isEmpty()) << dark << describe(findUnreadableText(window)).toStdString();

        // Disabled, it is drawn differently (text and fill), and the checker is content with it.
        const QImage enabled = verify->grab().toImage();
        verify->setEnabled(false);
        QCoreApplication::processEvents();
        const QImage disabled = verify->grab().toImage();
        EXPECT_NE(enabled, disabled);
        // Four pixels in from the left at mid height is meant to hit the fill beside the text. The
        // whole-picture comparison above would be satisfied by a change of text colour alone.
        EXPECT_NE(enabled.pixelColor(4, enabled.height() / 2), disabled.pixelColor(4, disabled.height() / 2));
        EXPECT_TRUE(findUnreadableText(window).isEmpty()) << dark << describe(findUnreadableText(window)).toStdString();

        // A button coloured for every state alike is caught when disabled.
        auto *same = new QPushButton(QStringLiteral("同じ見た目"));
        QPalette palette = same->palette();
        // setColor without a colour group writes the active, inactive and disabled groups
        // together, which makes the button look the same in every state. White on this blue is
        // about 6.4:1, so low contrast cannot be what gets it reported.
        palette.setColor(QPalette::Button, QColor(0x0b, 0x57, 0xd0));
        palette.setColor(QPalette::ButtonText, Qt::white);
        same->setPalette(palette);
        same->setEnabled(false);
        row->addWidget(same);
        QCoreApplication::processEvents();
        const QList<UnreadableText> findings = findUnreadableText(window);
        // Exactly one finding: the two enabled buttons and the properly disabled one in the same
        // row must not be reported.
        ASSERT_EQ(findings.size(), 1) << describe(findings).toStdString();
        EXPECT_EQ(findings.first().text, QStringLiteral("同じ見た目"));
    }
    // The palette belongs to the whole application, so the light one is put back for tests that
    // run later in the same process.
    setApplicationPalette(appearancePalette(false));
}

class ReadableColoursTest : public ShellTest
{
};

TEST_F(ReadableColoursTest, TheMainWindowReadsInLightAndDark)
{
    // The account, the balance and the sessions are all prepared before startShell(), so the shell
    // finds them when it comes up.
    storeSignedInAccount();
    // 23 * 60000 milliseconds are 23 minutes, all of them purchased and none expiring. A balance
    // is needed for the "残り " text looked for below.
    backend().mergeState({{QStringLiteral("balances"),
                           QJsonObject{{QStringLiteral("user-demo"),
                                        QJsonObject{{QStringLiteral("availableMilliseconds"), 23 * 60000},
                                                    {QStringLiteral("expiringMilliseconds"), 0},
                                                    {QStringLiteral("purchasedMilliseconds"), 23 * 60000},
                                                    {QStringLiteral("grants"), QJsonArray()}}}}}});
    QList<QUuid> ids;
    for (const QString &title : {QStringLiteral("定例会議"), QStringLiteral("インタビュー"), QStringLiteral("講義メモ")}) {
        // Moves the test clock on, so the utterances of each session carry a different time.
        m_clock.shiftDate(std::chrono::seconds(10));
        VoxlaneSession session = makeStoredSession(title, QStringLiteral("user-demo"));
        // The id is appended only after the save, so ids.size() is the session's index here and
        // the utterance numbers never collide: 1 to 3, then 11 to 13, then 21 to 23. Each
        // utterance lasts 1500 ms and starts 2000 ms after the one before, so the second runs from
        // 2000 to 3500.
        for (int i = 0; i < 3; ++i)
            session.transcripts.append(utterance(quint32(ids.size() * 10 + i + 1), QStringLiteral("発話%1です。").arg(i),
                                                 i * 2000, i * 2000 + 1500, m_clock.now()));
        EXPECT_TRUE(openStore()->save(session).ok());
        ids.append(session.id);
    }
    ApplicationShell &shell = startShell();
    MainViewModel &model = *m_viewModel;
    model.loadSessions();
    selectSessionAndWait(model, ids.first());
    model.usageBalance().refreshCreditBalance();
    // Both conditions are needed: not loading is also true when no balance has arrived.
    ASSERT_TRUE(waitUntil([&] { return !model.usageBalance().isCreditBalanceLoading() && model.usageBalance().creditBalance(); }));
    QWidget &window = *shell.mainWindow();
    window.resize(1280, 800);
    QCoreApplication::processEvents();

    // The same window is switched from light to dark without being rebuilt, so a colour kept from
    // the light appearance shows up in the second pass.
    for (const VoxlaneAppearancePreference preference : {VoxlaneAppearancePreference::light, VoxlaneAppearancePreference::dark}) {
        shell.appearance().applyApplicationAppearance(preference);
        QCoreApplication::processEvents();
        const bool dark = preference == VoxlaneAppearancePreference::dark;
        EXPECT_EQ(shell.appearance().isDark(), dark);
        const QList<UnreadableText> findings = findUnreadableText(window);
        EXPECT_TRUE(findings.isEmpty()) << (dark ? "dark" : "light") << "\n" << describe(findings).toStdString();
        // The secondary texts are among what was measured: the sidebar's dates and the remaining time.
        QStringList texts;
        for (const DrawnText &drawn : drawnTexts(window))
            texts.append(drawn.text);
        // The pattern is anchored at both ends, so the date must be a drawn text of its own, such
        // as "2026-12-14", and not part of a longer one.
        EXPECT_TRUE(texts.contains(QStringLiteral("発話なし")) || std::any_of(texts.cbegin(), texts.cend(), [](const QString &text) {
                        return text.contains(QRegularExpression(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$")));
                    })) << texts.join(u'|').toStdString();
        // Joined first, because the words may be only a part of a drawn text.
        EXPECT_TRUE(texts.join(u'|').contains(QStringLiteral("残り "))) << texts.join(u'|').toStdString();
        // The inputs' mute icons follow the appearance they are switched to (they kept the light
        // one's dark grey on the dark button).
        const QList<InputChannelRow *> rows = window.findChildren<InputChannelRow *>();
        // Without any rows the loop below would pass having checked nothing.
        ASSERT_FALSE(rows.isEmpty());
        for (const InputChannelRow *row : rows) {
            const QPushButton &mute = *row->muteButton();
            // The icon is taken in the mode the button is in now, since a disabled button may show
            // another picture.
            const QImage icon = mute.icon().pixmap(mute.iconSize(), mute.isEnabled() ? QIcon::Normal : QIcon::Disabled).toImage();
            QColor drawn(0, 0, 0, 0);
            for (int y = 0; y < icon.height(); ++y) {
                for (int x = 0; x < icon.width(); ++x) {
                    const QColor pixel = icon.pixelColor(x, y);
                    // The most opaque pixel stands for the icon's colour, as edge pixels are
                    // blended. The strict comparison keeps the first of equals.
                    if (pixel.alpha() > drawn.alpha())
                        drawn = pixel;
                }
            }
            // The contrast is to be taken from the colour itself, without any transparency left in
            // it.
            drawn.setAlpha(255);
            EXPECT_GE(contrastRatio(drawn, mute.palette().color(QPalette::Button)), 3.0)
                << (dark ? "dark " : "light ") << drawn.name().toStdString() << " on "
                << mute.palette().color(QPalette::Button).name().toStdString();
        }
        // The checks on contrast and texts above do not stop the test when they fail, so the
        // picture is still saved for looking into such a failure.
        saveArtifact(window, dark ? QStringLiteral("main-window-readable-dark") : QStringLiteral("main-window-readable-light"));
    }
    shell.appearance().applyApplicationAppearance(VoxlaneAppearancePreference::system);
}

} // namespace
} // namespace voxlane::test
