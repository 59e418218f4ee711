// The runtime tests on PostgreSQL, and the whole pipeline into a private server that goes away
// and comes back.
#include "RuntimeControlTest.h"

#include "support/PrivateServer.h"

using namespace rttest;

INSTANTIATE_TEST_SUITE_P(PostgreSQL, RuntimeControlTest,
                         ::testing::Values(PostgresBackend, PostgresOdbcBackend), BackendName);

namespace {

class RuntimePostgresTest : public RuntimeTest
{
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        ASSERT_TRUE(Server.Started);
        CreateSchema(Server.Connection());
    }

    TPrivateServer Server;
};

} // namespace

TEST_F(RuntimePostgresTest, WritesAllTablesAndReconnectsAfterTheServerCameBack)
{
    Start(DocumentText(DocumentConnection(Server.Connection())));
    Step();
    const int rows = Rows("werte");
    ASSERT_GT(rows, 0);
    Step();
    EXPECT_EQ(Rows("werte"), rows + 1);
    EXPECT_EQ(Rows("wertestatus"), rows + 1);
    EXPECT_EQ(Rows("aktuell"), 1);
    EXPECT_EQ(Query("SELECT bad FROM wertestatus ORDER BY zeit DESC LIMIT 1").ToString(),
              "Schlecht");
    int hint = 0;
    EXPECT_DOUBLE_EQ(Query("SELECT temp FROM aktuell").ToDouble(),
                     Cache.GetValue("Temp1", hint).Value.ToDouble());
    TakeLoggedMessages();

    Sql.Close();
    ASSERT_TRUE(Server.Stop());
    // The first write fails and closes the connection; then one attempt per reconnect interval
    // fails.
    for (int i = 0; i < 3; ++i)
        Step(Db().ReconnectInterval);
    EXPECT_FALSE(Db().Connected);
    EXPECT_EQ(CountStartingWith(TakeLoggedMessages(), "Es kann keine Verbindung zur Datenbank "
                                                      "aufgebaut werden. Meldung: "),
              1);

    ASSERT_TRUE(Server.Start());
    Step(Db().ReconnectInterval);
    EXPECT_TRUE(Db().Connected);
    Step();
    Sql.Open(Server.Connection());
    EXPECT_GE(Rows("werte"), rows + 3);
    EXPECT_EQ(Rows("wertestatus"), Rows("werte"));
}
