/*
 * Test helpers that point environment variables at temporary files or folders and put them back
 * afterwards, read the PostgreSQL fixture's connection file, and create an empty SQLite database
 * file. PostgresTestServer finds the connection file through TIDEWELL_PG_ENV and passes it to
 * ReadPostgresServer. On a missing or incomplete file, both record a gtest failure and return
 * empty instead of skipping. ScopedTempEnvDir and TUserOdbcDataSources save the variable's earlier
 * state when built and restore it when destroyed.
 */
#include "support/TestSupport.h"

#include <QFile>
#include <cstdlib>
#include <gtest/gtest.h>

ScopedTempEnvDir::ScopedTempEnvDir(const char *variable)
    : m_Variable(variable), m_Previous(qgetenv(variable)),
      m_HadPrevious(qEnvironmentVariableIsSet(variable))
{
    // The members are initialised before this body runs, so the earlier value and whether it was
    // set are captured before the variable is overwritten.
    qputenv(variable, m_Dir.path().toLocal8Bit());
}

ScopedTempEnvDir::~ScopedTempEnvDir()
{
    // The flag decides between restoring the saved value and removing the variable.
    if (m_HadPrevious)
        qputenv(m_Variable.constData(), m_Previous);
    else
        qunsetenv(m_Variable.constData());
}

QString TPostgresTestServer::ConnectionString() const
{
    return QStringLiteral("Provider=PostgreSQL;Data Source=%1:%2;Initial Catalog=%3")
        .arg(Host)
        .arg(Port)
        .arg(Database);
}

std::optional<TPostgresTestServer> PostgresTestServer()
{
    const QString path = qEnvironmentVariable("TIDEWELL_PG_ENV");
    if (path.isEmpty()) {
        ADD_FAILURE() << "TIDEWELL_PG_ENV is not set: run the test through ctest, which starts "
                         "the PostgreSQL fixture tw_postgres";
        return std::nullopt;
    }
    return ReadPostgresServer(path);
}

std::optional<TPostgresTestServer> ReadPostgresServer(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        ADD_FAILURE() << "cannot read the PostgreSQL connection file " << path.toStdString();
        return std::nullopt;
    }
    TPostgresTestServer server;
    while (!file.atEnd()) {
        // Whole lines are trimmed, but the key is not, so "TIDEWELL_PG_PORT = 5432" does not match
        // any key and is ignored. A key that repeats takes its last value.
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (line.startsWith(QLatin1Char('#')) || equals < 0)
            continue;
        const QString key = line.left(equals);
        const QString value = line.mid(equals + 1);
        if (key == QLatin1String("TIDEWELL_PG_HOST"))
            server.Host = value;
        else if (key == QLatin1String("TIDEWELL_PG_PORT"))
            server.Port = value.toInt();
        else if (key == QLatin1String("TIDEWELL_PG_USER"))
            server.User = value;
        else if (key == QLatin1String("TIDEWELL_PG_PASSWORD"))
            server.Password = value;
        else if (key == QLatin1String("TIDEWELL_PG_DATABASE"))
            server.Database = value;
    }
    // Password is not checked, so an empty password is accepted.
    if (server.Host.isEmpty() || server.Port == 0 || server.User.isEmpty() ||
        server.Database.isEmpty()) {
        ADD_FAILURE() << "incomplete PostgreSQL connection file " << path.toStdString();
        return std::nullopt;
    }
    return server;
}

TempSQLiteDatabase::TempSQLiteDatabase()
{
    // An empty file is an empty SQLite database.
    QFile(Path()).open(QIODevice::WriteOnly);
}

QString TempSQLiteDatabase::ConnectionString() const
{
    return QStringLiteral("Provider=SQLite;Data Source=%1").arg(Path());
}

TUserOdbcDataSources::TUserOdbcDataSources(const QByteArray &iniText)
    : m_Previous(qgetenv("ODBCINI"))
{
    const QString path = m_Dir.filePath(QStringLiteral("odbc.ini"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(iniText);
    file.close();
    qputenv("ODBCINI", path.toLocal8Bit());
}

TUserOdbcDataSources::~TUserOdbcDataSources()
{
    // A null saved value is taken to mean ODBCINI was unset.
    if (m_Previous.isNull())
        qunsetenv("ODBCINI");
    else
        qputenv("ODBCINI", m_Previous);
}
