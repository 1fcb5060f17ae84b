#include "model/Result.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <variant>

using namespace voxlane;

namespace {

struct Failure {
    QString text;
    bool operator==(const Failure &) const = default;
};

Result<QStringList, Failure> names(bool succeed)
{
    if (!succeed)
        return Failure{QStringLiteral("読み込めません")};
    return QStringList{QStringLiteral("a"), QStringLiteral("b")};
}

} // namespace

// Each state answers only for itself: the value of a failure and the error of a success are
// refused, never a default that looks like a real answer.
TEST(ResultTest, HoldsExactlyOneOfValueAndErrorAndRefusesTheOther)
{
    const auto success = names(true);
    EXPECT_TRUE(success.ok());
    EXPECT_TRUE(bool(success));
    EXPECT_EQ(success.value(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_THROW((void)success.error(), std::bad_variant_access);

    const auto failure = names(false);
    EXPECT_FALSE(failure.ok());
    EXPECT_FALSE(bool(failure));
    EXPECT_EQ(failure.error(), Failure{QStringLiteral("読み込めません")});
    EXPECT_THROW((void)failure.value(), std::bad_variant_access);

    const Result<void, Failure> done;
    EXPECT_TRUE(done.ok());
    EXPECT_THROW((void)done.error(), std::bad_variant_access);
    const Result<void, Failure> refused(Failure{QStringLiteral("x")});
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text, QStringLiteral("x"));
}

// A value is moved out of a temporary (a loop over f().value() must not hold a reference into a
// destroyed result), and a move-only value can be taken out of a named one.
TEST(ResultTest, GivesUpMoveOnlyAndTemporaryValues)
{
    QStringList seen;
    for (const QString &name : names(true).value())
        seen.append(name);
    EXPECT_EQ(seen, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));

    Result<std::unique_ptr<int>, Failure> made(std::make_unique<int>(7));
    std::unique_ptr<int> taken = std::move(made).value();
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, 7);
}
