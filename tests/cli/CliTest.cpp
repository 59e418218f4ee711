// tidewell-cli as a person runs it: a separate process, its exit codes, its output and SIGTERM.
#include "support/ScratchDatabase.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>

namespace {

// Paths come from the build as macros.
const QString Cli = QStringLiteral(TIDEWELL_CLI_PATH);
const QString Examples = QStringLiteral(TIDEWELL_SOURCE_DIR "/examples");

class CliTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each test works on its own copy of the document in a temporary directory that is also
        // the working directory, so the relative names in arguments and in the document resolve
        // there.
        ASSERT_TRUE(QFile::copy(Examples + "/demo.tdw", Dir.filePath("demo.tdw")));
        Process.setWorkingDirectory(Dir.path());
        // The runs keep their settings to themselves, away from the user's.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TIDEWELL_REGISTRY_DIR", Dir.filePath("registry"));
        Process.setProcessEnvironment(environment);
    }

    // Each call drains what was read so far, so call it once per run.
    QString Out() { return QString::fromUtf8(Process.readAllStandardOutput()); }
    QString Err() { return QString::fromUtf8(Process.readAllStandardError()); }

    // The stored logging level's line of the settings file.
    QString StoredLoggingLevel()
    {
        QFile file(Dir.filePath("registry/HKEY_LOCAL_MACHINE.registry"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        // The whole matched line, or empty when the file or the key is missing.
        const QRegularExpressionMatch match =
            QRegularExpression("\"LoggingLevel\"=[^\n]*").match(QString::fromUtf8(file.readAll()));
        return match.captured();
    }

    // Runs to the end; the exit code.
    int Run(const QStringList &arguments)
    {
        Process.start(Cli, arguments);
        // A timeout counts as a failure, but the exit code is still returned.
        EXPECT_TRUE(Process.waitForFinished(60000));
        return Process.exitCode();
    }

    // The demo database, made from the example schema.
    void CreateDemoDatabase()
    {
        QFile schema(Examples + "/demo-schema.sql");
        ASSERT_TRUE(schema.open(QIODevice::ReadOnly));
        // The same file that the document's connection string names, demo.sqlite in the working
        // directory.
        Sql.Open(SQLiteDatabaseAt(Dir.filePath("demo.sqlite")));
        Sql.ExecuteScript(QString::fromUtf8(schema.readAll()));
    }

    qint64 Scalar(const QString &sql) { return Sql.Query(sql).ToInt64(); }

    QTemporaryDir Dir;
    QProcess Process;
    TSqlSession Sql;
};

} // namespace

TEST_F(CliTest, CheckReportsWhatTheDocumentConfigures)
{
    CreateDemoDatabase();
    EXPECT_EQ(Run({"check", "demo.tdw"}), 0);
    const QString out = Out();
    EXPECT_FALSE(out.contains("Fehlt")) << out.toStdString();
    EXPECT_TRUE(out.contains("OPC-Server: Tidewell.OPCSimulation.1")) << out.toStdString();
    EXPECT_TRUE(out.contains("Gruppe CallbackGroup1: 5 Items, 1000 ms")) << out.toStdString();
    EXPECT_TRUE(out.contains("Tabelle Messwerte (Insert), 7 Spalten, Statustabelle "
                             "MesswerteStatus, 3 Qualitätsregeln"))
        << out.toStdString();
}

TEST_F(CliTest, CheckShowsTheConnectionStringWithoutItsPasswords)
{
    QFile file(Dir.filePath("demo.tdw"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray text = file.readAll();
    file.close();
    // The connection line as the example document has it; the test stops here if it ever changes.
    const QByteArray line = "ConnectionString=Provider=SQLite;Data Source=demo.sqlite";
    ASSERT_TRUE(text.contains(line));
    // Two password forms: a short lower-case key, and a braced value that contains ';'.
    text.replace(line, line + ";pwd=Geheim1;PASSWORD={Geheim;2}");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    file.close();

    EXPECT_EQ(Run({"check", "demo.tdw", "--offline"}), 0);
    const QString out = QString::fromUtf8(Process.readAllStandardOutput());
    const QString err = QString::fromUtf8(Process.readAllStandardError());
    // Both are masked as ***, the braced value as a whole.
    EXPECT_TRUE(out.contains("Datenbank: Provider=SQLite;Data Source=demo.sqlite;pwd=***;"
                             "PASSWORD=***"))
        << out.toStdString();
    EXPECT_FALSE((out + err).contains("Geheim")) << (out + err).toStdString();
}

TEST_F(CliTest, ExitCodesTellUsageAndLoadErrorsApart)
{
    // Exit code 2 means the document could not be loaded, 1 a wrong command line.
    EXPECT_EQ(Run({"check", "fehlt.tdw"}), 2);
    EXPECT_TRUE(
        QString::fromUtf8(Process.readAllStandardError())
            .contains("Fehler beim Laden des Dokuments \"fehlt.tdw\": Datei nicht gefunden."));
    EXPECT_EQ(Run({"run", "fehlt.tdw", "--duration", "1"}), 2);
    EXPECT_EQ(Run({}), 1);
    EXPECT_EQ(Run({"run", "demo.tdw", "--duration", "lang"}), 1);
    EXPECT_EQ(Run({"lauf", "demo.tdw"}), 1);
}

TEST_F(CliTest, RunWritesChangingRowsAndStopsInOrderOnSigterm)
{
    CreateDemoDatabase();
    // The long duration means only SIGTERM ends the run in time.
    Process.start(Cli, {"run", "demo.tdw", "--duration", "120"});
    ASSERT_TRUE(Process.waitForStarted());
    QDeadlineTimer deadline(60000);
    // Polls until three different temperatures are stored, giving up after 60 s.
    while (Scalar("SELECT COUNT(DISTINCT Temperatur) FROM Messwerte") < 3 && !deadline.hasExpired())
        QThread::msleep(200);
    ::kill(pid_t(Process.processId()), SIGTERM);
    ASSERT_TRUE(Process.waitForFinished(30000));
    EXPECT_EQ(Process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(Process.exitCode(), 0);

    EXPECT_GE(Scalar("SELECT COUNT(DISTINCT Temperatur) FROM Messwerte"), 3);
    // Every row in Messwerte has its row in MesswerteStatus.
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM MesswerteStatus"),
              Scalar("SELECT COUNT(*) FROM Messwerte"));
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM Aktuell WHERE Stand IS NOT NULL"), 1);
    const QString err = QString::fromUtf8(Process.readAllStandardError());
    EXPECT_TRUE(err.contains("Tidewell gestartet")) << err.toStdString();
    EXPECT_TRUE(err.contains("Tidewell Ereignisprotokollierung beendet")) << err.toStdString();
    EXPECT_FALSE(err.contains("Fehler")) << err.toStdString();
}

TEST_F(CliTest, CheckReportsTablesAndColumnsTheDatabaseLacks)
{
    CreateDemoDatabase();
    Sql.Execute("DROP TABLE Aktuell");
    Sql.Execute("ALTER TABLE Messwerte DROP COLUMN Druck");
    Sql.Execute("ALTER TABLE MesswerteStatus DROP COLUMN Vibration");

    // Exit code 4 when the database lacks configured tables or columns.
    EXPECT_EQ(Run({"check", "demo.tdw"}), 4);
    const QString out = Out();
    for (const char *line :
         {"Fehlt in der Datenbank: Tabelle Aktuell\n",
          "Fehlt in der Datenbank: Spalte Druck in Tabelle Messwerte\n",
          "Fehlt in der Datenbank: Spalte Vibration in Tabelle MesswerteStatus\n"})
        EXPECT_TRUE(out.contains(line)) << line << "\n" << out.toStdString();
    // Exactly the three missing parts, nothing more.
    EXPECT_EQ(out.count("Fehlt"), 3) << out.toStdString();

    // Offline the document alone is described.
    EXPECT_EQ(Run({"check", "demo.tdw", "--offline"}), 0);
    EXPECT_FALSE(Out().contains("Fehlt"));
}

TEST_F(CliTest, HelpAndVersionAnswerOnStandardOutput)
{
    // Help works globally and after a command; it goes to standard output with exit code 0 and
    // nothing on standard error.
    for (const QStringList &arguments :
         {QStringList{"--help"}, {"-h"}, {"run", "demo.tdw", "--help"}, {"check", "-h"}}) {
        EXPECT_EQ(Run(arguments), 0) << arguments.join(' ').toStdString();
        EXPECT_TRUE(Out().startsWith("Aufruf: tidewell-cli run DOKUMENT"));
        EXPECT_TRUE(Err().isEmpty());
    }
    EXPECT_EQ(Run({"--version"}), 0);
    EXPECT_TRUE(QRegularExpression("^tidewell-cli \\d+\\.\\d+").match(Out()).hasMatch());
}

TEST_F(CliTest, AWrongCommandLineSaysWhatIsWrongBeforeTheUsage)
{
    struct Case
    {
        QStringList Arguments;
        const char *Message;
    };
    const Case cases[] = {
        {{"run", "demo.tdw", "--duration", "abc"}, "\"abc\" für --duration"},
        {{"run", "demo.tdw", "--duration", "-1"}, "\"-1\" für --duration"},
        {{"run", "demo.tdw", "--duration", "3e9"}, "\"3e9\" für --duration"},
        {{"run", "demo.tdw", "--level", "9"},
         "\"9\" für --level: erlaubt sind die ganzen Zahlen 1 bis 5"},
        {{"run", "demo.tdw", "--level", "zwei"}, "\"zwei\" für --level"},
        {{"run", "demo.tdw", "--level"}, "Der Option --level fehlt ihr Wert"},
        {{"run", "demo.tdw", "--schnell", "1"}, "Unbekannte Option \"--schnell\""},
        {{"check", "demo.tdw", "--duration", "1"}, "Unbekannte Option \"--duration\" für check"},
        {{"lauf", "demo.tdw"}, "Unbekannter Befehl \"lauf\""},
        {{"run"}, "Es fehlt das Dokument"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Run(c.Arguments), 1) << c.Message;
        const QString err = Err();
        const qsizetype message = err.indexOf(c.Message);
        EXPECT_GE(message, 0) << err.toStdString();
        // The specific message must come before the usage text.
        EXPECT_LT(message, err.indexOf("Aufruf:")) << err.toStdString();
    }
}

TEST_F(CliTest, LevelHoldsForTheRunOnlyAndLinesEndCleanly)
{
    CreateDemoDatabase();
    // A check run first, so the settings file holds a stored level to compare against; it must not
    // already be 5, or the comparison proves nothing.
    ASSERT_EQ(Run({"check", "demo.tdw"}), 0);
    const QString stored = StoredLoggingLevel();
    ASSERT_FALSE(stored.isEmpty());
    ASSERT_FALSE(stored.endsWith('5'));

    EXPECT_EQ(Run({"run", "demo.tdw", "--duration", "1", "--level", "5"}), 0);
    const QString err = Err();
    // Level 5 was in effect: the outgoing OPC calls are logged.
    EXPECT_TRUE(err.contains("Ausgehender OPC-Aufruf")) << err.toStdString();
    // The --level option changed nothing in the stored settings.
    EXPECT_EQ(StoredLoggingLevel(), stored);

    const QStringList lines = err.split('\n', Qt::SkipEmptyParts);
    for (const QString &line : lines)
        EXPECT_FALSE(line.endsWith('\t') || line.endsWith(' ')) << line.toStdString();
    // Closed once, at the end: the empty documents before the load were never open.
    EXPECT_EQ(err.count("Das Dokument wurde geschlossen"), 1) << err.toStdString();
}

TEST_F(CliTest, RunEndingWithABridgeInErrorHasItsOwnExitCode)
{
    // The database lacks the document's tables.
    Sql.Open(SQLiteDatabaseAt(Dir.filePath("demo.sqlite")));
    Sql.Execute("CREATE TABLE Andere (Zeit TEXT)");
    // A run that ends with a bridge in error exits with 4, the same code check gives for missing
    // parts.
    EXPECT_EQ(Run({"run", "demo.tdw", "--duration", "1"}), 4);
    EXPECT_TRUE(
        Err().contains("Die Tabelle \"Messwerte\" konnte nicht in der Datenbank gefunden werden."));
}

// install-deps.sh against stand-ins for apt-get, dpkg-query, sudo and sleep.
class InstallDepsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Every package looks missing, so the script always reaches the install.
        Fake("dpkg-query", "exit 1"); // nothing is installed
        Fake("sudo", "exec \"$@\"");
        // Retries cost no waiting time.
        Fake("sleep", "exit 0");
        // Fails with the lock message as often as FAIL_ON_LOCK says, then as APT_RESULT says.
        Fake("apt-get", "echo \"$*\" >> \"$CALLS\"\n"
                        "n=$(wc -l < \"$CALLS\")\n"
                        "if [ \"$n\" -le \"$FAIL_ON_LOCK\" ]; then\n"
                        "  echo 'E: Could not get lock /var/lib/apt/lists/lock. It is held by "
                        "process 42 (apt-get)' >&2; exit 100\n"
                        "fi\n"
                        "[ \"$APT_RESULT\" = ok ] || { echo 'E: Paket kaputt' >&2; exit 100; }\n");
    }

    void Fake(const QString &name, const QByteArray &body)
    {
        QFile file(Dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n" + body + "\n");
        file.close();
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
    }

    int Run(int failOnLock, const QString &result, const QString &timeout)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The temporary directory comes first in PATH, so the fakes shadow the real tools.
        environment.insert("PATH", Dir.path() + ":" + environment.value("PATH"));
        environment.insert("CALLS", Dir.filePath("calls"));
        environment.insert("FAIL_ON_LOCK", QString::number(failOnLock));
        environment.insert("APT_RESULT", result);
        environment.insert("TIDEWELL_APT_LOCK_TIMEOUT", timeout);
        Process.setProcessEnvironment(environment);
        Process.start("bash", {QStringLiteral(TIDEWELL_SOURCE_DIR "/scripts/install-deps.sh")});
        EXPECT_TRUE(Process.waitForFinished(60000));
        Err = QString::fromUtf8(Process.readAllStandardError());
        QFile calls(Dir.filePath("calls"));
        EXPECT_TRUE(calls.open(QIODevice::ReadOnly));
        Calls = QString::fromUtf8(calls.readAll()).split('\n', Qt::SkipEmptyParts);
        return Process.exitCode();
    }

    QTemporaryDir Dir;
    QProcess Process;
    QString Err;
    QStringList Calls;
};

TEST_F(InstallDepsTest, WaitsForALockHeldByAnotherPackageManager)
{
    // FAIL_ON_LOCK 2: the first two updates hit the lock, the third succeeds, then the install
    // runs, making four calls.
    EXPECT_EQ(Run(2, "ok", "600"), 0) << Err.toStdString();
    ASSERT_EQ(Calls.size(), 4); // update three times, then install
    EXPECT_TRUE(Calls[2].contains(" update")) << Calls[2].toStdString();
    EXPECT_TRUE(Calls[3].contains(" install ")) << Calls[3].toStdString();
    for (const QString &call : Calls)
        EXPECT_TRUE(call.contains("DPkg::Lock::Timeout=600")) << call.toStdString();
    // The waiting message appears only once despite two lock failures.
    EXPECT_EQ(Err.count("waiting up to 600 s"), 1) << Err.toStdString();
}

TEST_F(InstallDepsTest, GivesUpWithAMessageAtTheTimeLimitAndOnOtherErrorsAtOnce)
{
    // Timeout 0: it gives up after the first locked call.
    EXPECT_NE(Run(1000, "ok", "0"), 0);
    EXPECT_EQ(Calls.size(), 1);
    EXPECT_TRUE(Err.contains("another package manager still holds the lock")) << Err.toStdString();

    // The fake appends to the call log, so it is removed before the second run to start the count
    // fresh.
    QFile::remove(Dir.filePath("calls"));
    // Another error stops the script after one call, without any talk of the lock.
    EXPECT_NE(Run(0, "kaputt", "600"), 0);
    EXPECT_EQ(Calls.size(), 1);
    EXPECT_TRUE(Err.contains("E: Paket kaputt")) << Err.toStdString();
    EXPECT_FALSE(Err.contains("lock")) << Err.toStdString();
}
