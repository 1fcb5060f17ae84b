// voxlane-camera --device PATH [--port N] [--interval-ms N]
//
// Feeds the "Voxlane Camera" v4l2loopback device (created with
//   modprobe v4l2loopback card_label="Voxlane Camera" exclusive_caps=1)
// with Voxlane's caption frames: it asks the program's loopback frame server
// (http://127.0.0.1:49327/, or the port of VOXLANE_CAMERA_FRAME_PORT) for the newest frame every
// interval and writes each new frame to the device as one raw 1280x720 YUYV frame. A video device
// also gets the last frame again on every interval, so that programs reading the camera keep
// receiving pictures; a plain file or pipe receives exactly one frame per new PNG (for tests).
// Ends with status 1 when the device cannot be opened or written, and on SIGTERM.

#include "CameraFrameWriter.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <cstdio>

namespace {

quint16 defaultPort()
{
    bool ok = false;
    const uint value = qEnvironmentVariable("VOXLANE_CAMERA_FRAME_PORT").toUInt(&ok);
    return ok && value > 0 && value <= 65535 ? quint16(value) : quint16(49327);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("voxlane-camera"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Feeds the Voxlane Camera device with caption frames."));
    parser.addHelpOption();
    const QCommandLineOption deviceOption(QStringLiteral("device"), QStringLiteral("The video device (or a file)."),
                                          QStringLiteral("path"));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("The frame server's port."),
                                        QStringLiteral("port"), QString::number(defaultPort()));
    const QCommandLineOption intervalOption(QStringLiteral("interval-ms"), QStringLiteral("Milliseconds between frames."),
                                            QStringLiteral("ms"), QStringLiteral("100"));
    parser.addOptions({deviceOption, portOption, intervalOption});
    parser.process(app);
    if (!parser.isSet(deviceOption)) {
        std::fprintf(stderr, "voxlane-camera: --device is required\n");
        return 2;
    }
    const uint port = parser.value(portOption).toUInt();
    const int interval = std::max(10, parser.value(intervalOption).toInt());
    if (port == 0 || port > 65535) {
        std::fprintf(stderr, "voxlane-camera: bad port\n");
        return 2;
    }

    CameraFrameWriter writer;
    QString error;
    if (!writer.open(parser.value(deviceOption), &error)) {
        std::fprintf(stderr, "voxlane-camera: cannot open %s: %s\n", qPrintable(parser.value(deviceOption)),
                     qPrintable(error));
        return 1;
    }
    if (writer.isVideoDevice()) {
        QImage black(CameraFrameWriter::width, CameraFrameWriter::height, QImage::Format_ARGB32_Premultiplied);
        black.fill(Qt::black);
        writer.write(black);
    }

    QNetworkAccessManager network;
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/").arg(port));
    QByteArray lastPNG;
    bool inFlight = false;
    QTimer timer;
    timer.setInterval(interval);
    QObject::connect(&timer, &QTimer::timeout, &app, [&] {
        if (writer.isVideoDevice() && !writer.repeat()) {
            std::fprintf(stderr, "voxlane-camera: the device refused a frame\n");
            QCoreApplication::exit(1);
            return;
        }
        if (inFlight)
            return;
        inFlight = true;
        QNetworkRequest request(url);
        request.setTransferTimeout(5000);
        QNetworkReply *reply = network.get(request);
        QObject::connect(reply, &QNetworkReply::finished, &app, [&, reply] {
            inFlight = false;
            reply->deleteLater();
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (reply->error() != QNetworkReply::NoError || status != 200)
                return; // no frame yet, or the program is not serving: ask again next time
            const QByteArray png = reply->readAll();
            if (png == lastPNG)
                return;
            const QImage image = QImage::fromData(png, "PNG");
            if (image.isNull())
                return;
            lastPNG = png;
            if (!writer.write(image)) {
                std::fprintf(stderr, "voxlane-camera: the device refused a frame\n");
                QCoreApplication::exit(1);
            }
        });
    });
    timer.start();
    return app.exec();
}
