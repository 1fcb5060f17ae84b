// The caption scene (when it renders, at which size, the camera frame) and the caption window's
// content (the image fitted on the background colour).

#include "ManualClock.h"
#include "ViewsTestSupport.h"

#include "views/captions/CaptionOutputScene.h"
#include "views/captions/CaptionOutputWindowView.h"

namespace voxlane::test {
namespace {

CaptionOutputSnapshot sceneSnapshot()
{
    CaptionOutputSnapshot snapshot;
    snapshot.sessionID = QUuid::createUuid();
    snapshot.title = QStringLiteral("会議");
    CaptionOutputItem item;
    item.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    item.text = QStringLiteral("本日の議題は三つあります。");
    item.isJapanese = true;
    item.rubyTokens = {{QStringLiteral("本日"), QStringLiteral("ほんじつ")}, {QStringLiteral("議題"), QStringLiteral("ぎだい")}};
    item.revealStartedAt = QDateTime(QDate(2026, 5, 1), QTime(10, 0), Qt::UTC);
    snapshot.items = {item};
    return snapshot;
}

TEST(CaptionOutputSceneTest, EqualSnapshotsAndStylesDoNotRenderAndChangedOnesDo)
{
    ManualClock clock;
    const CaptionOutputSnapshot snapshot = sceneSnapshot();
    CaptionOutputScene scene(snapshot, CaptionOutputStyle(), clock);
    EXPECT_EQ(scene.image().size(), QSize(1280, 720));
    EXPECT_EQ(scene.cameraImage(), scene.image());
    const QDateTime first = scene.renderedAt();

    clock.advance(std::chrono::seconds(1));
    scene.update(snapshot);
    scene.update(CaptionOutputStyle());
    EXPECT_EQ(scene.renderedAt(), first);

    // Only the reveal start differs: a render.
    CaptionOutputSnapshot moved = snapshot;
    moved.items[0].revealStartedAt = moved.items[0].revealStartedAt->addSecs(1);
    scene.update(moved);
    EXPECT_EQ(scene.renderedAt(), first.addSecs(1));

    // A background change renders, and the window view's bars take the new colour.
    CaptionOutputWindowView view(&scene);
    view.resize(960, 720); // 4:3: the 16:9 image is 960 × 540, with bars above and below
    CaptionOutputStyle green;
    green.background = CaptionOutputBackgroundPreset::chromaGreen;
    clock.advance(std::chrono::seconds(1));
    scene.update(green);
    EXPECT_EQ(scene.renderedAt(), first.addSecs(2));
    const QImage shown = view.grab().toImage();
    EXPECT_EQ(QColor(shown.pixel(480, 10)), QColor(0, 255, 0));      // bar above the 960 × 540 image
    EXPECT_EQ(QColor(shown.pixel(480, 710)), QColor(0, 255, 0));     // bar below
    EXPECT_EQ(view.accessibleName(), QStringLiteral("リアルタイム字幕出力"));
    saveArtifact(view, QStringLiteral("caption-window-view"));
}

TEST(CaptionOutputSceneTest, WindowSizesRenderOnlyWhenTheFrameSizeChanges)
{
    ManualClock clock;
    CaptionOutputStyle style;
    style.outputSizeMode = CaptionOutputSizeMode::windowSize;
    style.background = CaptionOutputBackgroundPreset::white;
    CaptionOutputScene scene(sceneSnapshot(), style, clock);
    const QDateTime first = scene.renderedAt();
    clock.advance(std::chrono::seconds(1));

    EXPECT_FALSE(scene.updateWindowSize(QSizeF(1920, 1080))); // still 1280 × 720
    EXPECT_EQ(scene.renderedAt(), first);
    EXPECT_EQ(scene.windowSize(), QSizeF(1920, 1080));
    EXPECT_TRUE(scene.updateWindowSize(QSizeF(1000, 500)));
    EXPECT_EQ(scene.image().size(), QSize(1440, 720));
    EXPECT_EQ(scene.cameraImage().size(), QSize(1280, 720));
    EXPECT_EQ(QColor(scene.cameraImage().pixel(640, 20)), QColor(Qt::white)); // the bar in the background colour
    EXPECT_FALSE(scene.updateWindowSize(QSizeF(800, 0)));
    EXPECT_EQ(scene.windowSize(), QSizeF(1000, 500));

    // In the fixed mode resizing never renders.
    CaptionOutputScene fixed(sceneSnapshot(), CaptionOutputStyle(), clock);
    EXPECT_FALSE(fixed.updateWindowSize(QSizeF(1000, 500)));
}

} // namespace
} // namespace voxlane::test
