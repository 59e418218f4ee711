/*
 * Tests the connection-string helpers and the database controller. The free functions find,
 * extract and delete key=value parameters in a semicolon-separated string, and each refuses an
 * empty string with one shared message. The prompt goes through a global hook that can be
 * installed. The controller splits user and password off the string it is given, refuses changes
 * or a second Open while connected, and is left closed and reusable after a failed Open.
 */
#include "database/xDBCom.h"

#include "support/ExceptionMessage.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

// The message each helper throws for an empty string, compared with what MessageOf reports for
// each call.
const QString NoConnectionString = QStringLiteral("Es wurde kein ConnectionString angegeben.");

} // namespace

TEST(ConnectionString, ExtractTakesTrimmedValueUpToSemicolon)
{
    // Each case gives a key, a string and the expected value. The value is the text after the
    // key's first '=' up to the next ';' or the end, trimmed of spaces, tabs and CR/LF. A missing
    // key, a bare key without '=' and an empty value all give an empty string.
    const struct
    {
        const char *Key;
        const char *Text;
        const char *Value;
    } cases[] = {
        {"Data Source", "Provider=SQLite;Data Source= plant.db ", "plant.db"},
        {"Data Source", "Provider=SQLite;Data Source=\tplant.db\r\n;X=1", "plant.db"},
        {"User ID", "User ID=max;Password=geheim", "max"},
        {"Password", "User ID=max;Password=geheim", "geheim"},
        {"Password", "User ID=max;Password=", ""},
        {"Password", "User ID=max", ""},
        {"Password", "Password", ""},
        // the first "=" after the key, even a value's own
        {"Extended", "Extended Properties=\"a=b\";", "\"a=b\""},
    };
    // Key and text go into the failure output, so the failing case is named even though every case
    // runs in one test.
    for (const auto &c : cases)
        EXPECT_EQ(ExtractConnectionParameter(QString::fromUtf8(c.Key), QString::fromUtf8(c.Text)),
                  QString::fromUtf8(c.Value))
            << c.Key << " in " << c.Text;
}

TEST(ConnectionString, DeleteRemovesKeyThroughSemicolon)
{
    // Removing a key takes its value and the following ';' with it. A key in the middle leaves its
    // neighbours joined by one ';', and a key at the end leaves the preceding ';' behind. An
    // absent key or one in a different letter case leaves the text as it is.
    const struct
    {
        const char *Key;
        const char *Text;
        const char *Result;
    } cases[] = {
        {"User ID", "Provider=X;User ID=max;Password=p;Data Source=d",
         "Provider=X;Password=p;Data Source=d"},
        {"Password", "Provider=X;Password=p", "Provider=X;"},
        {"Password", "Provider=X", "Provider=X"},
        {"password", "Provider=X;Password=p", "Provider=X;Password=p"}, // case-sensitive
    };
    for (const auto &c : cases) {
        QString text = QString::fromUtf8(c.Text);
        // The helper edits its argument in place, so each case works on a fresh copy.
        DeleteConnectionParameter(QString::fromUtf8(c.Key), text);
        EXPECT_EQ(text, QString::fromUtf8(c.Result)) << c.Key << " in " << c.Text;
    }
    // Lookup matches the key with its letter case, as delete does.
    EXPECT_TRUE(ContainsConnectionParameter(QStringLiteral("User ID"), QStringLiteral("User ID=")));
    EXPECT_FALSE(
        ContainsConnectionParameter(QStringLiteral("user id"), QStringLiteral("User ID=")));
}

TEST(ConnectionString, EmptyStringIsRefusedByEveryFunction)
{
    // Delete takes a non-const reference, so the empty string has to be a named variable captured
    // by reference.
    QString empty;
    EXPECT_EQ(MessageOf([] { ContainsConnectionParameter(QStringLiteral("A"), QString()); }),
              NoConnectionString);
    EXPECT_EQ(MessageOf([] { ExtractConnectionParameter(QStringLiteral("A"), QString()); }),
              NoConnectionString);
    EXPECT_EQ(MessageOf([&] { DeleteConnectionParameter(QStringLiteral("A"), empty); }),
              NoConnectionString);
}

TEST(ConnectionString, PromptUsesInstalledHookAndKeepsInitialOnCancel)
{
    const QString initial = QStringLiteral("Provider=SQLite;Data Source=a.db");
    // With no hook installed, the prompt returns the initial string unchanged.
    SetPromptConnectionStringHook(nullptr);
    EXPECT_EQ(PromptConnectionString(nullptr, initial), initial);

    QString seen;
    // The hook receives the initial string, and whatever it returns becomes the result.
    SetPromptConnectionStringHook([&](QObject *, const QString &start) -> std::optional<QString> {
        seen = start;
        return QStringLiteral("Provider=SQLite;Data Source=b.db");
    });
    EXPECT_EQ(PromptConnectionString(nullptr, initial),
              QStringLiteral("Provider=SQLite;Data Source=b.db"));
    EXPECT_EQ(seen, initial);

    // A hook that returns nullopt counts as a cancel.
    SetPromptConnectionStringHook([](QObject *, const QString &) { return std::nullopt; });
    EXPECT_EQ(PromptConnectionString(nullptr, initial), initial);
    // The hook is global state, so it is removed so that later tests do not see it.
    SetPromptConnectionStringHook(nullptr);
}

TEST(DataBaseController, ConnectionStringGivesUpUserAndPassword)
{
    TDataBaseController controller;
    // User ID and Password leave the stored string and are kept on their own. The rest stays byte
    // for byte, including the padded Data Source, while GetDataSource returns the trimmed value.
    controller.SetConnectionString(
        QStringLiteral("Provider=SQLite;User ID=max;Password=geheim;Data Source= x.db "));
    EXPECT_EQ(controller.ConnectionString(), QStringLiteral("Provider=SQLite;Data Source= x.db "));
    EXPECT_EQ(controller.UserID(), QStringLiteral("max"));
    EXPECT_EQ(controller.Password(), QStringLiteral("geheim"));
    EXPECT_EQ(controller.GetDataSource(), QStringLiteral("x.db"));

    // Nothing but user and password: no error for the empty rest.
    controller.SetConnectionString(QStringLiteral("User ID=a;"));
    // When only the user was given, the stored string becomes empty.
    EXPECT_EQ(controller.ConnectionString(), QString());
    EXPECT_EQ(controller.UserID(), QStringLiteral("a"));
    EXPECT_EQ(controller.GetDataSource(), QString());
}

TEST(DataBaseController, ClosedControllerRefusesTransactionsAndCatalog)
{
    TDataBaseController controller;
    // Both calls need an open connection. Close on a closed controller does nothing.
    const QString notConnected = QStringLiteral("Es besteht keine Verbindung zur Datenbank");
    EXPECT_EQ(MessageOf([&] { controller.BeginTransaction(); }), notConnected);
    EXPECT_EQ(MessageOf([&] { controller.GetCatalog(); }), notConnected);
    EXPECT_NO_THROW(controller.Close());
    EXPECT_FALSE(controller.Connected());
}

TEST(DataBaseController, OpenControllerRefusesChangesAndSecondOpen)
{
    TempSQLiteDatabase database;
    TDataBaseController controller;
    controller.SetConnectionString(database.ConnectionString());
    controller.Open();
    ASSERT_TRUE(controller.Connected());
    ASSERT_NE(controller.Connection(), nullptr);
    EXPECT_EQ(controller.Connection()->State(), adStateOpen);

    // While the controller is open, all three setters throw this message, and a second Open throws
    // its own message.
    const QString locked = QStringLiteral(
        "Die Datenbankverbindung kann nicht geändert werden, solange Sie noch geöffnet ist.");
    EXPECT_EQ(MessageOf([&] { controller.SetConnectionString(QStringLiteral("X=1")); }), locked);
    EXPECT_EQ(MessageOf([&] { controller.SetUserID(QStringLiteral("u")); }), locked);
    EXPECT_EQ(MessageOf([&] { controller.SetPassword(QStringLiteral("p")); }), locked);
    EXPECT_EQ(MessageOf([&] { controller.Open(); }),
              QStringLiteral("Die Verbindung zur Datenbank besteht bereits."));

    // A transaction and the catalog are available only now. After Close, Connection() is null
    // again.
    controller.BeginTransaction()->Commit();
    EXPECT_NE(controller.GetCatalog(), nullptr);
    controller.Close();
    EXPECT_FALSE(controller.Connected());
    EXPECT_EQ(controller.Connection(), nullptr);
}

TEST(DataBaseController, FailedOpenLeavesControllerClosed)
{
    TDataBaseController controller;
    // A provider that cannot be loaded makes Open throw. The controller must stay closed, so the
    // setter, which refuses changes while open, accepts a new string.
    controller.SetConnectionString(QStringLiteral("Provider=NoSuchProvider;Data Source=x"));
    EXPECT_THROW(controller.Open(), Exception);
    EXPECT_FALSE(controller.Connected());
    EXPECT_EQ(controller.Connection(), nullptr);
    // and it can be changed and opened again
    TempSQLiteDatabase database;
    controller.SetConnectionString(database.ConnectionString());
    EXPECT_NO_THROW(controller.Open());
}
