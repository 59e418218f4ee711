// The write cycle of the database bridge into PostgreSQL (see WriteCycle.h), beside a plain libpq
// program: statements prepared once, binary parameters, the whole transaction sent as one
// pipeline. The bridge runs on whatever Provider=PostgreSQL opens and on the ODBC path.
// The server is the one scripts/pg-test-server.sh starts: TIDEWELL_PG_ENV names the
// connection.env it writes (ctest sets it for the smoke run).
#include "WriteCycle.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <bit>
#include <cstdint>
#include <cstring>
#include <libpq-fe.h>
#include <optional>
#include <stdexcept>
#include <vector>

namespace {

struct TServer
{
    QHash<QString, QString> Settings; // TIDEWELL_PG_HOST=... as the script writes them

    QString Value(const char *key) const
    {
        return Settings.value(QStringLiteral("TIDEWELL_PG_") + QLatin1String(key));
    }
    QString ConnectionString() const
    {
        return QStringLiteral("Provider=PostgreSQL;Data Source=%1:%2;Initial Catalog=%3")
            .arg(Value("HOST"), Value("PORT"), Value("DATABASE"));
    }
};

std::optional<TServer> FixtureServer()
{
    QFile file(qEnvironmentVariable("TIDEWELL_PG_ENV"));
    if (file.fileName().isEmpty() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    TServer server;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (equals > 0 && !line.startsWith('#'))
            server.Settings.insert(QString::fromUtf8(line.left(equals)).trimmed(),
                                   QString::fromUtf8(line.mid(equals + 1)).trimmed());
    }
    return server;
}

// The server, or the benchmark skipped with the reason.
std::optional<TServer> ServerOrSkip(benchmark::State &state)
{
    std::optional<TServer> server = FixtureServer();
    if (!server)
        state.SkipWithError("no PostgreSQL server: start one with 'scripts/pg-test-server.sh "
                            "start DIR' and set TIDEWELL_PG_ENV=DIR/connection.env");
    return server;
}

// Tables of this run, apart from those of other processes using the same server.
QStringList TableNames(int run)
{
    QStringList names;
    for (int t = 0; t < CycleTables; ++t)
        names << QStringLiteral("bench_%1_%2_t%3")
                     .arg(QCoreApplication::applicationPid())
                     .arg(run)
                     .arg(t);
    return names;
}

class TPq
{
public:
    explicit TPq(const TServer &server)
    {
        const QByteArray values[] = {server.Value("HOST").toUtf8(), server.Value("PORT").toUtf8(),
                                     server.Value("DATABASE").toUtf8(),
                                     server.Value("USER").toUtf8(),
                                     server.Value("PASSWORD").toUtf8()};
        const char *keys[] = {"host", "port", "dbname", "user", "password", nullptr};
        const char *texts[] = {values[0].constData(), values[1].constData(), values[2].constData(),
                               values[3].constData(), values[4].constData(), nullptr};
        m_Conn = PQconnectdbParams(keys, texts, 0);
        if (PQstatus(m_Conn) != CONNECTION_OK)
            Fail();
    }
    ~TPq() { PQfinish(m_Conn); }
    TPq(const TPq &) = delete;
    TPq &operator=(const TPq &) = delete;

    PGconn *Conn() const { return m_Conn; }
    [[noreturn]] void Fail() const { throw std::runtime_error(PQerrorMessage(m_Conn)); }
    // Takes a result and fails unless its status is expected.
    void Expect(PGresult *result, ExecStatusType expected) const
    {
        const ExecStatusType status = PQresultStatus(result);
        PQclear(result);
        if (status != expected)
            Fail();
    }
    void Exec(const QString &sql) const
    {
        Expect(PQexec(m_Conn, sql.toUtf8().constData()), PGRES_COMMAND_OK);
    }

private:
    PGconn *m_Conn = nullptr;
};

// Creates the tables of a run and drops them again.
class TScratchTables
{
public:
    TScratchTables(const TPq &pq, const QStringList &names, int columns) : m_Pq(pq), m_Names(names)
    {
        for (const QString &name : names)
            pq.Exec(CreateCycleTable(name, columns));
    }
    ~TScratchTables()
    {
        for (const QString &name : m_Names)
            PQclear(PQexec(m_Pq.Conn(), ("DROP TABLE IF EXISTS " + name).toUtf8().constData()));
    }
    TScratchTables(const TScratchTables &) = delete;
    TScratchTables &operator=(const TScratchTables &) = delete;

private:
    const TPq &m_Pq;
    QStringList m_Names;
};

int g_Run = 0;

void BM_RawLibpqCycle(benchmark::State &state)
{
    const std::optional<TServer> server = ServerOrSkip(state);
    if (!server)
        return;
    SkipOnError(state, [&] {
        const int columns = int(state.range(0));
        const TPq pq(*server);
        const QStringList tables = TableNames(++g_Run);
        const TScratchTables scratch(pq, tables, columns);
        constexpr Oid Float8 = 701;
        const std::vector<Oid> types(std::size_t(columns), Float8);
        std::vector<QByteArray> statements; // named after their tables
        for (int t = 0; t < CycleTables; ++t) {
            statements.push_back(tables[t].toUtf8());
            pq.Expect(
                PQprepare(pq.Conn(), statements.back().constData(),
                          InsertCycleRow(tables[t], columns,
                                         [](int c) { return QStringLiteral("$%1").arg(c + 1); })
                              .toUtf8()
                              .constData(),
                          columns, types.data()),
                PGRES_COMMAND_OK);
        }
        // float8 in binary: the IEEE bits in network byte order.
        std::vector<std::uint64_t> values(static_cast<std::size_t>(columns));
        std::vector<const char *> pointers;
        for (const std::uint64_t &value : values)
            pointers.push_back(reinterpret_cast<const char *>(&value));
        const std::vector<int> lengths(std::size_t(columns), 8);
        const std::vector<int> formats(std::size_t(columns), 1);
        const auto send = [&](const char *sql) {
            if (!PQsendQueryParams(pq.Conn(), sql, 0, nullptr, nullptr, nullptr, nullptr, 0))
                pq.Fail();
        };
        if (!PQenterPipelineMode(pq.Conn()))
            pq.Fail();
        int cycle = 0;
        TimeReferenceCycles(state, "raw_libpq", [&] {
            ++cycle;
            send("BEGIN");
            for (int t = 0; t < CycleTables; ++t) {
                for (int c = 0; c < columns; ++c) {
                    const double value = cycle + c * 0.001;
                    std::uint64_t bits = 0;
                    std::memcpy(&bits, &value, sizeof bits);
                    values[std::size_t(c)] =
                        std::endian::native == std::endian::little ? __builtin_bswap64(bits) : bits;
                }
                if (!PQsendQueryPrepared(pq.Conn(), statements[std::size_t(t)].constData(), columns,
                                         pointers.data(), lengths.data(), formats.data(), 0))
                    pq.Fail();
            }
            send("COMMIT");
            if (!PQpipelineSync(pq.Conn()))
                pq.Fail();
            // BEGIN, the inserts and COMMIT, each a result and a null, then the sync.
            for (int i = 0; i < CycleTables + 2; ++i) {
                pq.Expect(PQgetResult(pq.Conn()), PGRES_COMMAND_OK);
                if (PGresult *extra = PQgetResult(pq.Conn())) {
                    PQclear(extra);
                    pq.Fail();
                }
            }
            pq.Expect(PQgetResult(pq.Conn()), PGRES_PIPELINE_SYNC);
        });
        PQexitPipelineMode(pq.Conn());
    });
}
// Registered first, so that the bridge runs can compare themselves with it.
BENCHMARK(BM_RawLibpqCycle)->Apply(CycleSizes);

// suffix: appended to the connection string, to choose the path.
void BridgeCycle(benchmark::State &state, const QString &suffix)
{
    const std::optional<TServer> server = ServerOrSkip(state);
    if (!server)
        return;
    SkipOnError(state, [&] {
        const int columns = int(state.range(0));
        const TPq pq(*server);
        const QStringList tables = TableNames(++g_Run);
        const TScratchTables scratch(pq, tables, columns);
        TCycleBridge bridge(server->ConnectionString() + suffix, server->Value("USER"),
                            server->Value("PASSWORD"), tables, columns);
        bridge.Run(state, "raw_libpq");
    });
}

void BM_BridgeCycle(benchmark::State &state)
{
    BridgeCycle(state, QString());
}
BENCHMARK(BM_BridgeCycle)->Apply(CycleSizes);

void BM_BridgeCycleOdbc(benchmark::State &state)
{
    BridgeCycle(state, QStringLiteral(";Driver=ODBC"));
}
BENCHMARK(BM_BridgeCycleOdbc)->Apply(CycleSizes);

} // namespace
