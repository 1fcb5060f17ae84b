#include "platform/AacFileWriter.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace voxlane {
namespace {

// A file that is finished or abandoned takes no more audio: a later write fails and says why,
// so that the recording that made it reports a reason and not an empty error.
TEST(AacFileWriterTest, WritingAfterTheFileIsClosedFailsWithAReason)
{
    QTemporaryDir folder;
    std::vector<float> samples(4800, 0.1f);
    const std::uint8_t *planes[1] = {reinterpret_cast<const std::uint8_t *>(samples.data())};
    for (const bool finished : {true, false}) {
        SCOPED_TRACE(finished ? "finished" : "abandoned");
        auto opened = AacFileWriter::open(folder.filePath(finished ? QStringLiteral("finished.m4a") : QStringLiteral("abandoned.m4a")),
                                          {ConverterStreamFormat::Sample::Float32, 48000, 1, false}, 64000);
        ASSERT_TRUE(opened) << opened.error().toStdString();
        const std::unique_ptr<AacFileWriter> writer = std::move(opened).value();
        const auto written = writer->write(planes, int(samples.size()));
        ASSERT_TRUE(written) << written.error().toStdString();
        if (finished) {
            const auto closed = writer->finish();
            ASSERT_TRUE(closed) << closed.error().toStdString();
        } else {
            writer->abandon();
        }

        const auto late = writer->write(planes, int(samples.size()));
        ASSERT_FALSE(late);
        EXPECT_FALSE(late.error().isEmpty());
        EXPECT_TRUE(writer->write(planes, 0)) << "nothing to write is no failure";
    }
}

} // namespace
} // namespace voxlane
