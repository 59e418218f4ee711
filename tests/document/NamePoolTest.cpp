/*
 * Checks that Intern gives one shared string for each distinct text, stored at its exact size.
 * Letter case counts, and an empty text is not counted.
 */
#include "document/NamePool.h"

#include <gtest/gtest.h>

namespace {

TEST(NamePoolTest, EqualTextsShareTheFirstStringAtItsExactSize)
{
    TNamePool pool;
    QString grown = QStringLiteral("Temp");
    // The reserved room must not reach the pool: the stored string's capacity equals its length.
    grown.reserve(100);
    const QString first = pool.Intern(grown);
    EXPECT_EQ(first, QStringLiteral("Temp"));
    EXPECT_EQ(first.capacity(), first.size());

    const QString again = pool.Intern(QString::fromLatin1("Temp"));
    EXPECT_TRUE(again.isSharedWith(first));
    const QString other = pool.Intern(QStringLiteral("temp"));
    EXPECT_EQ(other, QStringLiteral("temp")) << "case counts";
    EXPECT_FALSE(other.isSharedWith(first));
    EXPECT_TRUE(pool.Intern(QString()).isEmpty());
    EXPECT_EQ(pool.Count(), 2);
}

} // namespace
