// Settings written off the window's thread: a reader sees the newest value asked for at every
// moment (waiting, or on disk), and the file ends with every write and removal in the order asked.

#include "ViewModelTestSupport.h"

#include "viewmodel/LiveWaveformHistoryStore.h"
#include "viewmodel/SettingsWriter.h"

#include <QSettings>

namespace voxlane::test {
namespace {

// What a reader sees under the key: the value waiting to be written, or else the file's.
std::optional<QByteArray> seen(const QString &key)
{
    if (const auto waiting = SettingsWriter::shared().pending(key))
        return *waiting;
    const QVariant stored = QSettings().value(key);
    return stored.isValid() ? std::optional(stored.toByteArray()) : std::nullopt;
}

using SettingsWriterTest = ViewModelTest;

TEST_F(SettingsWriterTest, ReadersSeeTheNewestValueAskedForAndTheFileEndsWithEveryChangeInOrder)
{
    SettingsWriter &writer = SettingsWriter::shared();
    struct Step {
        const char *key;
        std::optional<const char *> value; // none: removed
    };
    // Writes and removals of a few keys, each key changed again before and after the others.
    const QList<Step> steps{{"a", "1"},          {"b", "x"}, {"a", "2"}, {"a", std::nullopt}, {"c", "kept"},
                            {"b", std::nullopt}, {"a", "3"}, {"b", "y"}, {"b", "z"},          {"c", std::nullopt}};
    QHash<QString, std::optional<QByteArray>> expected;
    for (int round = 0; round < 50; ++round) {
        for (const Step &step : steps) {
            const QString key = QStringLiteral("settingsWriterTest.") + QString::fromLatin1(step.key);
            const std::optional<QByteArray> value =
                step.value ? std::optional(QByteArray(*step.value) + QByteArray::number(round)) : std::nullopt;
            if (value)
                writer.setValue(key, *value);
            else
                writer.remove(key);
            expected.insert(key, value);
            for (auto it = expected.cbegin(); it != expected.cend(); ++it)
                ASSERT_EQ(seen(it.key()), it.value()) << it.key().toStdString() << " in round " << round;
        }
    }
    writer.waitForWrites();
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        EXPECT_FALSE(writer.pending(it.key()).has_value()) << it.key().toStdString();
        const QVariant stored = QSettings().value(it.key());
        EXPECT_EQ(stored.isValid() ? std::optional(stored.toByteArray()) : std::nullopt, it.value()) << it.key().toStdString();
    }
}

TEST_F(SettingsWriterTest, AStripStoredIsReadBackAtOnceAndIsOnDiskOnceWritten)
{
    const QUuid session = QUuid::createUuid();
    const QUuid input = QUuid::createUuid();
    LiveWaveformHistoryStore store;
    store.save({{input, {0.25, 0.5}}}, session);
    // Read back before or after the write, the same.
    const auto loaded = store.load(session);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->value(input), (QList<double>{0.25, 0.5}));
    SettingsWriter::shared().waitForWrites();
    EXPECT_TRUE(QSettings().contains(LiveWaveformHistoryStore::key(session)));
    EXPECT_EQ(store.load(session), loaded);
}

} // namespace
} // namespace voxlane::test
