/*
 * Checks the database bridge's table fields without opening a database. It covers quality-to-value
 * translation, the null-transmitter guard, how linked fields take value and quality from the data
 * cache, transmit-time formatting, alias checks reported through the event log, and the DBState
 * and registration attributes that fields publish on cache entries. The FieldTest fixture owns an
 * event capture, a cache and a bridge wired to that cache, with one table named "T". Each test
 * adds fields to that table, sets cache values or error flags, and reads the resulting attributes
 * back from the cache entry.
 */
#include "database/ADOTableField.h"

#include "cache/xDataCache.h"
#include "database/xADOBridge.h"
#include "support/EventCapture.h"
#include "support/TestSupport.h"

#include <QDate>
#include <QTime>
#include <gtest/gtest.h>

namespace {

const QString Good = QStringLiteral("G");
const QString Uncertain = QStringLiteral("U");
const QString Bad = QStringLiteral("B");

// The first argument is the AND mask and the second the value the masked quality must equal, as
// the expectations below show: 0x56 & 0xC0 = 0x40 matches the second rule and gives Uncertain, and
// 0x18 & 0xC0 = 0 matches the third and gives Bad.
void AddEditorRules(TOPCQualityTranslationTable &table)
{
    table.AddRule(0xC0, 0xC0, TVariant::FromString(Good));
    table.AddRule(0xC0, 0x40, TVariant::FromString(Uncertain));
    table.AddRule(0xC0, 0x00, TVariant::FromString(Bad));
}

// A bridge that never connects, with a cache and one table.
class FieldTest : public ::testing::Test
{
protected:
    // The table exists before any test body runs, and its name "T" starts every per-table
    // attribute key such as "T.A.DBState".
    FieldTest()
    {
        Table = Bridge.AddTableTransmitter();
        Table->TableName = QStringLiteral("T");
    }

    // Name is the target column and Alias the cache entry the field reads.
    TLinkedADOTableField *AddLinked(const QString &name, const QString &alias)
    {
        auto *field = Table->AddField<TLinkedADOTableField>();
        field->Name = name;
        field->Alias = alias;
        return field;
    }
    // The entry is added only on first use, so calls in a loop overwrite one entry.
    void SetCacheValue(const QString &alias, const TVariant &value, quint16 quality)
    {
        if (!Cache.Exists(alias))
            Cache.Add(alias);
        int hint = 0;
        Cache.SetValue(alias, hint, value, TZonedDateTime{Now(), 0}, quality);
    }
    // Returns "<absent>" when the entry lacks the attribute, so a test can tell a missing
    // attribute from an empty one; the alias must already exist in the cache.
    QString Attribute(const QString &alias, const QString &name)
    {
        const TDataCacheItem *item = Cache.Items(Cache.IndexOf(alias));
        return item->HasAttribute(name) ? item->ReadAttributes(name) : QStringLiteral("<absent>");
    }

    // Declared first, so the capture is active before the cache and bridge are built and, since
    // members are destroyed in reverse order, is removed after them.
    TEventCapture Events;
    // Declared before Bridge, so it is constructed before its address is handed to the bridge and
    // outlives it.
    TDataCache Cache;
    TADOBridge Bridge{QStringLiteral("Provider=SQLite;Data Source=unused.db"), QString(), QString(),
                      &Cache};
    TADOTableTransmitter *Table = nullptr;
};

} // namespace

// Rules are tried in the order they were added, and the first whose masked quality matches
// decides.
TEST(QualityTranslation, FirstMatchingRuleDecides)
{
    TOPCQualityTranslationTable editor;
    AddEditorRules(editor);
    EXPECT_EQ(editor.Translate(0xC0), TVariant::FromString(Good));
    EXPECT_EQ(editor.Translate(0x56), TVariant::FromString(Uncertain));
    EXPECT_EQ(editor.Translate(0x18), TVariant::FromString(Bad));
    // only the low byte is matched
    EXPECT_EQ(editor.Translate(0x1C0), TVariant::FromString(Good));

    // With no rules, the raw quality comes back as a four-byte integer and every bit counts, so
    // 0x1C0 stays 448 instead of being cut to its low byte.
    TOPCQualityTranslationTable none;
    EXPECT_EQ(none.Translate(0xC0), TVariant::FromI4(192));
    EXPECT_EQ(none.Translate(0x1C0), TVariant::FromI4(0x1C0)); // the whole word

    // 0xC0 matches both rules, since 0xC0 & 0x00 = 0x00, yet the result is the raw 192: a Null
    // value on the first matching rule ends the search instead of falling through to the next
    // rule.
    TOPCQualityTranslationTable nullFirst;
    nullFirst.AddRule(0xC0, 0xC0, TVariant::Null());
    nullFirst.AddRule(0x00, 0x00, TVariant::FromString(QStringLiteral("any")));
    EXPECT_EQ(nullFirst.Translate(0xC0), TVariant::FromI4(192));
    EXPECT_EQ(nullFirst.Translate(0x00), TVariant::FromString(QStringLiteral("any")));

    ASSERT_EQ(nullFirst.Count(), 2);
    EXPECT_EQ(nullFirst.Items(1)->ANDMask, 0x00);
    // Items indexes from zero, so index 2 of two rules is out of range.
    EXPECT_THROW(nullFirst.Items(2), EListError);
}

TEST(TableField, NullTransmitterIsRefused)
{
    try {
        TKeyADOTableField field(nullptr);
        // Reached only if the constructor returned normally.
        FAIL() << "no exception";
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Das Feld \"FADOTableTransmitter\" einer Instanz der "
                                              "Klasse \"TADOTableField\" ist NIL."));
    }
}

// Qualities with both top bits clear count as bad. 0x00 and 0x18 get the substitute -1.0 when the
// switch is on. 0x40 and 0xC0 keep the cached 7.5, and with the switch off even bad quality keeps
// 7.5.
TEST_F(FieldTest, LinkedFieldTakesSubstituteOnlyForBadQuality)
{
    const struct
    {
        quint16 Quality;
        bool UseSubstitute;
        double Expected;
    } cases[] = {
        {0x00, true, -1.0}, {0x18, true, -1.0}, {0x40, true, 7.5},
        {0xC0, true, 7.5},  {0x00, false, 7.5},
    };
    TLinkedADOTableField *field = AddLinked(QStringLiteral("A"), QStringLiteral("Item1"));
    field->SubstituteValue = TVariant::FromR8(-1.0);
    for (const auto &c : cases) {
        SetCacheValue(QStringLiteral("Item1"), TVariant::FromR8(7.5), c.Quality);
        field->UseSubstituteValue = c.UseSubstitute;
        field->UpdateValue();
        EXPECT_EQ(field->Value, TVariant::FromR8(c.Expected)) << c.Quality;
        // The quality is passed through unchanged, even when the value was substituted.
        EXPECT_EQ(field->Quality, c.Quality);
    }
    field->Alias = QStringLiteral("Missing");
    EXPECT_THROW(field->UpdateValue(), EInvalidDataCacheItemID);
}

TEST_F(FieldTest, TransmitTimeFollowsFormatAndUTC)
{
    auto *field = Table->AddField<TTransmitTimeADOTableField>();
    EXPECT_EQ(field->TimeFormat, QStringLiteral("YYYY-MM-DD hh:mm:ss"));
    // 12:30:15 local at UTC+01:00: UTC minus local is -60 minutes
    Bridge.LastWriteTime =
        TZonedDateTime{EncodeDateTime(QDate(2026, 1, 2), QTime(12, 30, 15)), std::int8_t(-4)};
    // Without UTC, the last write time is formatted as the local reading, 12:30:15.
    field->UpdateValue();
    EXPECT_EQ(field->Value, TVariant::FromString(QStringLiteral("2026-01-02 12:30:15")));
    // With UTC, the offset is applied, so 12:30:15 at UTC+01:00 becomes 11:30:15.
    field->UTC = true;
    field->UpdateValue();
    EXPECT_EQ(field->Value, TVariant::FromString(QStringLiteral("2026-01-02 11:30:15")));
}

// Only the first failed check logs an error; the flag it sets also shows in the bridge's
// ErrorFlags.
TEST_F(FieldTest, MissingAliasIsReportedOnceUntilFound)
{
    TLinkedADOTableField *field = AddLinked(QStringLiteral("A"), QStringLiteral("Item1"));
    const QString report = QStringLiteral("Interner Fehler beim Überprüfen des Alias \"Item1\" vom "
                                          "Tabellenfelds \"A\". Alias wurde nicht im lokalen "
                                          "Cache gefunden.");
    field->CheckAlias();
    field->UpdateDBState();
    field->CheckAlias();
    auto events = Events.Take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Message, report);
    EXPECT_EQ(events[0].Type, etError);
    EXPECT_EQ(events[0].Sender, QStringLiteral("TLinkedADOTableField"));
    EXPECT_EQ(Bridge.ErrorFlags() & de_AliasMissing, de_AliasMissing);

    // Once the entry exists, the check clears the field's flag, so removing the entry makes the
    // next check report again, exactly once.
    Cache.Add(QStringLiteral("Item1"));
    field->CheckAlias();
    EXPECT_EQ(field->ErrorFlags & de_AliasMissing, 0);
    Cache.Clear();
    field->CheckAlias();
    EXPECT_EQ(Events.TakeMessages(), QStringList{report});
}

TEST_F(FieldTest, DBStateNamesTheFirstProblem)
{
    TLinkedADOTableField *field = AddLinked(QStringLiteral("A"), QStringLiteral("Item1"));
    Cache.Add(QStringLiteral("Item1"));
    const QString attribute = QStringLiteral("T.A.DBState");
    // The cases rank the flags. A field status of de_Unknown names the field, a table status of
    // de_NoRowToUpdate still reads as a write error despite the field's de_Unknown, and a table
    // status of de_Unknown outranks the table's write error.
    const struct
    {
        TDBErrorFlags Table, Status, Field, FieldStatus;
        const char *Text;
    } cases[] = {
        {0, 0, 0, 0, "OK"},
        {0, 0, 0, de_Unknown, "Unbekanntes Zieltabellenfeld"},
        {0, de_NoRowToUpdate, de_Unknown, 0, "Schreibfehler"},
        {de_WriteError, 0, 0, 0, "Schreibfehler"},
        {de_WriteError, de_Unknown, 0, 0, "Unbekannte Zieltabelle"},
    };
    for (const auto &c : cases) {
        Table->ErrorFlags = c.Table;
        Table->StatusErrorFlags = c.Status;
        field->ErrorFlags = c.Field;
        field->StatusErrorFlags = c.FieldStatus;
        // Rewrites the attribute of every field of the table from the current flags.
        Table->UpdateDBStates();
        EXPECT_EQ(Attribute(QStringLiteral("Item1"), attribute), QString::fromUtf8(c.Text));
    }
}

TEST_F(FieldTest, DBStateFollowsRenamedTableAndColumn)
{
    TLinkedADOTableField *field = AddLinked(QStringLiteral("A"), QStringLiteral("Item1"));
    Cache.Add(QStringLiteral("Item1"));
    const struct
    {
        const char *Table, *Column, *Attribute;
    } steps[] = {
        {"T", "A", "T.A.DBState"},   {"T", "B", "T.B.DBState"},   {"T2", "B", "T2.B.DBState"},
        {"T2", "B", "T2.B.DBState"}, {"T2.", "", "T2...DBState"}, {"T", "A", "T.A.DBState"},
    };
    for (const auto &step : steps) {
        // New strings each time, so equal texts are not the same strings.
        Table->TableName = QString::fromLatin1(step.Table);
        // Names are joined with dots as they are, so table "T2." with an empty column gives the
        // key "T2...DBState".
        field->Name = QString::fromLatin1(step.Column);
        // The toggle makes each step expect a different text from the step before, so a stale
        // value under an old key cannot pass.
        Table->ErrorFlags = Table->ErrorFlags == 0 ? de_WriteError : 0;
        field->UpdateDBState();
        EXPECT_EQ(Attribute(QStringLiteral("Item1"), QString::fromLatin1(step.Attribute)),
                  Table->ErrorFlags ? QStringLiteral("Schreibfehler") : QStringLiteral("OK"))
            << step.Attribute;
    }
}

TEST_F(FieldTest, UnreachableDatabaseOutranksEverything)
{
    TLinkedADOTableField *field = AddLinked(QStringLiteral("A"), QStringLiteral("Item1"));
    Cache.Add(QStringLiteral("Item1"));
    // The fixture's field would report an unknown table from this flag.
    Table->ErrorFlags = de_Unknown;
    // A connection string whose provider nobody knows fails the attempt.
    TADOBridge unreachable(QStringLiteral("Provider=NoSuchProvider;Data Source=x"), QString(),
                           QString(), &Cache);
    TADOTableTransmitter *table = unreachable.AddTableTransmitter();
    table->TableName = QStringLiteral("T");
    auto *other = table->AddField<TLinkedADOTableField>();
    other->Name = QStringLiteral("A");
    other->Alias = QStringLiteral("Item1");
    // The failed attempt of the second bridge writes "Datenbank unerreichbar" into the same Item1
    // attribute, over the fixture field's unknown-table state.
    EXPECT_FALSE(unreachable.TryToConnect());
    EXPECT_EQ(unreachable.ErrorFlags() & de_DatabaseUnreachable, de_DatabaseUnreachable);
    EXPECT_EQ(Attribute(QStringLiteral("Item1"), QStringLiteral("T.A.DBState")),
              QStringLiteral("Datenbank unerreichbar"));
    // Updating the fixture's field writes its own bridge's state back, and that bridge has no
    // unreachable flag.
    field->UpdateDBState();
    EXPECT_EQ(Attribute(QStringLiteral("Item1"), QStringLiteral("T.A.DBState")),
              QStringLiteral("Unbekannte Zieltabelle"));
}

TEST_F(FieldTest, RegisterInCachePublishesTablesAndColumns)
{
    Table->TableName = QStringLiteral("T10");
    Table->StatusTableName = QStringLiteral("S10");
    AddLinked(QStringLiteral("A"), QStringLiteral("Item1"));
    AddLinked(QStringLiteral("B"), QStringLiteral("Item1"));
    TADOTableTransmitter *second = Bridge.AddTableTransmitter();
    second->TableName = QStringLiteral("T1");
    auto *c = second->AddField<TLinkedADOTableField>();
    c->Name = QStringLiteral("C");
    c->Alias = QStringLiteral("Item1");
    Cache.Add(QStringLiteral("Item1"));
    Cache.Add(QStringLiteral("Item2"));

    // ValueTables accumulates table names in registration order, joined by CR LF.
    Table->RegisterFieldsInCache();
    second->RegisterFieldsInCache();
    const QString item = QStringLiteral("Item1");
    // T1 is a table of its own even though "T10" contains it
    EXPECT_EQ(Attribute(item, QStringLiteral("ValueTables")), QStringLiteral("T10\r\nT1"));
    EXPECT_EQ(Attribute(item, QStringLiteral("T10.StatusTable")), QStringLiteral("S10"));
    // A table without a status table is published as "-".
    EXPECT_EQ(Attribute(item, QStringLiteral("T1.StatusTable")), QStringLiteral("-"));
    EXPECT_EQ(Attribute(item, QStringLiteral("T10.TargetTableFields")), QStringLiteral("A\r\nB"));
    EXPECT_EQ(Attribute(item, QStringLiteral("T1.TargetTableFields")), QStringLiteral("C"));
    // entries without a column of the table get the attribute empty
    EXPECT_EQ(Attribute(QStringLiteral("Item2"), QStringLiteral("T10.TargetTableFields")),
              QString());
}

TEST_F(FieldTest, MissingAliasDoesNotStopOtherColumnsRegistering)
{
    AddLinked(QStringLiteral("A"), QStringLiteral("Missing"));
    AddLinked(QStringLiteral("B"), QStringLiteral("Item1"));
    Cache.Add(QStringLiteral("Item1"));
    TLinkedADOTableField *lone = AddLinked(QStringLiteral("X"), QStringLiteral("Missing"));
    EXPECT_THROW(lone->RegisterInCache(), EInvalidDataCacheItemID);

    // Table-wide registration goes on past the fields whose alias is missing, registers B, and
    // flags the bridge.
    EXPECT_NO_THROW(Table->RegisterFieldsInCache());
    EXPECT_EQ(Attribute(QStringLiteral("Item1"), QStringLiteral("T.TargetTableFields")),
              QStringLiteral("B"));
    EXPECT_EQ(Bridge.ErrorFlags() & de_AliasMissing, de_AliasMissing);
}
