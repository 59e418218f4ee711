// A database that stops answering in the middle of a write: the command timeout of the settings
// gives the write up, and the bridge reconnects once the server answers again.
#include "ConstantWriter.h"
#include "support/EventCapture.h"
#include "support/PrivateServer.h"

#include "settings/xCommon.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// The installation's settings for the length of a test.
class TScopedSettings
{
public:
    TScopedSettings() : Settings(CreateConfiguration()) {}
    ~TScopedSettings() { FreeConfiguration(); }
    TScopedSettings(const TScopedSettings &) = delete;
    TScopedSettings &operator=(const TScopedSettings &) = delete;

    TConfiguration &Settings;
};

// Resumes a stopped server when the code under test has not come back long after it should
// have, so that a hang ends as a failed test instead of a stuck one.
class THangBreaker
{
public:
    THangBreaker(TStoppedServer &server, std::chrono::seconds patience)
        : m_Thread([this, &server, patience] {
              std::unique_lock lock(m_Mutex);
              if (!m_Done.wait_for(lock, patience, [this] { return m_Finished; })) {
                  m_Broke = true;
                  server.Resume();
              }
          })
    {
    }
    ~THangBreaker() { Finish(); }
    THangBreaker(const THangBreaker &) = delete;
    THangBreaker &operator=(const THangBreaker &) = delete;

    // True when the code under test had to be freed by resuming the server.
    bool Finish()
    {
        {
            std::lock_guard lock(m_Mutex);
            m_Finished = true;
        }
        m_Done.notify_one();
        if (m_Thread.joinable())
            m_Thread.join();
        std::lock_guard lock(m_Mutex);
        return m_Broke;
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Done;
    bool m_Finished = false;
    bool m_Broke = false;
    std::thread m_Thread;
};

// The items added to the connection string: libpq, or the ODBC driver.
class StatementTimeout : public ::testing::TestWithParam<const char *>
{
};

} // namespace

INSTANTIATE_TEST_SUITE_P(PostgreSQL, StatementTimeout, ::testing::Values(NativePath, OdbcPath),
                         PathName);

TEST_P(StatementTimeout, WriteToAStoppedServerFailsInTimeAndTheBridgeReconnectsAfterwards)
{
    TEventCapture events;
    TScopedSettings settings;
    ASSERT_TRUE(settings.Settings.WriteInteger(QStringLiteral("Common\\"),
                                               QStringLiteral("CommandTimeout"), 2));
    settings.Settings.Load();

    TPrivateServer server;
    ASSERT_TRUE(server.Started);
    TTestDatabase db = server.Connection();
    db.ConnectionString += QString::fromLatin1(GetParam());
    TConstantWriter writer(db);
    const TADOBridge &bridge = writer.Bridge;
    const auto write = [&] { return writer.Write(); };
    ASSERT_TRUE(write().isNull());
    ASSERT_TRUE(bridge.Connected);
    events.Take();

    const QString timedOut = QStringLiteral("Die Datenbank hat nicht innerhalb von 2 Sekunden "
                                            "geantwortet. Die Verbindung wurde abgebrochen.");
    {
        TStoppedServer stopped(server);
        ASSERT_TRUE(stopped.Stopped());
        THangBreaker breaker(stopped, std::chrono::seconds(90));
        // The table's write and then the commit of the cycle give up; the commit's error
        // reaches the caller with what the writer was doing.
        EXPECT_EQ(write(), QStringLiteral("Beim Schreiben in die Datenbank ist ein Fehler "
                                          "aufgetreten (Transaktion abschließen). Meldung: ") +
                               timedOut);
        EXPECT_FALSE(bridge.Connected);
        EXPECT_TRUE(write().isNull()); // within the reconnect interval: no attempt
        // an attempt to a server that does not answer ends with the login timeout
        writer.Clock.Jump(bridge.ReconnectInterval);
        EXPECT_TRUE(write().isNull());
        EXPECT_FALSE(bridge.Connected);
        EXPECT_FALSE(breaker.Finish()) << "a call waited until the server was resumed";

        const QStringList messages = events.TakeMessages();
        const QString text = messages.join(u'\n');
        EXPECT_EQ(CountStartingWith(messages, QStringLiteral("Beim Schreiben in die Tabelle \"t\" "
                                                             "ist ein Fehler aufgetreten.  "
                                                             "Meldung: ") +
                                                  timedOut),
                  1)
            << text.toStdString();
        EXPECT_EQ(CountStartingWith(messages, QStringLiteral("Es kann keine Verbindung zur "
                                                             "Datenbank aufgebaut werden. ")),
                  1)
            << text.toStdString();
    }

    writer.Clock.Jump(bridge.ReconnectInterval);
    EXPECT_TRUE(write().isNull());
    EXPECT_TRUE(bridge.Connected);
    // the cycle that timed out was rolled back
    EXPECT_EQ(TSqlSession(db).Rows(QStringLiteral("t")), 2);
}
