// The current-values tree of the main window with many items: one refresh rebuilds every row's
// texts from the data cache and repaints the view.
#include "app/MainForm.h"

#include "acquisition/xOPCClientBridge.h"
#include "cache/xDataCache.h"
#include "document/IniFile.h"
#include "document/xTDWDocument.h"
#include "eventlog/xEventLog.h"
#include "opcsim/OPCSimulation.h"
#include "platform/ado/Ado.h"
#include "platform/opcda/OpcServerList.h"
#include "runtime/RuntimeControl.h"
#include "settings/ZonedDateTime.h"
#include "support/Sandbox.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <benchmark/benchmark.h>

namespace {

// Every entry gets the same attributes: OPC state, description, unit, and one value table
// "Messwerte" with a status table, a target field wert<i> and that field's DBState, so entries
// differ only in their numbers.
void FillCache(TDataCache &cache, int items)
{
    for (int i = 0; i < items; ++i) {
        // i / 100 puts 100 signals under each prefix: i = 250 gives "Linie2.Signal250".
        TDataCacheItem *item = cache.Add(QStringLiteral("Linie%1.Signal%2").arg(i / 100).arg(i));
        item->WriteAttribute(QStringLiteral("OPCState"), QStringLiteral("OK"));
        item->WriteAttribute(QStringLiteral("Description"), QStringLiteral("Messstelle %1").arg(i));
        item->WriteAttribute(QStringLiteral("ValueUnit"), QStringLiteral("°C"));
        item->WriteAttribute(QStringLiteral("ValueTables"), QStringLiteral("Messwerte"));
        item->WriteAttribute(QStringLiteral("Messwerte.StatusTable"),
                             QStringLiteral("MesswerteStatus"));
        item->WriteAttribute(QStringLiteral("Messwerte.TargetTableFields"),
                             QStringLiteral("wert%1").arg(i));
        // The key joins the table and the field written just above, e.g. "Messwerte.wert7.DBState"
        // for i = 7.
        item->WriteAttribute(QStringLiteral("Messwerte.wert%1.DBState").arg(i),
                             QStringLiteral("OK"));
    }
}

void BM_CurrentValuesRefresh(benchmark::State &state)
{
    const int items = int(state.range(0));
    TDataCache cache;
    FillCache(cache, items);
    TMainForm form(&cache);
    form.resize(1000, 720);
    // Shown and given one pass of the event loop before timing starts, so the pending show and
    // layout events are not charged to the first round.
    form.show();
    QApplication::processEvents();
    double value = 0;
    // Only the refresh and the repaint are timed; writing the new values happens while timing is
    // paused.
    for (auto _ : state) {
        // New values every round, as after a data change.
        state.PauseTiming();
        // One timestamp for all items of a round.
        const TZonedDateTime now = NowWithTimeZone();
        for (int i = 0; i < items; ++i)
            cache.Items(i)->SetValue(TVariant::FromR8(value + i * 0.25), 0xC0, now);
        value += 1;
        state.ResumeTiming();
        form.RefreshCurrentValuesNow();
        // repaint() paints at once instead of scheduling a paint as update() would, so the drawing
        // cost falls inside the timed section.
        form.DataCacheTable()->viewport()->repaint();
    }
    // Checked once after the loop: a tree whose row count differs from the number of cache entries
    // marks the result as an error.
    if (form.CurrentValues().rowCount() != items)
        state.SkipWithError("wrong row count");
    // Reported as items per second: e.g. 20 iterations of 10,000 items count 200,000 items.
    state.SetItemsProcessed(state.iterations() * items);
}
BENCHMARK(BM_CurrentValuesRefresh)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The row texts alone, without the view, when no value changed since the last refresh.
void BM_CurrentValueRowsUnchanged(benchmark::State &state)
{
    TDataCache cache;
    FillCache(cache, int(state.range(0)));
    // rows outlives the loop and goes back into each call, so every call after the first gets the
    // previous call's rows while the cache stays untouched.
    std::vector<TCurrentValueRow> rows;
    for (auto _ : state)
        benchmark::DoNotOptimize(FillCurrentValueRows(cache, rows));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CurrentValueRowsUnchanged)->Arg(10000)->Unit(benchmark::kMillisecond);

// The window while the simulation server delivers changes of 1,000 items every 100 ms and each
// change is written into SQLite: how late a 10 ms timer of the event loop fires is what a person
// feels as the window's responsiveness.
void BM_ResponsivenessUnderDataChanges(benchmark::State &state)
{
    constexpr int Items = 1000;
    QTemporaryDir dir;
    const QString database = dir.filePath(QStringLiteral("werte.sqlite"));
    {
        // Table werte gets one column per item, w1 .. w1000; the block closes its connection
        // before the runtime opens the same file.
        QStringList columns;
        for (int i = 1; i <= Items; ++i)
            columns << QStringLiteral("w%1 DOUBLE PRECISION").arg(i);
        TADOConnection sql;
        sql.CreateMissingFile = true; // the benchmark makes its own database
        sql.Open(QStringLiteral("Provider=SQLite;Data Source=") + database, {}, {});
        TADOCommand create;
        create.SetActiveConnection(&sql);
        create.SetCommandText(QStringLiteral("CREATE TABLE werte (%1)").arg(columns.join(u", ")));
        create.Execute();
    }
    EnsureLocalOpcServerList();
    TSimulationOptions options;
    // Asks for Items sine signals under P, which the document below addresses as P.S1 .. P.S1000;
    // the minimum rate of 100 ms matches the transmitter's UpdateRate.
    options.PlantText =
        QStringLiteral("[P]\nS# sine count=%1 low=0 high=100 period=5\n").arg(Items);
    options.MinUpdateRate = 100;
    auto sim = RegisterSimulationServer(LocalHost(), options);

    // One OPC transmitter maps S<i> to P.S<i>, and one ADO transmitter fills column w<i> of werte
    // from S<i>.
    QString text = QStringLiteral("[RemoteOPCServer]\r\nID=Tidewell.OPCSimulation.1\r\n"
                                  "TransmitterCount=1\r\n[OPCTransmitter1]\r\nUpdateRate=100\r\n");
    for (int i = 1; i <= Items; ++i)
        text += QStringLiteral("S%1=\tP.S%1\r\n").arg(i);
    text += QStringLiteral("[ADOConnection]\r\nConnectionString=Provider=SQLite;Data Source=%1\r\n"
                           "TransmitterCount=1\r\n[ADOTransmitter1 Config]\r\nTable=werte\r\n"
                           "TableType=1\r\n[ADOTransmitter1 Fields]\r\n")
                .arg(database);
    for (int i = 1; i <= Items; ++i)
        text += QStringLiteral("w%1=DATA\tS%1\r\n").arg(i);
    const QString path = dir.filePath(QStringLiteral("werte.tdw"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(EncodeDocumentText(text));
    file.close();

    TDataCache cache;
    auto document = std::make_unique<TTDWDocument>();
    document->LoadFromFile(path, &cache);
    document->OPCBridge()->OPCDAClient().ConnectWaitMs = 0;
    TMainForm form(&cache);
    form.resize(1000, 720);
    form.show();
    // The form's control takes ownership of the document and starts it.
    form.Control().HandleStartDocument(std::move(document));

    double worst = 0, total = 0;
    qint64 ticks = 0;
    // Iterations(1) makes this a single three-second window.
    for (auto _ : state) {
        QElapsedTimer clock;
        QTimer probe;
        probe.setTimerType(Qt::PreciseTimer);
        probe.setInterval(10);
        // clock restarts on every tick, so each lateness is measured from the tick before and
        // delays do not add up: a tick 13.4 ms after the last counts 3.4 ms, one after 9.8 ms
        // counts 0.
        QObject::connect(&probe, &QTimer::timeout, [&] {
            const double late = std::max(0.0, double(clock.nsecsElapsed()) / 1e6 - 10.0);
            worst = std::max(worst, late);
            total += late;
            ++ticks;
            clock.restart();
        });
        QEventLoop loop;
        // Ends exec() after 3000 ms, which at 10 ms allows about 300 ticks.
        QTimer::singleShot(3000, &loop, &QEventLoop::quit);
        clock.start();
        probe.start();
        loop.exec();
    }
    state.counters["worst_latency_ms"] = worst;
    // ticks is zero only if the timer never fired; the mean is then 0 instead of a division by
    // zero.
    state.counters["mean_latency_ms"] = ticks ? total / double(ticks) : 0;
    // The runtime is stopped before the file is opened again for the count.
    form.Control().Shutdown(false);
    TADOConnection sql;
    sql.Open(QStringLiteral("Provider=SQLite;Data Source=") + database, {}, {});
    TADORecordset rows;
    // Counts the rows written during the window; none at all marks the run as an error.
    rows.Open(QStringLiteral("SELECT COUNT(*) FROM werte"), &sql);
    state.counters["rows_written"] = double(rows.Fields(0).ToInt64());
    if (rows.Fields(0).ToInt64() == 0)
        state.SkipWithError("nothing was written");
    sim->Unregister();
}
// Real time, since most of the window is spent waiting in the event loop rather than on the CPU.
BENCHMARK(BM_ResponsivenessUnderDataChanges)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // Without a display the window still runs on the offscreen platform; a platform the caller set
    // is kept.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The window logs and reads settings: keep them away from the user's files.
    QTemporaryDir sandbox;
    RedirectUserFolders(sandbox.path());
    // QApplication takes its own options out of argc and argv first, so benchmark::Initialize and
    // the check below see only the rest.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Any argument that neither Qt nor the benchmark library understood ends the run with exit
    // code 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Released after the last benchmark, while the application object still exists.
    FreeEventLogger();
    return 0;
}
