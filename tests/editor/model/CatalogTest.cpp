// The database side of the editing model against each backend: which catalog objects become
// tables, and when a table's columns are read.
#include "editor/model/xGUIObjects.h"

#include "support/ScratchDatabase.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Fixture run once per backend value; each run gets its own scratch database from that backend's
// Create, so tests never share tables.
class ModelCatalogTest : public ::testing::TestWithParam<TBackend>
{
protected:
    void SetUp() override
    {
        // A fatal assertion in SetUp stops the test before its body runs, so no test touches a
        // null scratch database.
        Scratch = GetParam().Create();
        ASSERT_NE(Scratch, nullptr);
        // A separate session, not the model, makes the schema changes, so a test can alter tables
        // without the model knowing.
        Sql.Open(Scratch->Database());
    }

    // Creates the tables and opens the model's database on them.
    void Open(const QStringList &statements)
    {
        // The tables exist before the model connects, so LoadTablesFromDataBase finds them.
        for (const QString &statement : statements)
            Sql.Execute(statement);
        const TTestDatabase database = Scratch->Database();
        Db.Controller().SetConnectionString(database.ConnectionString);
        Db.Controller().SetUserID(database.UserID);
        Db.Controller().SetPassword(database.Password);
        Db.Controller().Open();
        Db.LoadTablesFromDataBase();
    }

    TGUITable &Table(const QString &name)
    {
        // Throwing instead of returning null makes a missing table fail the test with its name.
        TGUITable *table = Db.FindTable(name);
        if (!table)
            throw Exception(QStringLiteral("no table ") + name);
        return *table;
    }

    QStringList FieldNames(const QString &table)
    {
        QStringList names;
        // Table(table) is looked up on every pass, and the first FieldCount call is what reads the
        // columns if they are not read yet.
        for (int i = 0; i < Table(table).FieldCount(); ++i)
            names << Table(table).Fields(i)->Name();
        return names;
    }

    std::unique_ptr<TScratchDatabase> Scratch;
    TSqlSession Sql;
    TGUIDataBase Db;
};

TEST_P(ModelCatalogTest, OnlyTablesComeInCatalogOrder)
{
    Open({"CREATE TABLE b (x TEXT)", "CREATE VIEW v AS SELECT x FROM b", "CREATE TABLE a (y TEXT)",
          "CREATE TABLE c (z TEXT)"});
    QStringList expected;
    TADOXCatalog *catalog = Db.GetDBCatalog();
    // Only catalog entries of Type "TABLE" are expected, in the catalog's own order, so the check
    // holds however a backend orders its catalog; the view v is left out.
    for (int i = 0; i < catalog->TableCount(); ++i)
        if (catalog->Tables(i).Type == "TABLE")
            expected << catalog->Tables(i).Name;
    QStringList names;
    for (int i = 0; i < Db.TableCount(); ++i)
        names << Db.Tables(i)->Name;
    EXPECT_EQ(names, expected);
    EXPECT_EQ(names.size(), 3);
    EXPECT_FALSE(names.contains("v"));
    // The same pointer on a second call shows the catalog is kept, not fetched again.
    EXPECT_EQ(Db.GetDBCatalog(), catalog) << "fetched once";
}

TEST_P(ModelCatalogTest, ColumnsAreReadOnFirstNeedAndAgainWhileThereAreNone)
{
    Open({"CREATE TABLE t (a TEXT)", "CREATE TABLE d (a TEXT)"});
    // Changed behind the model's back after the tables were listed: what the table shows proves
    // when its columns were read.
    Sql.Execute(QStringLiteral("ALTER TABLE t ADD COLUMN b TEXT"));
    // Listing the tables did not read any columns, so t shows the column b added afterwards.
    EXPECT_FALSE(Table("t").FieldsRead());
    EXPECT_EQ(FieldNames("t"), QStringList({"a", "b"}));
    EXPECT_TRUE(Table("t").FieldsRead());
    Sql.Execute(QStringLiteral("ALTER TABLE t ADD COLUMN c TEXT"));
    // After the first read, later schema changes are not picked up.
    EXPECT_EQ(FieldNames("t"), QStringList({"a", "b"})) << "read once";

    Sql.Execute(QStringLiteral("DROP TABLE d"));
    // A table that has vanished yields no columns and stays unread, so the next call tries again
    // and sees the recreated d with x and y.
    EXPECT_EQ(Table("d").FieldCount(), 0);
    EXPECT_FALSE(Table("d").FieldsRead());
    Sql.Execute(QStringLiteral("CREATE TABLE d (x TEXT, y TEXT)"));
    EXPECT_EQ(FieldNames("d"), QStringList({"x", "y"}));
}

#ifdef TIDEWELL_MODEL_POSTGRES
// PostgreSQL builds run only that backend; other builds run both SQLite backends.
INSTANTIATE_TEST_SUITE_P(Model, ModelCatalogTest, ::testing::Values(PostgresBackend), BackendName);
#else
INSTANTIATE_TEST_SUITE_P(Model, ModelCatalogTest,
                         ::testing::Values(SQLiteBackend, SQLiteOdbcBackend), BackendName);
#endif

} // namespace
