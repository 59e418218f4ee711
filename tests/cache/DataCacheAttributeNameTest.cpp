/*
 * Tests case-blind interning of data cache attribute names. FoldAttributeName must agree with Qt's
 * case-insensitive comparison. Each TDataCacheAttributeName spelling gets its own Id in a
 * process-wide table, while spellings that differ only in case share one key through SameAs.
 * TDataCacheItem must then find, replace and remove attributes by either handle or text. A last
 * test interns names from several threads at once.
 */
#include "cache/DataCacheAttributeName.h"
#include "cache/xDataCache.h"
#include "support/ExceptionMessage.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <thread>
#include <vector>

namespace {

// The table is shared by the whole process: each test uses names no other test interns.
TEST(TDataCacheAttributeNameTest, FoldingAgreesWithCaseBlindComparison)
{
    // Covers sharp s, Greek final sigma, dotted capital I, letters outside the basic plane stored
    // as surrogate pairs, the three-case digraphs and the empty string. Every pair, 22 × 22 = 484
    // in all, must fold equal exactly when Qt compares them equal.
    const QStringList names = {
        QStringLiteral("ValueUnit"),   QStringLiteral("VALUEUNIT"),
        QStringLiteral("valueunit"),   QStringLiteral("ValueUnits"),
        QStringLiteral("Straße"),      QStringLiteral("STRAẞE"),
        QStringLiteral("strasse"),     QStringLiteral("ÄÖÜ.Zähler"),
        QStringLiteral("äöü.ZÄHLER"),  QStringLiteral("ΣΟΦΙΑΣ"),
        QStringLiteral("σοφιας"),      QStringLiteral("σοφια"),
        QStringLiteral("İ"),           QStringLiteral("i"),
        QStringLiteral("I"),           QStringLiteral("\U00010400x"),
        QStringLiteral("\U00010428X"), QStringLiteral("\U00010428y"),
        QStringLiteral("Ǆ"),           QStringLiteral("ǅ"),
        QStringLiteral("ǆ"),           QString(),
    };
    for (const QString &a : names)
        for (const QString &b : names) {
            SCOPED_TRACE((a + u'|' + b).toStdString());
            EXPECT_EQ(FoldAttributeName(a) == FoldAttributeName(b),
                      a.compare(b, Qt::CaseInsensitive) == 0);
        }
    // An unchanged name is not copied.
    const QString folded = QString::fromLatin1("t1.c1.dbstate");
    // An already folded name is returned sharing the same buffer.
    EXPECT_EQ(FoldAttributeName(folded).constData(), folded.constData());
}

TEST(TDataCacheAttributeNameTest, SpellingsOfOneNameShareTheKeyAndKeepTheirText)
{
    // Find only looks a name up and does not intern it, so before the first constructor call it
    // returns a null handle.
    EXPECT_TRUE(TDataCacheAttributeName::Find(QStringLiteral("NameTest.Unit")).IsNull());
    const TDataCacheAttributeName first(QStringLiteral("NameTest.Unit"));
    const TDataCacheAttributeName upper(QStringLiteral("NAMETEST.UNIT"));
    const TDataCacheAttributeName lower(QStringLiteral("nametest.unit"));
    const TDataCacheAttributeName other(QStringLiteral("NameTest.Units"));
    // Each handle keeps the text it was made with, even though the key is shared.
    EXPECT_EQ(first.Text(), QStringLiteral("NameTest.Unit"));
    EXPECT_EQ(upper.Text(), QStringLiteral("NAMETEST.UNIT"));

    // Two later spellings match each other only through the key of the first.
    const TDataCacheAttributeName all[] = {first, upper, lower};
    for (const auto a : all) {
        for (const auto b : all)
            EXPECT_TRUE(a.SameAs(b)) << a.Text().toStdString() << " " << b.Text().toStdString();
        EXPECT_FALSE(a.SameAs(other));
        EXPECT_FALSE(a.SameAs(TDataCacheAttributeName()));
    }
    // Interning the same spelling again returns the Id that spelling already has.
    EXPECT_EQ(TDataCacheAttributeName(QStringLiteral("NAMETEST.UNIT")).Id(), upper.Id());
    // A spelling never interned is found through its letters.
    EXPECT_TRUE(TDataCacheAttributeName::Find(QStringLiteral("NameTest.UNIT")).SameAs(first));
    EXPECT_TRUE(TDataCacheAttributeName::Find(QString()).IsNull());
    EXPECT_TRUE(TDataCacheAttributeName(QString()).IsNull());
}

TEST(TDataCacheAttributeNameTest, EntriesMatchEverySpellingThroughHandlesAndTexts)
{
    TDataCacheItem item(QStringLiteral("A"));
    const TDataCacheAttributeName unit(QStringLiteral("EntryTest.Unit"));
    const TDataCacheAttributeName shouted(QStringLiteral("ENTRYTEST.UNIT"));
    // The attribute is stored under the upper-case spelling; the checks below look it up through
    // other spellings.
    item.WriteAttribute(shouted, QStringLiteral("bar"));

    EXPECT_TRUE(item.HasAttribute(unit));
    EXPECT_EQ(item.ReadAttributes(unit), QStringLiteral("bar"));
    EXPECT_EQ(item.ReadAttributes(QStringLiteral("entrytest.UNIT")), QStringLiteral("bar"));
    // AddAttribute rejects a name that matches an existing one case-blindly. The message quotes
    // the argument's spelling, not the stored one.
    EXPECT_EQ(MessageOf<Exception>([&] { item.AddAttribute(unit, QStringLiteral("x")); }),
              QStringLiteral("Interner Fehler in TDataCacheItem.AddAttribute. Meldung: Es ist "
                             "bereits ein Attribut mit dem Namen \"EntryTest.Unit\" in Attributes "
                             "enthalten."));
    // Writing to an existing name replaces only the value; the spelling stored first stays.
    item.WriteAttribute(unit, QStringLiteral("mbar"));
    ASSERT_EQ(item.Attributes().size(), 1u);
    EXPECT_EQ(item.Attributes()[0].Name, QStringLiteral("ENTRYTEST.UNIT"));
    EXPECT_EQ(item.Attributes()[0].Value, QStringLiteral("mbar"));

    // The message names AddAttribute, so WriteAttribute goes through it and fails on a null name.
    EXPECT_EQ(MessageOf<Exception>([&] { item.WriteAttribute(TDataCacheAttributeName(), "x"); }),
              QStringLiteral("Interner Fehler in TDataCacheItem.AddAttribute. Dem Parameter AName "
                             "wurde kein Wert zugewiesen."));
    // Queries with a null handle return false and nullptr instead of throwing.
    EXPECT_FALSE(item.HasAttribute(TDataCacheAttributeName()));
    EXPECT_EQ(item.AttributeValue(TDataCacheAttributeName()), nullptr);
    // Writing an empty value to an existing attribute removes it.
    item.WriteAttribute(unit, QString());
    EXPECT_TRUE(item.Attributes().empty());
}

// Empty attributes keep no text: the values of the others must stay with their names through
// every add, fill, replace and removal.
TEST(TDataCacheAttributeNameTest, EmptyAndFilledAttributesKeepTheirValuesInOrder)
{
    TDataCacheItem item(QStringLiteral("A"));
    const auto name = [](char letter) {
        return TDataCacheAttributeName(QStringLiteral("OrderTest.") + QLatin1Char(letter));
    };
    struct Step
    {
        char Name;
        const char *Value;
        const char *After; // name=value pairs in order
    };
    // The steps show that writing an empty value to a missing attribute adds it with an empty
    // value, while writing one to an existing attribute removes it. A replaced value keeps its
    // position, and new names are appended.
    const Step steps[] = {
        {'a', "", "a="},
        {'b', "2", "a= b=2"},
        {'c', "", "a= b=2 c="},
        {'d', "4", "a= b=2 c= d=4"},
        {'c', "3", "a= b=2 c=3 d=4"},
        {'a', "1", "a=1 b=2 c=3 d=4"},
        {'b', "", "a=1 c=3 d=4"},
        {'e', "", "a=1 c=3 d=4 e="},
        {'c', "30", "a=1 c=30 d=4 e="},
        {'a', "", "c=30 d=4 e="},
        {'e', "", "c=30 d=4"},
        {'d', "", "c=30"},
    };
    for (const Step &step : steps) {
        item.WriteAttribute(name(step.Name), QString::fromUtf8(step.Value));
        QStringList listed, read;
        for (const TDataCacheAttribute &attribute : item.Attributes()) {
            // mid(10) strips the ten-character "OrderTest." prefix.
            listed << attribute.Name.mid(10) + u'=' + attribute.Value;
            const TDataCacheAttributeName handle(attribute.Name);
            // Reading through a handle made from the stored name must return the same value as the
            // list entry.
            read << attribute.Name.mid(10) + u'=' + *item.AttributeValue(handle);
            EXPECT_EQ(item.ReadAttributes(attribute.Name), item.ReadAttributes(handle));
        }
        const QString expected = QString::fromUtf8(step.After);
        EXPECT_EQ(listed.join(u' '), expected) << step.Name << "=" << step.Value;
        EXPECT_EQ(read.join(u' '), expected) << step.Name << "=" << step.Value;
        EXPECT_EQ(item.AttributeCount(), int(listed.size()));
    }
}

TEST(TDataCacheAttributeNameTest, ThreadsInterningTogetherGetOneIdPerSpelling)
{
    // Four threads each intern 500 names. Case follows the parity of i + t, so threads 0 and 2 use
    // one spelling and threads 1 and 3 the other, and both spellings of each name are interned at
    // the same time.
    constexpr int Names = 500;
    const auto text = [](int i, bool upper) {
        const QString name = QStringLiteral("ThreadTest.%1.DBState").arg(i);
        return upper ? name.toUpper() : name;
    };
    std::vector<std::vector<TDataCacheAttributeName>> seen(4);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < seen.size(); ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < Names; ++i)
                seen[t].push_back(TDataCacheAttributeName(text(i, (i + int(t)) % 2 == 0)));
        });
    for (auto &thread : threads)
        thread.join();
    for (int i = 0; i < Names; ++i) {
        const TDataCacheAttributeName lower(text(i, false)), upper(text(i, true));
        // The two spellings get different Ids yet still match through SameAs.
        EXPECT_NE(lower.Id(), upper.Id());
        EXPECT_TRUE(lower.SameAs(upper));
        EXPECT_FALSE(lower.SameAs(TDataCacheAttributeName(text(i + 1, false))));
        for (const auto &names : seen) {
            const TDataCacheAttributeName got = names[std::size_t(i)];
            // Whatever thread interned a spelling, its handle carries the single Id of that
            // spelling.
            EXPECT_EQ(got.Id(), got.Text() == text(i, true) ? upper.Id() : lower.Id());
        }
    }
}

} // namespace
