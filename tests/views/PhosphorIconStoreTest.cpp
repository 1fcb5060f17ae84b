// The icon store over the program's resources and over temporary resource folders: fallbacks
// between weights with their log lines, the placeholder, caching, and drawing sizes.

#include "views/toolkit/PhosphorIconStore.h"

#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace voxlane::test {
namespace {

using voxlane::test::writeFileBytes;

// Collects the warnings written while it lives.
class LogCapture
{
public:
    // The list exists before the handler is installed, because a message may arrive as soon as it
    // is. Qt returns the handler that was in place, and the destructor puts it back.
    LogCapture() { s_lines = new QStringList; m_previous = qInstallMessageHandler(&LogCapture::handle); }
    ~LogCapture()
    {
        // The old handler returns first, so no message can reach handle() once the list is
        // deleted.
        qInstallMessageHandler(m_previous);
        delete s_lines;
        s_lines = nullptr;
    }
    QStringList lines() const { return *s_lines; }

private:
    // The message type is ignored, so debug and info lines are collected along with warnings.
    // Nothing is passed on to the previous handler, so captured lines do not show in the test
    // output.
    static void handle(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        if (s_lines)
            s_lines->append(message);
    }
    // Static because Qt takes a plain function with no context pointer. For the same reason only
    // one LogCapture may live at a time: a second would replace this list and leave it null when
    // it ends.
    static inline QStringList *s_lines = nullptr;
    QtMessageHandler m_previous;
};

// Takes genuine SVG bytes from the program's resources, so that files written to a temporary
// folder can be drawn. The weight fills both places of %1: "gear" and "regular" give
// ":/PhosphorIcons/regular/gear-regular.svg". If the file does not open, the test is marked as
// failed and the bytes are empty.
QByteArray realIconFile(const QString &stem, const QString &weight)
{
    QFile file(QStringLiteral(":/PhosphorIcons/%1/%2-%1.svg").arg(weight, stem));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    return file.readAll();
}

// The share of opaque pixels, to tell a drawn icon from an empty picture.
double coverage(const QPixmap &pixmap)
{
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y) {
        // Partly transparent edge pixels count as drawn too.
        for (int x = 0; x < image.width(); ++x)
            opaque += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
    }
    // For a null pixmap this is 0.0 / 0, which is not a number, so the EXPECT_GT checks on it
    // fail.
    return double(opaque) / (image.width() * image.height());
}

TEST(PhosphorIconNames, RawValuesAndKeysRoundTrip)
{
    ASSERT_EQ(allPhosphorIcons().size(), 59u);
    // The lookup returns an optional, and an empty one never equals an icon, so an unknown name
    // fails here as well.
    for (PhosphorIcon icon : allPhosphorIcons())
        EXPECT_EQ(phosphorIconFromRawValue(rawValue(icon)), icon) << rawValue(icon).toStdString();
    EXPECT_EQ(rawValue(PhosphorIcon::appWindow), QStringLiteral("app-window"));
    EXPECT_EQ(rawValue(PhosphorIcon::xCircle), QStringLiteral("x-circle"));
    EXPECT_EQ(phosphorIconKey(PhosphorIcon::microphone, PhosphorIconWeight::bold), QStringLiteral("microphone-bold"));
    EXPECT_EQ(phosphorIconKey(PhosphorIcon::microphone, PhosphorIconWeight::regular), QStringLiteral("microphone-regular"));
    // The enumerator's spelling is not a raw value; only the hyphenated form is.
    EXPECT_FALSE(phosphorIconFromRawValue(u"appWindow").has_value());
    EXPECT_FALSE(phosphorIconWeightFromRawValue(u"thin").has_value());
    EXPECT_EQ(phosphorIconWeightFromRawValue(u"fill"), PhosphorIconWeight::fill);
}

TEST(PhosphorIconStore, TheProgramCarriesEveryIconInEveryWeight)
{
    // Starts before the store is built, so lines logged during construction count too.
    LogCapture log;
    PhosphorIconStore store;
    for (PhosphorIcon icon : allPhosphorIcons()) {
        for (PhosphorIconWeight weight : {PhosphorIconWeight::regular, PhosphorIconWeight::bold, PhosphorIconWeight::fill}) {
            EXPECT_TRUE(store.bundleImage(icon, weight).has_value()) << phosphorIconKey(icon, weight).toStdString();
            const PhosphorIconImage &image = store.image(icon, weight);
            // This alone would also hold if another weight had stood in. The empty log below rules
            // that out, since a fallback writes a line.
            EXPECT_FALSE(image.isPlaceholder());
        }
    }
    // 59 icons in 3 weights make 177 entries, one for each pair asked for.
    EXPECT_EQ(store.cachedCount(), 177);
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join(u'\n').toStdString();
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/PhosphorIcons/LICENSE-PHOSPHOR.txt")));
}

TEST(PhosphorIconStore, FallsBackToAnotherWeightOnceAndToThePlaceholderLast)
{
    // Declared before the store, so the folder is removed only after the store is gone.
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // microphone: regular only; waveform: fill only, under the second folder name; gear: regular
    // only under the second folder name; trash: a bold file that is no image; nothing of record.
    writeFileBytes(root.filePath(QStringLiteral("PhosphorIcons/regular/microphone-regular.svg")),
              realIconFile(QStringLiteral("microphone"), QStringLiteral("regular")));
    writeFileBytes(root.filePath(QStringLiteral("phosphor/fill/waveform-fill.svg")),
              realIconFile(QStringLiteral("waveform"), QStringLiteral("fill")));
    writeFileBytes(root.filePath(QStringLiteral("phosphor/regular/gear-regular.svg")),
              realIconFile(QStringLiteral("gear"), QStringLiteral("regular")));
    // The file exists but cannot be drawn, which must lead to a fallback just as a missing file
    // does.
    writeFileBytes(root.filePath(QStringLiteral("PhosphorIcons/bold/trash-bold.svg")), "not an image");
    writeFileBytes(root.filePath(QStringLiteral("PhosphorIcons/fill/trash-fill.svg")),
              realIconFile(QStringLiteral("trash"), QStringLiteral("fill")));

    PhosphorIconStore store(root.path());
    struct Case {
        PhosphorIcon icon;
        PhosphorIconWeight weight;
        bool placeholder;
        QStringList logLines;
    };
    // All cases share one store, and no icon and weight pair appears twice, so each first request
    // is a real load.
    const Case cases[] = {
        {PhosphorIcon::microphone, PhosphorIconWeight::bold, false,
         {"Missing Phosphor icon asset: microphone-bold; using regular weight instead"}},
        {PhosphorIcon::microphone, PhosphorIconWeight::regular, false, {}},
        {PhosphorIcon::waveform, PhosphorIconWeight::regular, false,
         {"Missing Phosphor icon asset: waveform-regular; using fill weight instead"}},
        {PhosphorIcon::gear, PhosphorIconWeight::regular, false, {}},
        // bold tries bold (unreadable), regular, then fill.
        {PhosphorIcon::trash, PhosphorIconWeight::bold, false,
         {"Missing Phosphor icon asset: trash-bold; using fill weight instead"}},
        {PhosphorIcon::record, PhosphorIconWeight::fill, true, {"Missing all Phosphor icon assets for: record"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(phosphorIconKey(c.icon, c.weight).toStdString());
        // A fresh capture for each case keeps the lines of earlier cases out of the comparison.
        LogCapture log;
        const PhosphorIconImage &first = store.image(c.icon, c.weight);
        EXPECT_EQ(first.isPlaceholder(), c.placeholder);
        EXPECT_EQ(PhosphorIconImage::size(), QSize(16, 16));
        EXPECT_EQ(log.lines(), c.logLines);
        // A second request is answered from the cache: the same image and no further log line.
        const PhosphorIconImage &second = store.image(c.icon, c.weight);
        // Comparing addresses shows that the cached entry itself is returned, not an equal copy
        // loaded again.
        EXPECT_EQ(&first, &second);
        EXPECT_EQ(log.lines(), c.logLines);
    }
    EXPECT_EQ(store.cachedCount(), 6);
}

TEST(PhosphorIconStore, DrawsInTheColourAskedAtTheSizeAsked)
{
    PhosphorIconStore store;
    const PhosphorIconImage &image = store.image(PhosphorIcon::record, PhosphorIconWeight::fill);
    const QPixmap twelve = image.pixmap(12, Qt::red);
    EXPECT_EQ(twelve.size(), QSize(12, 12));
    const QPixmap large = image.pixmap(18, QColor(0x10, 0x80, 0x20), 2.0);
    // 18 logical pixels at a ratio of 2.0 give 36 device pixels, which is what QPixmap::size()
    // counts.
    EXPECT_EQ(large.size(), QSize(36, 36));
    // An empty picture would pass the colour loop below without a single check, so the drawn share
    // is tested first.
    EXPECT_GT(coverage(large), 0.3);
    // Every drawn pixel has the colour asked for (the file's own colour gives way).
    const QImage pixels = large.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < pixels.height(); ++y) {
        for (int x = 0; x < pixels.width(); ++x) {
            const QRgb pixel = pixels.pixel(x, y);
            // Only fully opaque pixels are compared, since the colours of partly transparent edges
            // can be rounded in conversion.
            if (qAlpha(pixel) == 255) {
                ASSERT_EQ(qRed(pixel), 0x10);
                ASSERT_EQ(qGreen(pixel), 0x80);
            }
        }
    }
    // The icon engine hands menus and tabs the size they ask for.
    const QIcon icon = store.icon(PhosphorIcon::gear, PhosphorIconWeight::regular);
    EXPECT_EQ(icon.pixmap(16, 16).size(), QSize(16, 16));
    EXPECT_GT(coverage(icon.pixmap(16, 16)), 0.1);
}

} // namespace
} // namespace voxlane::test
