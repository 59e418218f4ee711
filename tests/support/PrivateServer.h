// A PostgreSQL server of a test's own, so stopping it disturbs no other test.
#pragma once

#include "platform/system/Clock.h"
#include "support/ScratchDatabase.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

class TPrivateServer
{
public:
    TPrivateServer() : m_Script(QStringLiteral(TIDEWELL_SOURCE_DIR "/scripts/pg-test-server.sh"))
    {
        Started = Run(QStringLiteral("bash"), {m_Script, QStringLiteral("start"), m_Dir.path()});
        if (!Started)
            return;
        if (const auto server =
                ReadPostgresServer(m_Dir.filePath(QStringLiteral("connection.env"))))
            Server = *server;
        QFile path(m_Dir.filePath(QStringLiteral("server.path")));
        if (path.open(QIODevice::ReadOnly))
            m_Data = QString::fromLocal8Bit(path.readAll()).trimmed();
        const QStringList versions = QDir(QStringLiteral("/usr/lib/postgresql"))
                                         .entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        m_Bin =
            QStringLiteral("/usr/lib/postgresql/%1/bin").arg(versions.value(versions.size() - 1));
    }
    ~TPrivateServer()
    {
        if (Started)
            Run(QStringLiteral("bash"), {m_Script, QStringLiteral("stop"), m_Dir.path()});
    }

    TTestDatabase Connection() const
    {
        return {QStringLiteral("PostgreSQL"), Server.ConnectionString(), Server.User,
                Server.Password, true};
    }
    bool Stop()
    {
        return PgCtl({QStringLiteral("-m"), QStringLiteral("fast"), QStringLiteral("stop")});
    }
    bool Start()
    {
        return PgCtl({QStringLiteral("-l"), m_Data + QStringLiteral("/log"), QStringLiteral("-o"),
                      QStringLiteral("-p %1 -k %2 -c listen_addresses=127.0.0.1 -c fsync=off")
                          .arg(Server.Port)
                          .arg(m_Data),
                      QStringLiteral("start")});
    }

    // The postmaster first, then its children (backends, writer, checkpointer, ...).
    std::vector<pid_t> Processes() const
    {
        QFile pidFile(m_Data + QStringLiteral("/data/postmaster.pid"));
        if (!pidFile.open(QIODevice::ReadOnly))
            return {};
        const pid_t postmaster = pid_t(pidFile.readLine().trimmed().toLong());
        std::vector<pid_t> processes{postmaster};
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool isPid = false;
            const pid_t pid = pid_t(entry.toLong(&isPid));
            QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
            if (!isPid || !stat.open(QIODevice::ReadOnly))
                continue;
            // "pid (name) state ppid ...": the name may hold blanks and parentheses.
            const QByteArray text = stat.readAll();
            const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
            if (fields.size() > 1 && fields[1].toLong() == postmaster)
                processes.push_back(pid);
        }
        return processes;
    }

    bool Started = false;
    TPostgresTestServer Server;

private:
    bool PgCtl(QStringList arguments)
    {
        arguments = QStringList{QStringLiteral("-D"), m_Data + QStringLiteral("/data"),
                                QStringLiteral("-w")} +
                    arguments;
        const QString pgCtl = m_Bin + QStringLiteral("/pg_ctl");
        if (geteuid() == 0)
            return Run(QStringLiteral("runuser"),
                       QStringList{QStringLiteral("-u"), QStringLiteral("postgres"),
                                   QStringLiteral("--"), pgCtl} +
                           arguments);
        return Run(pgCtl, arguments);
    }
    // fork and exec, not QProcess: after QProcess has started a child, ThreadSanitizer loses
    // track of the test's own locking and reports races that are none. The child's output goes
    // to the test's.
    static bool Run(const QString &program, const QStringList &arguments)
    {
        std::vector<QByteArray> texts{program.toLocal8Bit()};
        for (const QString &argument : arguments)
            texts.push_back(argument.toLocal8Bit());
        std::vector<char *> argv;
        for (QByteArray &text : texts)
            argv.push_back(text.data());
        argv.push_back(nullptr);
        const pid_t child = ::fork();
        if (child == 0) {
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        int status = 0;
        if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            ADD_FAILURE() << program.toStdString() << " " << arguments.join(u' ').toStdString()
                          << " failed";
            return false;
        }
        return true;
    }

    QString m_Script;
    QTemporaryDir m_Dir;
    QString m_Data;
    QString m_Bin;
};

// Every process of a server stopped with SIGSTOP: its connections stay open, but nothing answers.
// SIGCONT goes out at the latest when the object goes out of scope, whatever happened meanwhile.
class TStoppedServer
{
public:
    explicit TStoppedServer(const TPrivateServer &server) : m_Processes(server.Processes())
    {
        for (const pid_t pid : m_Processes)
            ::kill(pid, SIGSTOP);
    }
    ~TStoppedServer() { Resume(); }
    TStoppedServer(const TStoppedServer &) = delete;
    TStoppedServer &operator=(const TStoppedServer &) = delete;

    // May be called from any thread, and more than once.
    void Resume()
    {
        if (m_Resumed.exchange(true))
            return;
        for (const pid_t pid : m_Processes)
            ::kill(pid, SIGCONT);
    }
    // The postmaster and at least one child (the session's backend).
    bool Stopped() const { return m_Processes.size() > 1 && !m_Resumed; }

private:
    const std::vector<pid_t> m_Processes;
    std::atomic<bool> m_Resumed{false};
};

// Real time that a test can move forward: the driver's timeouts pass for real and the bridge's
// retries count them, while the reconnect interval is jumped over.
class TJumpingClock final : public TClock
{
public:
    std::int64_t TickCount() const override { return SystemClock().TickCount() + m_Jumped; }
    std::int64_t PerformanceCounter() const override
    {
        return SystemClock().PerformanceCounter() +
               m_Jumped * (SystemClock().PerformanceFrequency() / 1000);
    }
    std::int64_t PerformanceFrequency() const override
    {
        return SystemClock().PerformanceFrequency();
    }
    TDateTime LocalNow() const override
    {
        return SystemClock().LocalNow() + double(m_Jumped) / MSecsPerDay;
    }
    void Sleep(std::int64_t ms) override { SystemClock().Sleep(ms); }
    void Jump(std::int64_t ms) { m_Jumped += ms; }

private:
    std::int64_t m_Jumped = 0;
};
