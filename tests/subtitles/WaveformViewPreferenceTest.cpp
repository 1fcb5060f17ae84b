// Per-session zoom preferences and the transcript text scale in the settings.

#include "subtitles/WaveformViewPreference.h"
#include "WrittenSettings.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>

#include "QtPrinters.h"

using namespace voxlane;
using voxlane::test::writtenSetting;

namespace {

// Gives each test its own settings folder, so a test can store raw values, call the static stores
// and read back without meeting the user's settings. GoogleTest makes a new fixture per test, and
// the folder is removed with it, after TearDown has run.
class WaveformViewPreferenceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_config.isValid());
        QCoreApplication::setOrganizationName(QStringLiteral("Voxlane"));
        QCoreApplication::setApplicationName(QStringLiteral("Voxlane"));
        // setPath reaches only QSettings objects made after it: were the clear below to come
        // first, it would empty the user's real settings.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_config.path());
        QSettings().clear();
    }
    // Written into this test's folder, before it goes.
    void TearDown() override { SettingsWriter::shared().waitForWrites(); }

    QTemporaryDir m_config;
    const QUuid m_session = QUuid::fromString(QStringLiteral("{6f1e3c52-0d4e-4c8a-9a51-2b7d3e8f1a20}"));
};

TEST_F(WaveformViewPreferenceTest, KeyNamesTheSessionInUpperCase)
{
    EXPECT_EQ(WaveformViewPreferenceStore::key(m_session),
              QStringLiteral("voxlane.waveformView.v1.6F1E3C52-0D4E-4C8A-9A51-2B7D3E8F1A20"));
}

TEST_F(WaveformViewPreferenceTest, StoredDocumentsReadValidatedWithTheRoleDefault)
{
    const WaveformViewPreference zoomed{5000, false};
    const WaveformViewPreference whole{std::nullopt, false};
    // One stored document with what load returns for a second argument of true and of false. An
    // accepted document gives both the same result; a rejected one falls back to zoomed or whole.
    struct Case {
        const char *stored; // nullptr: nothing stored
        WaveformViewPreference subtitleSession;
        WaveformViewPreference otherSession;
    };
    // One bad value rejects the whole document: with "pages":1 the valid span 1000 is dropped too,
    // and the results are 5000 and none.
    const Case cases[] = {
        {nullptr, zoomed, whole},
        {R"({"spanMilliseconds":10000,"pages":true})", {10000, true}, {10000, true}},
        {R"({"pages":true})", {std::nullopt, true}, {std::nullopt, true}},
        {R"({"spanMilliseconds":null,"pages":true,"other":1})", {std::nullopt, true}, {std::nullopt, true}},
        {R"({"spanMilliseconds":7000,"pages":true})", zoomed, whole},   // not a zoom span
        {R"({"spanMilliseconds":5000})", zoomed, whole},                // "pages" is required
        {R"({"spanMilliseconds":"5000","pages":false})", zoomed, whole},
        {R"({"spanMilliseconds":5000.5,"pages":false})", zoomed, whole},
        {R"({"SpanMilliseconds":1000,"pages":false})", {std::nullopt, false}, {std::nullopt, false}}, // keys match exactly
        {R"({"spanMilliseconds":1000,"pages":1})", zoomed, whole},
        {"not json", zoomed, whole},
        {"[]", zoomed, whole},
    };
    for (const Case &c : cases) {
        // Keeps the rows independent of their order: a nullptr row stores nothing, so it would
        // otherwise read what the row before it left.
        QSettings().remove(WaveformViewPreferenceStore::key(m_session));
        if (c.stored)
            QSettings().setValue(WaveformViewPreferenceStore::key(m_session), QByteArray(c.stored));
        EXPECT_EQ(WaveformViewPreferenceStore::load(m_session, true), c.subtitleSession) << (c.stored ? c.stored : "none");
        EXPECT_EQ(WaveformViewPreferenceStore::load(m_session, false), c.otherSession) << (c.stored ? c.stored : "none");
    }
}

TEST_F(WaveformViewPreferenceTest, OnlyValidPreferencesAreWritten)
{
    const QString key = WaveformViewPreferenceStore::key(m_session);
    WaveformViewPreferenceStore::save({2000, true}, m_session);
    // Compares raw bytes, so key order and spacing count as well as the values.
    EXPECT_EQ(writtenSetting(key).toByteArray(), QByteArray(R"({"pages":true,"spanMilliseconds":2000})"));
    WaveformViewPreferenceStore::save({7000, false}, m_session); // refused: the earlier value stays
    EXPECT_EQ(WaveformViewPreferenceStore::load(m_session, false), (WaveformViewPreference{2000, true}));
    // No span is written by leaving its key out, not as null, and the earlier 2000 does not
    // survive.
    WaveformViewPreferenceStore::save({std::nullopt, false}, m_session);
    EXPECT_EQ(writtenSetting(key).toByteArray(), QByteArray(R"({"pages":false})"));
    // A refused save would leave the previous round's span in place, so the comparison would fail
    // for that span.
    for (qint64 span : {300000, 120000, 60000, 30000, 15000, 10000, 5000, 2000, 1000}) {
        WaveformViewPreferenceStore::save({span, false}, m_session);
        EXPECT_EQ(WaveformViewPreferenceStore::load(m_session, false).spanMilliseconds, span);
    }
}

TEST_F(WaveformViewPreferenceTest, TextScaleReadsOnlyTheThreeScales)
{
    EXPECT_EQ(TranscriptTextScale::current(), 1.0); // missing
    const QString key = QLatin1String(TranscriptTextScale::key);
    // Other numbers are not rounded to the nearest scale: 1.2 reads as 1.0, not 1.25. The three
    // scales are exact in binary, so comparing doubles for equality works here.
    for (const auto &[stored, expected] : {std::pair{QVariant(1.25), 1.25}, {QVariant(1.5), 1.5}, {QVariant(1.0), 1.0},
                                           {QVariant(2.0), 1.0}, {QVariant(1.2), 1.0}, {QVariant(QStringLiteral("x")), 1.0}}) {
        QSettings().setValue(key, stored);
        EXPECT_EQ(TranscriptTextScale::current(), expected) << stored.toString().toStdString();
    }
}

} // namespace
