/*
 * Pins down the small pure helpers behind session input defaults: cutting text to a number of
 * characters, reducing a waveform to a number of buckets, formatting a session's date, and making
 * or normalizing the list of inputs. The first three tests compare results with fixed expected
 * values, two of them from tables of cases. The input tests share two helpers, one building an
 * input unlike the defaults and one checking that an input has the default values, so a kept input
 * and a filled-in one can be told apart.
 */
#include "viewmodel/InputDefaults.h"

#include <QLocale>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace voxlane;

TEST(LeadingCharacters, CountsCharactersAsTheUserSeesThem)
{
    struct Case {
        QString text;
        qsizetype count;
        QString expected;
    };
    // In UTF-16 this family takes eight code units, so a cut by QChar count would split it; asking
    // for one character must return all eight.
    const QString family = QStringLiteral("👨‍👩‍👧");                  // one character, five code points
    const QString voiced = QStringLiteral("か\u3099き");                   // ka + combining voiced mark, ki
    const Case cases[] = {
        {QStringLiteral("こんにちは世界"), 3, QStringLiteral("こんに")},
        {QStringLiteral("abc"), 10, QStringLiteral("abc")},
        {QStringLiteral("abc"), 3, QStringLiteral("abc")},
        {QStringLiteral("abc"), 0, QString()},
        {QString(), 5, QString()},
        {family + QStringLiteral("x"), 1, family},
        {voiced, 1, QStringLiteral("か\u3099")},
        {QStringLiteral("a\r\nb"), 2, QStringLiteral("a\r\n")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(leadingCharacters(c.text, c.count), c.expected) << c.text.toStdString() << " " << c.count;
}

// Bucket i starts at floor(i * size / count). Four samples in three buckets split as [0], [1] and
// [2, 3], giving 0.1, 0.5 and 0.9. With more buckets than samples, samples repeat instead of being
// interpolated. A count of zero or less gives an empty list, while no samples with a positive
// count gives that many zeros.
TEST(ResampledWaveform, TakesTheGreatestSampleOfEachBucket)
{
    const QList<double> samples{0.1, 0.5, 0.2, 0.9};
    struct Case {
        QList<double> samples;
        qsizetype count;
        QList<double> expected;
    };
    const Case cases[] = {
        {samples, 2, {0.5, 0.9}},
        {samples, 8, {0.1, 0.1, 0.5, 0.5, 0.2, 0.2, 0.9, 0.9}},
        {samples, 4, samples},
        {samples, 1, {0.9}},
        {samples, 3, {0.1, 0.5, 0.9}},
        {samples, 0, {}},
        {samples, -1, {}},
        {{}, 3, {0.0, 0.0, 0.0}},
        {{0.3, 0.7, 0.4, 0.6, 0.2}, 2, {0.7, 0.6}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(resampledWaveform(c.samples, c.count), c.expected) << c.count;
}

TEST(SessionTitleDateText, SameFormUnderAnyLocale)
{
    // The 59 seconds must be dropped, not rounded up to 09:06.
    const QDateTime morning(QDate(2025, 3, 14), QTime(9, 5, 59), Qt::LocalTime);
    const QDateTime evening(QDate(2025, 12, 31), QTime(21, 5), Qt::LocalTime);
    // Arabic (Egypt) and Persian write numbers with their own digits in QLocale, so formatting
    // through the default locale would change the text.
    const QLocale locales[] = {QLocale(QLocale::Arabic, QLocale::Egypt), QLocale(QLocale::Thai, QLocale::Thailand),
                               QLocale(QLocale::Japanese, QLocale::Japan), QLocale(QLocale::Persian, QLocale::Iran),
                               QLocale::c()};
    for (const QLocale &locale : locales) {
        QLocale::setDefault(locale);
        EXPECT_EQ(sessionTitleDateText(morning), QStringLiteral("2025-03-14 09:05")) << locale.name().toStdString();
        EXPECT_EQ(sessionTitleDateText(evening), QStringLiteral("2025-12-31 21:05")) << locale.name().toStdString();
    }
    // The default locale is process-wide, so it must not leak into tests that run later in the
    // same binary.
    QLocale::setDefault(QLocale::system());
    // A UTC date is shown in the machine's time zone.
    const QDateTime utc = morning.toUTC();
    // This is the same instant as morning, so the text must match; at UTC+9, for example, the
    // value itself reads 00:05.
    EXPECT_EQ(sessionTitleDateText(utc), QStringLiteral("2025-03-14 09:05"));
}

namespace {

// Colour, echo cancellation and language all differ from what expectDefault requires, so an input
// replaced by a default one cannot pass as kept.
InputConfiguration namedInput(const char *label, InputKind kind = InputKind::device)
{
    InputConfiguration input;
    input.id = QUuid::createUuid();
    input.kind = kind;
    input.label = QString::fromUtf8(label);
    input.colorHex = QStringLiteral("123456");
    input.isEchoCancellationEnabled = false;
    input.recognitionLanguage = RecognitionLanguage::english;
    return input;
}

// The identifier is only checked for being set, since it is new on each call and has no fixed
// value.
void expectDefault(const InputConfiguration &input, InputKind kind, const char *label, const char *colour)
{
    EXPECT_FALSE(input.id.isNull());
    EXPECT_EQ(input.kind, kind);
    EXPECT_EQ(input.label, QString::fromUtf8(label));
    EXPECT_EQ(input.colorHex, QString::fromLatin1(colour));
    EXPECT_FALSE(input.sourceID);
    EXPECT_FALSE(input.outputDeviceUID);
    EXPECT_FALSE(input.isInputMuted);
    EXPECT_FALSE(input.isOutputMuted);
    EXPECT_TRUE(input.isEchoCancellationEnabled);
    EXPECT_EQ(input.recognitionLanguage, RecognitionLanguage::japanese);
    EXPECT_EQ(input.recognitionGainDecibels, 0);
}

} // namespace

TEST(InputDefaults, DefaultInputsAreMicrophoneThenApplicationWithFreshIdentifiers)
{
    const QList<InputConfiguration> first = defaultInputConfigurations();
    // ASSERT stops the test here on a wrong size, before the indexing below could run out of
    // range.
    ASSERT_EQ(first.size(), 2);
    expectDefault(first[0], InputKind::device, "マイク", "10B981");
    expectDefault(first[1], InputKind::application, "アプリ", "8B5CF6");
    const QList<InputConfiguration> second = defaultInputConfigurations();
    EXPECT_NE(first[0].id, first[1].id);
    EXPECT_NE(first[0].id, second[0].id);
}

TEST(InputDefaults, LiveSessionsAlwaysShowExactlyTwoInputs)
{
    const QList<InputConfiguration> seven{namedInput("1"), namedInput("2", InputKind::application), namedInput("3"),
                                          namedInput("4"), namedInput("5"), namedInput("6"), namedInput("7")};
    // Inputs are kept by position from the front, and the surplus is dropped.
    EXPECT_EQ(normalizedInputConfigurations(seven), seven.mid(0, 2));
    EXPECT_EQ(normalizedInputConfigurations(seven.mid(0, 3)), seven.mid(0, 2));
    // Two inputs stay as they are, even two applications in an unusual order.
    const QList<InputConfiguration> two{namedInput("b", InputKind::application), namedInput("a", InputKind::application)};
    EXPECT_EQ(normalizedInputConfigurations(two), two);

    // A single device input keeps first place, and the default application fills the second.
    const QList<InputConfiguration> one = normalizedInputConfigurations({seven[2]});
    ASSERT_EQ(one.size(), 2);
    EXPECT_EQ(one[0], seven[2]);
    expectDefault(one[1], InputKind::application, "アプリ", "8B5CF6");

    const QList<InputConfiguration> none = normalizedInputConfigurations({});
    ASSERT_EQ(none.size(), 2);
    expectDefault(none[0], InputKind::device, "マイク", "10B981");
    expectDefault(none[1], InputKind::application, "アプリ", "8B5CF6");
    EXPECT_NE(normalizedInputConfigurations({})[0].id, none[0].id);
}
