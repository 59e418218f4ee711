// The plant behind the simulation: its configuration format, the built-in demo plant, and
// signal values as functions of plant time, read through a group as a client does.
#include "SimTestSupport.h"

#include "opcsim/SimPlant.h"

#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <numbers>
#include <set>

namespace {

class SimPlantTest : public SimFixture
{
protected:
    // Device reads of the items at the current plant time.
    std::vector<TVariant> ReadAll(const TTestGroup &group, const std::vector<OPCHANDLE> &handles)
    {
        std::vector<OPCITEMSTATE> states;
        std::vector<HRESULT> errors;
        // OPC_DS_DEVICE makes each read compute the value at the current plant time instead of
        // using a cache.
        EXPECT_EQ(group.As<IOPCSyncIO>()->Read(OPC_DS_DEVICE, handles, states, errors), S_OK);
        std::vector<TVariant> values;
        for (const OPCITEMSTATE &state : states)
            values.push_back(state.vDataValue);
        return values;
    }
};

TEST_F(SimPlantTest, SignalsAreFunctionsOfPlantTime)
{
    const TTestGroup group = AddGroup(m_Server, false);
    const auto handles =
        group.AddItems({"Area1.Line1.Temp", "Area1.Line1.Level", "Area1.Line1.Count",
                        "Area1.Line1.Running", "Area1.Line1.State"});
    struct Case
    {
        qint64 at;
        double temp, level;
        int count;
        bool running;
        const char *state;
    };
    // Expected values: the temperature is a 10 s sine around 50 with amplitude 50 (1.5 s is 0.15
    // of a cycle, 2.5 s its peak). The level adds 1 per second and wraps at 10 (103.5 s gives
    // 3.5), and the count is whole seconds.
    const Case cases[] = {
        {0, 50.0, 0.0, 0, true, "Stop"},
        {1500, 50.0 + 50.0 * std::sin(0.15 * 2 * std::numbers::pi), 1.5, 1, false, "Run"},
        {2500, 100.0, 2.5, 2, true, "Fault"},
        {7500, 0.0, 7.5, 7, false, "Run"},
        {103500, 50.0 + 50.0 * std::sin(0.35 * 2 * std::numbers::pi), 3.5, 103, false, "Run"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.at);
        // AdvanceTime takes a step, so the difference from Now reaches the case's absolute time.
        m_Control->AdvanceTime(c.at - m_Control->Now());
        const auto values = ReadAll(group, handles);
        EXPECT_NEAR(values[0].AsDouble(), c.temp, 1e-9);
        EXPECT_NEAR(values[1].AsDouble(), c.level, 1e-9);
        EXPECT_EQ(values[2], TVariant::FromI4(c.count));
        EXPECT_EQ(values[3], TVariant::FromBool(c.running));
        EXPECT_EQ(values[4], TVariant::FromString(QString::fromUtf8(c.state)));
    }
}

TEST_F(SimPlantTest, RandomWalkDependsOnSeedAndTimeOnly)
{
    // The same walk sampled at every step and only at the end ends in the same place.
    const TTestGroup group = AddGroup(m_Server, false);
    const auto walk = group.AddItems({"Area2.Walk"});
    std::vector<double> path;
    for (int i = 0; i < 50; ++i) {
        // Fifty samples 100 ms apart cover 5000 ms of plant time.
        m_Control->AdvanceTime(100);
        path.push_back(group.ReadOne(walk[0], OPC_DS_DEVICE).vDataValue.AsDouble());
    }
    for (std::size_t i = 1; i < path.size(); ++i) {
        // Each step moves at most 0.5 (with a 1e-6 tolerance) and stays within 0 to 10.
        EXPECT_LE(std::abs(path[i] - path[i - 1]), 0.5 + 1e-6);
        EXPECT_GE(path[i], 0.0);
        EXPECT_LE(path[i], 10.0);
    }
    EXPECT_GT(std::set<double>(path.begin(), path.end()).size(), 40u) << "it moves";

    // A second server is registered from TestPlant with a manual clock under its own CLSID and
    // ProgID.
    TSimulationOptions options;
    options.Clsid = CreateGUID();
    options.ProgID = QStringLiteral("Tidewell.OPCSimulationWalk.1");
    options.ManualClock = true;
    options.PlantText = QString::fromUtf8(TestPlant);
    const auto twin = RegisterSimulationServer(LocalHost(), options);
    ComPtr<IUnknown> object;
    ASSERT_EQ(CoCreateInstance(options.Clsid, CLSCTX_SERVER, IOPCServer::Iid, object), S_OK);
    const TTestGroup twinGroup = AddGroup(object.As<IOPCServer>(), false);
    const auto twinWalk = twinGroup.AddItems({"Area2.Walk"});
    // One jump of 5000 ms must land exactly where fifty 100 ms steps did, so the walk depends on
    // plant time rather than on how often it is sampled.
    twin->AdvanceTime(5000);
    EXPECT_EQ(twinGroup.ReadOne(twinWalk[0], OPC_DS_DEVICE).vDataValue.AsDouble(), path.back());
    // The COM object is released before its server is unregistered.
    object.Reset();
    twin->Unregister();
}

TEST_F(SimPlantTest, EveryRandomWalkKeepsItsOwnPlace)
{
    // Three walks sampled side by side end where each ends when it is sampled alone.
    const QString plant = QStringLiteral("[W]\nC const\nR# randomwalk count=3 low=0 high=10 "
                                         "step=0.5 period=0.1\n");
    // Registers and connects a fresh server with the same plant on each call. It reads the given
    // items every 100 ms for 3 s and returns the last one's value.
    const auto endOfWalk = [&](std::initializer_list<const char *> ids) {
        TSimulationOptions options;
        options.PlantText = plant;
        Register(options);
        const auto server = Connect();
        const TTestGroup group = AddGroup(server, false);
        const auto handles = group.AddItems(ids);
        for (int i = 0; i < 30; ++i) {
            m_Control->AdvanceTime(100);
            for (const OPCHANDLE handle : handles)
                group.ReadOne(handle, OPC_DS_DEVICE);
        }
        return group.ReadOne(handles.back(), OPC_DS_DEVICE).vDataValue.AsDouble();
    };
    const double together = endOfWalk({"W.R1", "W.R2", "W.R3"});
    // Reading R1 and R2 alongside does not change where R3 ends.
    EXPECT_EQ(together, endOfWalk({"W.R3"}));
    // R1 ends elsewhere than R3, so each expanded walk has its own seed.
    EXPECT_NE(together, endOfWalk({"W.R1"})) << "walks of their own seeds";
}

TEST_F(SimPlantTest, CodeSleepingOnTheManualClockMovesEveryPlantOnIt)
{
    TClock &clock = m_Control->Clock();
    // The group is active with a 500 ms update rate and reports its changes to the sink.
    const TTestGroup group = AddGroup(m_Server, true, 500);
    auto sink = MakeCom<TTestDataSink>();
    group.Advise(sink);
    const auto handles = group.AddItems({"Area1.Line1.Level"}); // rises 1 per second
    // Sleeping on the manual clock advances the plant time and runs whatever falls due during the
    // sleep.
    clock.Sleep(300);

    TSimulationOptions options;
    options.Clsid = CreateGUID();
    options.ProgID = QStringLiteral("Tidewell.OPCSimulationShared.1");
    // The second server shares the first server's clock.
    options.Clock = m_Control->Options().Clock;
    options.PlantText = QString::fromUtf8(TestPlant);
    const auto other = RegisterSimulationServer(LocalHost(), options);
    const std::int64_t start = clock.TickCount();
    clock.Sleep(900);
    EXPECT_EQ(clock.TickCount() - start, 900);
    // 300 ms slept before plus 900 during gives 1200 for the first plant.
    EXPECT_EQ(m_Control->Now(), 1200);
    EXPECT_EQ(other->Now(), 900) << "plant time counts from registration";

    // Every cycle ran at its own moment, not at the end of the sleep.
    OPCSERVERSTATUS status;
    ASSERT_EQ(m_Server->GetStatus(status), S_OK);
    // Three updates, at 0, 500 and 1000 ms after server start, with the level at 0, 0.5 and 1.0.
    ASSERT_EQ(sink->DataChanges.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const TDataChange &change = sink->DataChanges[i];
        EXPECT_EQ(MsBetween(status.ftStartTime, change.Stamps[0]), qint64(500 * i));
        EXPECT_DOUBLE_EQ(change.Values[0].AsDouble(), 0.5 * double(i));
    }
    other->Unregister();
}

TEST_F(SimPlantTest, ConfigurationErrorsNameTheLine)
{
    struct Case
    {
        const char *text;
        int line;
    };
    // Each text must be rejected with the line of its error. The cases include an unknown kind or
    // key, a bad or zero period, low above high, an unsupported type, an unclosed quote and
    // duplicate IDs. The last case shows that blank and comment lines still count.
    const Case cases[] = {
        {"A sine\nB wave\n", 2},
        {"A sine colour=red\n", 1},
        {"A sine period=fast\n", 1},
        {"A sine period=0\n", 1},
        {"A sine low=5 high=1\n", 1},
        {"A const type=CY\n", 1},
        {"A const description=\"open\n", 1},
        {"A sine\nA ramp\n", 2},
        {"[A]\nB sine\n[]\nA.B ramp\n", 4},
        {"A sine\n[A]\n", 2},
        {"S string\n", 1},
        {"S sine type=BSTR\n", 1},
        {"X# sine\nY sine count=3\n", 2},
        {"[A..B]\n", 1},
        {"\n\n# fine\nA\n", 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        TSimulationOptions options;
        options.Clsid = CreateGUID();
        options.PlantText = QString::fromUtf8(c.text);
        try {
            RegisterSimulationServer(LocalHost(), options);
            ADD_FAILURE() << "accepted";
        } catch (const ESimulationConfigError &error) {
            // The message must contain "Zeile N:" for the offending line N.
            EXPECT_TRUE(error.Message().contains(QStringLiteral("Zeile %1:").arg(c.line)))
                << error.Message().toStdString();
        }
        // A rejected plant leaves no class registered under its CLSID.
        EXPECT_FALSE(LocalHost().Classes().Find(options.Clsid)) << "nothing registered";
    }
}

TEST_F(SimPlantTest, CountExpandsNamesAndPlantFilesLoad)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("plant.txt"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file has a ';' comment, a branch name with a space, twelve counted sines with a quoted
    // unit, and one writable constant.
    file.write("; Anlage\n[Halle 1]\nSensor# sine count=12 unit=\"m³/h\"\nSoll const value=3 "
               "writable\n");
    file.close();
    TSimulationOptions options;
    options.PlantFile = path;
    Register(options);
    // 12 expanded sensors plus the constant give 13.
    EXPECT_EQ(m_Control->SignalCount(), 13);
    const auto server = Connect();
    const TTestGroup group = AddGroup(server, false);
    std::vector<OPCITEMDEF> defs(3);
    defs[0].szItemID = QStringLiteral("Halle 1.Sensor01");
    defs[1].szItemID = QStringLiteral("Halle 1.Sensor12");
    defs[2].szItemID = QStringLiteral("Halle 1.Sensor1");
    std::vector<OPCITEMRESULT> results;
    std::vector<HRESULT> errors;
    group.As<IOPCItemMgt>()->AddItems(defs, results, errors);
    // Counted names are padded to the width of the count, so Sensor01 and Sensor12 exist but
    // Sensor1 does not.
    EXPECT_EQ(errors, (std::vector<HRESULT>{S_OK, S_OK, OPC_E_UNKNOWNITEMID}));
    QString file2;
    // The server reports the plant file it loaded as its current file.
    ASSERT_EQ(server.As<IPersistFile>()->GetCurFile(file2), S_OK);
    EXPECT_EQ(file2, path);

    options.PlantFile = dir.filePath(QStringLiteral("missing.txt"));
    // A missing plant file is a configuration error.
    EXPECT_THROW(Register(options), ESimulationConfigError);
}

TEST_F(SimPlantTest, EveryItemIDOfALargePlantIsFoundAndNoOther)
{
    TSimulationOptions options;
    options.PlantText = QStringLiteral("Top const\n[P]\nS# sine count=1000\nT const\n");
    Register(options);
    const auto server = Connect();
    const TTestGroup group = AddGroup(server, false);
    std::vector<OPCITEMDEF> defs;
    for (int i = 1; i <= 1000; ++i)
        defs.push_back(OPCITEMDEF{});
    for (int i = 0; i < 1000; ++i)
        defs[std::size_t(i)].szItemID = QStringLiteral("P.S%1").arg(i + 1, 4, 10, QLatin1Char('0'));
    // Near misses: out of range, wrong case, a missing branch or name, a prefix with extra text,
    // or the wrong separator.
    const char *unknown[] = {"P.S1001", "P.S0000", "P.s0001", "S0001", "P",
                             "P.S",     "P.T.x",   "PxS0001", "Topx",  "P.Top"};
    for (const char *id : unknown) {
        defs.push_back(OPCITEMDEF{});
        defs.back().szItemID = QString::fromLatin1(id);
    }
    for (const char *id : {"P.T", "Top"}) {
        defs.push_back(OPCITEMDEF{});
        defs.back().szItemID = QString::fromLatin1(id);
    }
    std::vector<OPCITEMRESULT> results;
    std::vector<HRESULT> errors;
    group.As<IOPCItemMgt>()->ValidateItems(defs, false, results, errors);
    ASSERT_EQ(errors.size(), defs.size());
    for (std::size_t i = 0; i < defs.size(); ++i) {
        // Known are the 1000 sines and the last two definitions, P.T and Top.
        const bool known = i < 1000 || i + 2 >= defs.size();
        EXPECT_EQ(errors[i], known ? S_OK : OPC_E_UNKNOWNITEMID) << defs[i].szItemID.toStdString();
    }
}

TEST_F(SimPlantTest, ItemIDsAreComposedFromBranchPathAndName)
{
    TSimulationOptions options;
    options.ManualClock = true;
    const TSimPlant plant(options, ParsePlant(QStringLiteral("Top const\n[P.Q]\nS const\n"),
                                              QStringLiteral("(Test)")));
    // The ID is the branch path and the signal name joined by '.', or just the name at the top
    // level.
    EXPECT_EQ(plant.ItemIDOf(0), QStringLiteral("Top"));
    EXPECT_EQ(plant.ItemIDOf(1), QStringLiteral("P.Q.S"));
    EXPECT_TRUE(plant.HasItemID(0, u"Top"));
    EXPECT_TRUE(plant.HasItemID(1, u"P.Q.S"));
    // HasItemID matches the whole ID exactly, rejecting prefixes, longer names, other separators
    // and IDs of other signals.
    for (const char16_t *other : {u"P.QxS", u"P.Q.T", u"P.Q.SS", u"Q.S", u"S", u"P.Q.", u"Topx"})
        EXPECT_FALSE(plant.HasItemID(1, other) || plant.HasItemID(0, other))
            << QString::fromUtf16(other).toStdString();
}

TEST_F(SimPlantTest, ParsedSignalsKeepNoGrowthReserve)
{
    // The definitions live as long as the plant: a reserve from doubling would be a third more.
    for (const char *text :
         {"[P]\nS# sine count=1000\n", "[P]\nA const\nS# sine count=1000\nB const\n"}) {
        const TSimPlantDefinition plant =
            ParsePlant(QString::fromUtf8(text), QStringLiteral("(Test)"));
        EXPECT_EQ(plant.Signals.capacity(), plant.Signals.size()) << text;
        EXPECT_GE(plant.Signals.size(), 1000u);
    }
}

TEST_F(SimPlantTest, ExampleAndBuiltInPlantsLoad)
{
    TSimulationOptions options;
    // TIDEWELL_EXAMPLE_PLANT is a path given by the build.
    options.PlantFile = QStringLiteral(TIDEWELL_EXAMPLE_PLANT);
    Register(options);
    EXPECT_GT(m_Control->SignalCount(), 10);

    // Without a configuration: the demo plant, hundreds of items in areas and lines.
    TSimulationOptions demo;
    demo.PlantText = BuiltInPlantText();
    Register(demo);
    EXPECT_GE(m_Control->SignalCount(), 200);
    const auto browse = Connect().As<IOPCBrowseServerAddressSpace>();
    ComPtr<IEnumString> names;
    // The demo plant's top-level branches must come back in this exact order.
    ASSERT_EQ(browse->BrowseOPCItemIDs(OPC_BRANCH, QString(), VT_EMPTY, 0, names), S_OK);
    std::vector<QString> branches;
    names->Next(100, branches);
    EXPECT_EQ(branches, (std::vector<QString>{QStringLiteral("Plant"), QStringLiteral("Area1"),
                                              QStringLiteral("Area2"), QStringLiteral("Area3")}));
    // A flat browse filtered by writeable access lists every writable item ID in the plant.
    ASSERT_EQ(browse->BrowseOPCItemIDs(OPC_FLAT, QString(), VT_EMPTY, OPC_WRITEABLE, names), S_OK);
    std::vector<QString> writable;
    names->Next(1000, writable);
    EXPECT_GE(writable.size(), 9u);
}

} // namespace
