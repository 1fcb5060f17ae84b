#pragma once

#include <QPointer>
#include <QWidget>

namespace voxlane {

class CaptionOutputScene;

// The content of a caption window: the scene's image scaled to fit (aspect kept, smooth) and
// centred on the style's background colour, which fills the bars. One accessible element
// labelled "リアルタイム字幕出力". Main thread.
class CaptionOutputWindowView : public QWidget
{
    Q_OBJECT

public:
    explicit CaptionOutputWindowView(CaptionOutputScene *scene, QWidget *parent = nullptr);
    CaptionOutputScene *scene() const { return m_scene; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPointer<CaptionOutputScene> m_scene;
};

} // namespace voxlane
