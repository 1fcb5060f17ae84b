// The camera frames' encoder: what it hands on while an encoding is under way, and in what order.

#include "caption/CaptionCameraFrameEncoder.h"

#include <QImage>

#include <gtest/gtest.h>

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <string>

using namespace std::chrono_literals;

namespace voxlane::test {
namespace {

// Checks how the camera frame encoder treats hand-overs that arrive while it is busy. The test
// gives it an encode function that blocks on a gate, so the first picture stays under way for as
// long as the test needs. More pictures and a last hand-over then pile up, the gate opens, and the
// recorded deliveries show what survived and on which thread it came out. The counters, results
// and gate flag are shared between threads and guarded by one mutex and condition variable.
QImage filled(QRgb colour)
{
    QImage image(64, 36, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

std::string currentThreadName()
{
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// An encoder whose encodings wait at a gate the test opens, and what it delivered, with the thread.
struct GatedEncoder {
    std::mutex lock;
    std::condition_variable changed;
    bool isOpen = false;
    int encodingsBegun = 0;
    QList<QByteArray> delivered;
    QList<std::string> deliveringThreads;

    CaptionCameraFrameEncoder::Encode encode()
    {
        return [this](const QImage &image) {
            std::unique_lock guard(lock);
            ++encodingsBegun;
            changed.notify_all();
            // The wait gives up the lock while the gate is closed, so the test can still hand over
            // pictures and call open(). Once open, the gate stays open and later encodings pass
            // straight through.
            changed.wait(guard, [this] { return isOpen; });
            return CaptionCameraFrameEncoder::encodePNG(image);
        };
    }
    CaptionCameraFrameEncoder::Deliver deliver()
    {
        return [this](const QByteArray &png) {
            const std::lock_guard guard(lock);
            delivered.append(png);
            deliveringThreads.append(currentThreadName());
            changed.notify_all();
        };
    }
    bool waitFor(const std::function<bool()> &condition)
    {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, 10s, condition);
    }
    void open()
    {
        const std::lock_guard guard(lock);
        isOpen = true;
        changed.notify_all();
    }
};

QImage decoded(const QByteArray &png)
{
    return QImage::fromData(png, "png").convertToFormat(QImage::Format_ARGB32);
}

TEST(CaptionCameraFrameEncoderTest, WhatCameWhileAnEncodingWasUnderWayGoesOutNewestOnlyAndInTheOrderGiven)
{
    struct Case {
        const char *name;
        bool lastIsEncoded; // the last hand-over is an encoded frame (the blank one), not a picture
    };
    for (const Case c : {Case{"a newer picture", false}, Case{"the blank frame after a picture", true}}) {
        SCOPED_TRACE(c.name);
        // Declared before the encoder, and so destroyed after it, because both callbacks hold a
        // pointer to this object.
        GatedEncoder gated;
        CaptionCameraFrameEncoder encoder(gated.deliver(), gated.encode());
        encoder.frame(filled(qRgb(200, 0, 0)));
        // Without this wait the red picture might still be queued when the next one comes, be
        // replaced by it, and leave one delivery instead of two.
        ASSERT_TRUE(gated.waitFor([&] { return gated.encodingsBegun == 1; }));
        // While the first is being encoded: two more pictures, then the last hand-over.
        encoder.frame(filled(qRgb(0, 200, 0)));
        encoder.frame(filled(qRgb(0, 0, 200)));
        const QByteArray blank = CaptionCameraFrameEncoder::encodePNG(filled(qRgb(0, 0, 0)));
        if (c.lastIsEncoded)
            encoder.encoded(blank);
        else
            encoder.frame(filled(qRgb(255, 255, 255)));
        gated.open();
        ASSERT_TRUE(gated.waitFor([&] { return gated.delivered.size() == 2; }));

        const std::lock_guard guard(gated.lock);
        EXPECT_EQ(decoded(gated.delivered[0]), filled(qRgb(200, 0, 0)));
        if (c.lastIsEncoded)
            EXPECT_EQ(gated.delivered[1], blank);
        else
            EXPECT_EQ(decoded(gated.delivered[1]), filled(qRgb(255, 255, 255)));
        // The blank frame is encoded by the test itself, past the gate, so that case counts red
        // alone. The other case counts red and white; green and blue were replaced.
        EXPECT_EQ(gated.encodingsBegun, c.lastIsEncoded ? 1 : 2) << "pictures replaced while waiting are never encoded";
        EXPECT_EQ(gated.deliveringThreads, QList<std::string>(2, "camera-encode"));
    }
}

} // namespace
} // namespace voxlane::test
