// The write-cycle scenarios on PostgreSQL, plus what only a server shows: authentication, name
// folding and a server that goes away and comes back.
#include "ConstantWriter.h"
#include "WriterScenarioTest.h"
#include "support/EventCapture.h"
#include "support/PrivateServer.h"

// Runs the shared WriterTest scenarios on PostgreSQL through both backends.
INSTANTIATE_TEST_SUITE_P(PostgreSQL, WriterTest,
                         ::testing::Values(PostgresBackend, PostgresOdbcBackend), BackendName);

namespace {

class PostgresOnlyTest : public ::testing::TestWithParam<TBackend>
{
protected:
    // Each test gets a fresh scratch database and a second connection to it; if a backend cannot
    // create the database, the test fails here.
    void SetUp() override
    {
        Scratch = GetParam().Create();
        ASSERT_NE(Scratch, nullptr);
        Db = Scratch->Database();
        Sql = std::make_unique<TSqlSession>(Db);
    }

    TEventCapture Events;
    std::unique_ptr<TScratchDatabase> Scratch;
    TTestDatabase Db;
    std::unique_ptr<TSqlSession> Sql;
};

// A server of its own, reached through libpq or the ODBC driver.
class PostgresServer : public ::testing::TestWithParam<const char *>
{
};

} // namespace

INSTANTIATE_TEST_SUITE_P(PostgreSQL, PostgresOnlyTest,
                         ::testing::Values(PostgresBackend, PostgresOdbcBackend), BackendName);
// Each path string is appended to the private server's connection string.
INSTANTIATE_TEST_SUITE_P(PostgreSQL, PostgresServer, ::testing::Values(NativePath, OdbcPath),
                         PathName);

TEST_P(PostgresOnlyTest, BridgeCredentialsReplaceThoseInTheConnectionString)
{
    const QString withWrongCredentials =
        Db.ConnectionString + QStringLiteral(";User ID=nobody;Password=wrong");
    // The wrong credentials in the string give way to the bridge's own UserID and Password, so the
    // connection succeeds.
    TADOBridge bridge(withWrongCredentials, Db.UserID, Db.Password, nullptr);
    EXPECT_EQ(bridge.DataBaseController().UserID(), Db.UserID);
    EXPECT_FALSE(bridge.DataBaseController().ConnectionString().contains(QStringLiteral("nobody")));
    EXPECT_TRUE(bridge.TryToConnect());

    // the other way round: right credentials in the string, a wrong password given
    const QString withRightCredentials =
        Db.ConnectionString + QStringLiteral(";User ID=%1;Password=%2").arg(Db.UserID, Db.Password);
    // The right credentials in the string lose to the wrong password argument, so one connection
    // error is logged, carrying the server's text.
    TADOBridge refused(withRightCredentials, Db.UserID, QStringLiteral("wrong"), nullptr);
    EXPECT_FALSE(refused.TryToConnect());
    const QStringList messages = Events.TakeMessages();
    ASSERT_EQ(CountStartingWith(messages, QStringLiteral("Es kann keine Verbindung zur Datenbank "
                                                         "aufgebaut werden. Meldung: ")),
              1);
    EXPECT_TRUE(messages.join(u'\n').contains(QStringLiteral("password authentication failed")));
}

TEST_P(PostgresOnlyTest, InsertTableNameKeepsItsCaseUpdateTableNameFolds)
{
    // Quoted at creation, so the insert table keeps its case and must be addressed as "Mixed".
    Sql->Execute(QStringLiteral("CREATE TABLE \"Mixed\" (a INTEGER)"));
    Sql->Execute(QStringLiteral("CREATE TABLE upd (k INTEGER, a INTEGER)"));
    Sql->Execute(QStringLiteral("INSERT INTO upd (k, a) VALUES (1, 0)"));
    TADOBridge bridge(Db.ConnectionString, Db.UserID, Db.Password, nullptr);
    TADOTableTransmitter *insert = bridge.AddTableTransmitter();
    insert->TableName = QStringLiteral("Mixed");
    insert->SetTableType(tt_TableInsert);
    auto *a = insert->AddField<TConstantADOTableField>();
    a->Name = QStringLiteral("A");
    a->Value = TVariant::FromString(QStringLiteral("5"));
    TADOTableTransmitter *update = bridge.AddTableTransmitter();
    // "UPD" and "K" reach the unquoted table upd and its column k, which the server folded to
    // lower case.
    update->TableName = QStringLiteral("UPD");
    update->SetTableType(tt_TableUpdate);
    auto *k = update->AddField<TKeyADOTableField>();
    k->Name = QStringLiteral("K");
    k->Value = TVariant::FromString(QStringLiteral("1"));
    auto *ua = update->AddField<TConstantADOTableField>();
    ua->Name = QStringLiteral("A");
    ua->Value = TVariant::FromString(QStringLiteral("7"));

    // Validate, prepare and transmit are called in the order the write cycle needs.
    bridge.ValidateWithProgress();
    bridge.PrepareTransmission();
    bridge.Transmit();
    EXPECT_EQ(bridge.ErrorFlags(), 0);
    EXPECT_EQ(Sql->Texts(QStringLiteral("SELECT a FROM \"Mixed\"")), QStringList{"5"});
    EXPECT_EQ(Sql->Texts(QStringLiteral("SELECT a FROM upd")), QStringList{"7"});
}

TEST_P(PostgresServer, BridgeReconnectsAfterTheServerWasRestarted)
{
    TEventCapture events;
    TPrivateServer server;
    ASSERT_TRUE(server.Started);
    TTestDatabase db = server.Connection();
    db.ConnectionString += QString::fromLatin1(GetParam());
    TConstantWriter writer(db);
    TADOBridge &bridge = writer.Bridge;
    const TADOTableTransmitter *table = writer.Table;
    const auto write = [&] { writer.Write(); };
    bridge.ValidateWithProgress();
    bridge.PrepareTransmission();
    // One write with the server up, two with it down, and one after the restart.
    write();
    ASSERT_TRUE(bridge.Connected);

    ASSERT_TRUE(server.Stop());
    events.Take();
    // This write fails and leaves the bridge disconnected.
    write();
    EXPECT_FALSE(bridge.Connected);
    write(); // within the interval: no attempt
    ASSERT_TRUE(server.Start());
    // Moves the jumping clock past the reconnect interval, so the next write tries to connect
    // again.
    writer.Clock.Jump(20000);
    write();
    // The reconnect succeeds and the table's write flags are clear again.
    EXPECT_TRUE(bridge.Connected);
    EXPECT_EQ(TSqlSession(db).Rows(QStringLiteral("t")), 2);
    EXPECT_EQ(table->ErrorFlags, 0);
    const QStringList messages = events.TakeMessages();
    // Messages from the first connection were taken at the stop, so exactly one "connected"
    // message, the reconnect's, is expected, and none saying a connection already exists.
    EXPECT_EQ(CountOf(messages, QStringLiteral("ADO: Die Verbindung zur Datenbank wurde "
                                               "aufgebaut.")),
              1)
        << messages.join(u'\n').toStdString();
    EXPECT_FALSE(messages.join(u'\n').contains(QStringLiteral("besteht bereits")))
        << messages.join(u'\n').toStdString();
}
