// Settings written off the window's thread: a reader sees the newest value asked for at every
// moment (waiting, or on disk), and the file ends with every write and removal in the order asked.

#include "ViewModelTestSupport.h"
#include "FileRemovalWatch.h"

#include "viewmodel/LiveWaveformHistoryStore.h"
#include "model/SettingsWriter.h"

#include <QSettings>

namespace voxlane::test {
namespace {

// What a reader sees under the key: the value waiting to be written, or else the file's.
std::optional<QByteArray> seen(const QString &key)
{
    const QVariant stored = SettingsWriter::shared().value(key);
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

TEST_F(SettingsWriterTest, ABatchIsOneWriteOfTheFileAndItsValuesReadBackTheSameWaitingOrWritten)
{
    SettingsWriter &writer = SettingsWriter::shared();
    QSettings().setValue(QStringLiteral("settingsWriterTest.gone"), 1);
    const QVariantMap map{{QStringLiteral("6F1E3C52-0D4E-4C8A-9A51-2B7D3E8F1A20"), QStringLiteral("transcript-top")},
                          {QStringLiteral("position"), qint64(1200)}};
    QList<SettingsWriter::Change> changes;
    for (int i = 0; i < 100; ++i)
        changes.append({QStringLiteral("settingsWriterTest.n%1").arg(i), i});
    changes.append({QStringLiteral("settingsWriterTest.map"), map});
    changes.append({QStringLiteral("settingsWriterTest.speed"), 1.5f});
    changes.append({QStringLiteral("settingsWriterTest.gone"), std::nullopt});
    changes.append({QStringLiteral("settingsWriterTest.n0"), QStringLiteral("last")}); // the later change wins

    // Settings objects lock the file for each write they make; the lock file goes when it ends.
    const QString lockFile = QSettings().fileName() + QStringLiteral(".lock");
    const FileRemovalWatch removals(QFileInfo(lockFile).path());
    writer.apply(changes);
    const auto check = [&](const auto &read, const char *when) {
        EXPECT_EQ(read(QStringLiteral("settingsWriterTest.map")).toMap(), map) << when;
        EXPECT_EQ(read(QStringLiteral("settingsWriterTest.speed")).toFloat(), 1.5f) << when;
        EXPECT_FALSE(read(QStringLiteral("settingsWriterTest.gone")).isValid()) << when;
        EXPECT_EQ(read(QStringLiteral("settingsWriterTest.n0")).toString(), QStringLiteral("last")) << when;
        EXPECT_EQ(read(QStringLiteral("settingsWriterTest.n99")).toInt(), 99) << when;
    };
    check([&](const QString &key) { return writer.value(key); }, "waiting or written");
    writer.waitForWrites();
    EXPECT_EQ(removals.removalsOf(lockFile).size(), 1);
    check([&](const QString &key) { return writer.value(key); }, "written");
    // The file's bytes as a later launch reads them (a copy, past this process's cache of the file).
    const QString copy = QFileInfo(lockFile).path() + QStringLiteral("/copy.conf");
    ASSERT_TRUE(QFile::copy(QSettings().fileName(), copy));
    const QSettings later(copy, QSettings::IniFormat);
    check([&](const QString &key) { return later.value(key); }, "read by a later launch");
    EXPECT_EQ(later.value(QStringLiteral("settingsWriterTest.map")).toMap().value(QStringLiteral("position")).typeId(),
              QMetaType::LongLong);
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
