// voxlane-icon-render SVG OUT.png SIDE: draws the application icon's SVG into a square PNG of
// SIDE pixels for the icon theme's fixed sizes. Runs at build time only; it is not installed.

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: voxlane-icon-render SVG OUT.png SIDE\n");
        return 2;
    }
    const int side = QByteArray(argv[3]).toInt();
    QSvgRenderer renderer{QString::fromLocal8Bit(argv[1])};
    if (!renderer.isValid() || side <= 0) {
        std::fprintf(stderr, "voxlane-icon-render: cannot read %s\n", argv[1]);
        return 1;
    }
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // The drawing keeps its aspect ratio and sits in the middle of the square.
        const QSizeF own = renderer.viewBoxF().isEmpty() ? QSizeF(renderer.defaultSize()) : renderer.viewBoxF().size();
        const QSizeF fitted = own.scaled(QSizeF(side, side), Qt::KeepAspectRatio);
        renderer.render(&painter, QRectF(QPointF((side - fitted.width()) / 2, (side - fitted.height()) / 2), fitted));
    }
    if (!image.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
        std::fprintf(stderr, "voxlane-icon-render: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
