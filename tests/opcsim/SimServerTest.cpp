// The simulation server object as a client meets it: registration and creation, interfaces,
// status, error texts, locales, shutdown and the knobs that make it misbehave.
#include "SimTestSupport.h"

#include <new>
#include <set>

namespace {

// Adds nothing to SimFixture; the tests below use its m_Server connection, its m_Control handle on
// the simulation, and its Connect and AddGroup helpers.
class SimServerTest : public SimFixture
{
};

TEST_F(SimServerTest, RegistersAsAnOpcDa20ServerUnderItsProgID)
{
    CLSID clsid;
    ASSERT_EQ(CLSIDFromProgID(QStringLiteral("Tidewell.OPCSimulation.1"), clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_TidewellOPCSimulation);
    // The class must be registered on the local host under the CLSID that the ProgID resolves to,
    // with the display name and exactly one implemented category, OPC DA 2.0.
    const auto info = LocalHost().Classes().Find(clsid);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->Name, QStringLiteral("Tidewell OPC Simulation Server"));
    EXPECT_EQ(info->ImplementedCategories, std::vector<GUID>{CATID_OPCDAServer20});

    // A second, differently configured class lives beside it with a plant of its own.
    TSimulationOptions options;
    // A fresh CLSID and ProgID keep the second registration from colliding with the default class
    // that the fixture uses.
    options.Clsid = CreateGUID();
    options.ProgID = QStringLiteral("Tidewell.OPCSimulationFlat.1");
    // A one-line plant text gives a single signal, which SignalCount confirms for this class only.
    options.PlantText = QStringLiteral("Alone const value=1\n");
    // The knob belongs to this registration's options, so QueryOrganization reports OPC_NS_FLAT
    // here while the default class stays hierarchical.
    options.Knobs.FlatNamespace = true;
    const auto other = RegisterSimulationServer(LocalHost(), options);
    ASSERT_EQ(CLSIDFromProgID(options.ProgID, clsid), S_OK);
    EXPECT_EQ(clsid, options.Clsid);
    EXPECT_EQ(other->SignalCount(), 1);
    ComPtr<IUnknown> object;
    ASSERT_EQ(CoCreateInstance(clsid, CLSCTX_SERVER, IOPCBrowseServerAddressSpace::Iid, object),
              S_OK);
    // Starting from the hierarchical value means that OPC_NS_FLAT can only come from the call.
    OPCNAMESPACETYPE organization = OPC_NS_HIERARCHIAL;
    ASSERT_EQ(object.As<IOPCBrowseServerAddressSpace>()->QueryOrganization(organization), S_OK);
    EXPECT_EQ(organization, OPC_NS_FLAT);
    // The instance is released first; once Unregister runs, the ProgID lookup answers
    // CO_E_CLASSSTRING, as it would for a class that was never registered.
    object.Reset();
    other->Unregister();
    EXPECT_EQ(CLSIDFromProgID(options.ProgID, clsid), CO_E_CLASSSTRING);
}

// For each optional interface: it answers while its knob is on, refuses with E_NOINTERFACE once
// the knob is off, and the interfaces in the always list keep answering either way.
TEST_F(SimServerTest, AnswersForTheInterfacesThatTheKnobsLeave)
{
    const IID always[] = {IOPCServer::Iid, IOPCCommon::Iid, IPersistFile::Iid,
                          IConnectionPointContainer::Iid, IUnknown::Iid};
    struct Case
    {
        // A pointer to member lets one loop switch a different bool in TSimulationKnobs for each
        // case.
        bool TSimulationKnobs::*knob;
        IID iid;
    };
    const Case cases[] = {
        {&TSimulationKnobs::WithBrowsing, IOPCBrowseServerAddressSpace::Iid},
        {&TSimulationKnobs::WithItemProperties, IOPCItemProperties::Iid},
        {&TSimulationKnobs::WithPublicGroups, IOPCServerPublicGroups::Iid},
    };
    for (const Case &c : cases) {
        // The trace names the IID, so a failure shows which case it came from.
        SCOPED_TRACE(GUIDToString(c.iid).toStdString());
        void *raw = nullptr;
        ASSERT_EQ(m_Server->QueryInterface(c.iid, &raw), S_OK);
        // A successful QueryInterface hands out a reference, and it is released at once.
        static_cast<IUnknown *>(raw)->Release();
        m_Control->Knobs().*c.knob = false;
        EXPECT_EQ(m_Server->QueryInterface(c.iid, &raw), E_NOINTERFACE);
        // A refused QueryInterface must also null the out pointer.
        EXPECT_EQ(raw, nullptr);
        for (const IID &iid : always) {
            ASSERT_EQ(m_Server->QueryInterface(iid, &raw), S_OK);
            static_cast<IUnknown *>(raw)->Release();
        }
        // The knob is switched back, so each case has only its own interface missing.
        m_Control->Knobs().*c.knob = true;
    }
}

// Two server objects from separate Connect calls see the same simulated values, and a write
// through one shows up in a device read through the other.
TEST_F(SimServerTest, AllServerObjectsShareOnePlant)
{
    const ComPtr<IOPCServer> other = Connect();
    const TTestGroup a = AddGroup(m_Server, true);
    const TTestGroup b = AddGroup(other, true);
    const auto ha = a.AddItems({"Area2.Walk", "Area1.Line1.Setpoint"});
    const auto hb = b.AddItems({"Area2.Walk", "Area1.Line1.Setpoint"});
    // 12345 ms of simulated time makes the signals move, so matching device reads show a single
    // shared plant rather than two plants that happen to start alike.
    m_Control->AdvanceTime(12345);
    EXPECT_EQ(a.ReadOne(ha[0], OPC_DS_DEVICE).vDataValue,
              b.ReadOne(hb[0], OPC_DS_DEVICE).vDataValue);
    ASSERT_EQ(b.WriteOne(hb[1], TVariant::FromR8(3.0)), S_OK);
    EXPECT_EQ(a.ReadOne(ha[1], OPC_DS_DEVICE).vDataValue, TVariant::FromR8(3.0));
    // One server from the fixture and one from Connect above.
    EXPECT_EQ(m_Control->ServerCount(), 2);
}

// Status times come from the simulated clock, the group count follows AddGroup, and dwServerState
// is whatever the ServerState knob says.
TEST_F(SimServerTest, StatusReportsTimesStateGroupsAndVendor)
{
    OPCSERVERSTATUS status;
    ASSERT_EQ(m_Server->GetStatus(status), S_OK);
    EXPECT_EQ(status.dwServerState, OPC_STATUS_RUNNING);
    EXPECT_EQ(status.szVendorInfo, QStringLiteral("Tidewell OPC Simulation"));
    EXPECT_EQ(status.dwGroupCount, 0u);
    // With no groups yet, the last update time is still the zero FILETIME.
    EXPECT_EQ(status.ftLastUpdateTime, FILETIME());
    EXPECT_EQ(status.wMajorVersion, 1);
    // The start time must not lie after the wall clock's current file time.
    const qint64 age = MsBetween(status.ftStartTime, CurrentFileTime());
    EXPECT_GE(age, 0);

    AddGroup(m_Server, false);
    m_Control->AdvanceTime(90000);
    ASSERT_EQ(m_Server->GetStatus(status), S_OK);
    // Exactly the 90000 ms advanced, because both start and current time are simulated time.
    EXPECT_EQ(MsBetween(status.ftStartTime, status.ftCurrentTime), 90000);
    EXPECT_EQ(status.dwGroupCount, 1u);

    // RUNNING comes last, so the loop leaves the knob in its normal state.
    const OPCSERVERSTATE states[] = {OPC_STATUS_FAILED, OPC_STATUS_NOCONFIG, OPC_STATUS_SUSPENDED,
                                     OPC_STATUS_TEST, OPC_STATUS_RUNNING};
    for (const OPCSERVERSTATE state : states) {
        m_Control->Knobs().ServerState = state;
        ASSERT_EQ(m_Server->GetStatus(status), S_OK);
        EXPECT_EQ(status.dwServerState, state);
    }
}

TEST_F(SimServerTest, ErrorStringsAndLocales)
{
    const auto common = m_Server.As<IOPCCommon>();
    const HRESULT codes[] = {OPC_E_INVALIDHANDLE, OPC_E_BADTYPE,           OPC_E_PUBLIC,
                             OPC_E_BADRIGHTS,     OPC_E_UNKNOWNITEMID,     OPC_E_INVALIDITEMID,
                             OPC_E_INVALIDFILTER, OPC_E_UNKNOWNPATH,       OPC_E_RANGE,
                             OPC_E_DUPLICATENAME, OPC_S_UNSUPPORTEDRATE,   OPC_S_CLAMP,
                             OPC_S_INUSE,         OPC_E_INVALIDCONFIGFILE, OPC_E_NOTFOUND,
                             OPC_E_INVALID_PID,   RPC_E_DISCONNECTED};
    std::set<QString> texts;
    for (const HRESULT code : codes) {
        QString text, viaServer;
        // The IOPCCommon form uses the object's current locale, and the IOPCServer form takes the
        // LCID explicitly (0x409); both must give the same text.
        ASSERT_EQ(common->GetErrorString(code, text), S_OK) << std::hex << code;
        ASSERT_EQ(m_Server->GetErrorString(code, 0x409, viaServer), S_OK);
        EXPECT_EQ(text, viaServer);
        EXPECT_FALSE(text.isEmpty());
        texts.insert(text);
    }
    // The set drops duplicates, so its size matches the code count only if all 17 texts differ.
    EXPECT_EQ(texts.size(), std::size(codes)) << "every code has its own text";
    QString text;
    // A code the server does not know gets E_INVALIDARG rather than an empty text.
    EXPECT_EQ(common->GetErrorString(MakeHResult(0xC0049999), text), E_INVALIDARG);
    // 0x0411 is not one of the offered locales, so both GetErrorString with it and SetLocaleID
    // with it are refused.
    EXPECT_EQ(m_Server->GetErrorString(OPC_E_RANGE, 0x0411, text), E_INVALIDARG);

    std::vector<LCID> available;
    ASSERT_EQ(common->QueryAvailableLocaleIDs(available), S_OK);
    for (const LCID lcid : available)
        EXPECT_EQ(common->SetLocaleID(lcid), S_OK);
    EXPECT_EQ(common->SetLocaleID(0x0411), E_INVALIDARG);
    LCID lcid = 0;
    ASSERT_EQ(common->GetLocaleID(lcid), S_OK);
    // The last successful SetLocaleID wins; the refused 0x0411 leaves the locale unchanged.
    EXPECT_EQ(lcid, available.back());
    EXPECT_EQ(common->SetClientName(QStringLiteral("Tidewell")), S_OK);
}

TEST_F(SimServerTest, ShutdownIsAnnouncedFromTheLoopAndThenEveryCallFails)
{
    TTestGroup group = AddGroup(m_Server, true);
    const auto items = group.AddItems({"Area1.Line1.Temp"});
    ComPtr<IConnectionPoint> point;
    ASSERT_EQ(
        m_Server.As<IConnectionPointContainer>()->FindConnectionPoint(IOPCShutdown::Iid, point),
        S_OK);
    // Two sinks show that the second is still told after the first unadvises from inside its own
    // notification.
    auto sink = MakeCom<TTestShutdownSink>();
    auto second = MakeCom<TTestShutdownSink>();
    DWORD cookie = 0, secondCookie = 0;
    ASSERT_EQ(point->Advise(sink.Get(), cookie), S_OK);
    ASSERT_EQ(point->Advise(second.Get(), secondCookie), S_OK);
    // The first sink cleans up while it is told, as clients do: those calls still work.
    sink->DuringShutdown = [&] {
        // Calls made while the notification is running still succeed: Unadvise and RemoveGroup
        // both return S_OK.
        EXPECT_EQ(point->Unadvise(cookie), S_OK);
        EXPECT_EQ(m_Server->RemoveGroup(group.Handle, 1), S_OK);
    };

    // RequestShutdown only queues the announcement: no sink has been told yet, and GetStatus still
    // works until RunDue runs the loop.
    m_Control->RequestShutdown(QStringLiteral("Wartung"));
    EXPECT_TRUE(sink->Reasons.empty());
    OPCSERVERSTATUS status;
    EXPECT_EQ(m_Server->GetStatus(status), S_OK);
    m_Control->RunDue();
    EXPECT_EQ(sink->Reasons, std::vector<QString>{QStringLiteral("Wartung")});
    EXPECT_EQ(second->Reasons, std::vector<QString>{QStringLiteral("Wartung")});

    // After the announcement, every interface on the object fails with RPC_E_DISCONNECTED,
    // including the container, browsing and group reads.
    EXPECT_EQ(m_Server->GetStatus(status), RPC_E_DISCONNECTED);
    TTestGroup late;
    EXPECT_EQ(m_Server->AddGroup(QString(), 1, 1000, 0, nullptr, nullptr, 0, late.Handle,
                                 late.RevisedRate, IOPCItemMgt::Iid, late.Unknown),
              RPC_E_DISCONNECTED);
    EXPECT_EQ(m_Server.As<IOPCCommon>()->SetLocaleID(0x409), RPC_E_DISCONNECTED);
    ComPtr<IEnumConnectionPoints> points;
    EXPECT_EQ(m_Server.As<IConnectionPointContainer>()->EnumConnectionPoints(points),
              RPC_E_DISCONNECTED);
    EXPECT_EQ(
        m_Server.As<IOPCBrowseServerAddressSpace>()->ChangeBrowsePosition(OPC_BROWSE_TO, QString()),
        RPC_E_DISCONNECTED);
    // The read gives quality 0 and a per-item result of RPC_E_DISCONNECTED.
    EXPECT_EQ(group.ReadOne(items[0], OPC_DS_CACHE, &late.Result).wQuality, 0);
    EXPECT_EQ(late.Result, RPC_E_DISCONNECTED);
    // Running the loop again does not repeat the announcement.
    m_Control->RunDue();
    EXPECT_EQ(sink->Reasons.size(), 1u) << "told once";

    // The class itself goes on serving new connections.
    const ComPtr<IOPCServer> fresh = Connect();
    // Only the existing object is disconnected; CoCreateInstance through Connect still gives a
    // working server.
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->GetStatus(status), S_OK);
}

TEST_F(SimServerTest, ServerAndGroupEnumerateTheirOneConnectionPoint)
{
    const TTestGroup group = AddGroup(m_Server, true);
    const struct
    {
        ComPtr<IConnectionPointContainer> container;
        IID iid;
    } cases[] = {{m_Server.As<IConnectionPointContainer>(), IOPCShutdown::Iid},
                 {group.As<IConnectionPointContainer>(), IOPCDataCallback::Iid}};
    // Both containers, the server and a group, must each enumerate exactly one point, and it must
    // be the same object that FindConnectionPoint returns for the expected IID.
    for (const auto &c : cases) {
        ComPtr<IEnumConnectionPoints> points;
        ASSERT_EQ(c.container->EnumConnectionPoints(points), S_OK);
        std::vector<ComPtr<IConnectionPoint>> found;
        // Asking for two when only one exists gives S_FALSE and a single entry.
        EXPECT_EQ(points->Next(2, found), S_FALSE);
        ASSERT_EQ(found.size(), 1u);
        ComPtr<IConnectionPoint> point;
        ASSERT_EQ(c.container->FindConnectionPoint(c.iid, point), S_OK);
        EXPECT_EQ(found[0].Get(), point.Get());
    }
}

TEST_F(SimServerTest, ShutdownSinkMayReleaseTheServer)
{
    ComPtr<IConnectionPoint> point;
    ASSERT_EQ(
        m_Server.As<IConnectionPointContainer>()->FindConnectionPoint(IOPCShutdown::Iid, point),
        S_OK);
    auto sink = MakeCom<TTestShutdownSink>();
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(sink.Get(), cookie), S_OK);
    AddGroup(m_Server, true).AddItems({"Area1.Line1.Temp"});
    // The sink drops the test's reference from inside the notification; afterwards no server or
    // group objects remain, and the point, kept alive by the test, answers E_UNEXPECTED for its
    // container.
    sink->DuringShutdown = [&] { m_Server.Reset(); };
    m_Control->RequestShutdown(QString());
    m_Control->RunDue();
    EXPECT_EQ(sink->Reasons.size(), 1u);
    EXPECT_EQ(m_Control->ServerCount(), 0);
    EXPECT_EQ(m_Control->GroupCount(), 0);
    ComPtr<IConnectionPointContainer> container;
    EXPECT_EQ(point->GetConnectionPointContainer(container), E_UNEXPECTED);
}

TEST_F(SimServerTest, KnobsMakeCreationAndAddGroupFail)
{
    // AddGroupError makes AddGroup fail with that code, leaving no interface and handle 0;
    // clearing it back to S_OK lets the next AddGroup succeed.
    m_Control->Knobs().AddGroupError = E_OUTOFMEMORY;
    TTestGroup group = AddGroup(m_Server, true);
    EXPECT_EQ(group.Result, E_OUTOFMEMORY);
    EXPECT_FALSE(group.Unknown);
    EXPECT_EQ(group.Handle, 0u);
    m_Control->Knobs().AddGroupError = S_OK;
    EXPECT_EQ(AddGroup(m_Server, true).Result, S_OK);

    // CreateError applies to CoCreateInstance itself, which then hands out no object.
    m_Control->Knobs().CreateError = CO_E_SERVER_EXEC_FAILURE;
    ComPtr<IUnknown> object;
    EXPECT_EQ(CoCreateInstance(CLSID_TidewellOPCSimulation, CLSCTX_SERVER, IOPCServer::Iid, object),
              CO_E_SERVER_EXEC_FAILURE);
    EXPECT_FALSE(object);
}

TEST_F(SimServerTest, KnobsSilenceTheCallbacksMakeTheServerLookDeadOrKeepASink)
{
    TTestGroup group = AddGroup(m_Server, true);
    group.AddItems({"Area1.Line1.Temp", "Area1.Line1.Count"});
    auto sink = MakeCom<TTestDataSink>();
    const DWORD cookie = group.Advise(sink);
    ComPtr<IConnectionPoint> point;
    ASSERT_EQ(
        group.As<IConnectionPointContainer>()->FindConnectionPoint(IOPCDataCallback::Iid, point),
        S_OK);
    OPCSERVERSTATUS status;
    // Counts the data changes delivered while simulated time advances by ms milliseconds.
    const auto callbacksDuring = [&](qint64 ms) {
        const std::size_t before = sink->DataChanges.size();
        m_Control->AdvanceTime(ms);
        return sink->DataChanges.size() - before;
    };
    EXPECT_GT(callbacksDuring(3000), 0u);

    // Silent but alive: every call answers.
    m_Control->Knobs().StopCallbacks = true;
    // StopCallbacks stops only the data callbacks; status and SetActive still answer normally.
    EXPECT_EQ(callbacksDuring(3000), 0u);
    EXPECT_EQ(m_Server->GetStatus(status), S_OK);
    EXPECT_EQ(status.dwServerState, OPC_STATUS_RUNNING);
    EXPECT_EQ(group.SetActive(true), S_OK);
    m_Control->Knobs().StopCallbacks = false;
    EXPECT_GT(callbacksDuring(1000), 0u);

    // Dead: every call fails with the transport's code, and nothing is sent.
    m_Control->Knobs().CallError = RPC_S_SERVER_UNAVAILABLE_HR;
    // CallError makes every call return that code, Unadvise included, and no data changes go out
    // until it is cleared.
    EXPECT_EQ(callbacksDuring(3000), 0u);
    EXPECT_EQ(m_Server->GetStatus(status), RPC_S_SERVER_UNAVAILABLE_HR);
    EXPECT_EQ(group.SetActive(false), RPC_S_SERVER_UNAVAILABLE_HR);
    EXPECT_EQ(point->Unadvise(cookie), RPC_S_SERVER_UNAVAILABLE_HR);
    m_Control->Knobs().CallError = S_OK;
    EXPECT_EQ(m_Server->GetStatus(status), S_OK);
    EXPECT_GT(callbacksDuring(1000), 0u);

    // Unadvise refused: the sink stays connected and is still called.
    m_Control->Knobs().UnadviseError = E_FAIL;
    // With Unadvise refused, the sink stays connected and keeps getting data; once the knob is
    // cleared, Unadvise succeeds and the callbacks stop.
    EXPECT_EQ(point->Unadvise(cookie), E_FAIL);
    EXPECT_GT(callbacksDuring(1000), 0u);
    m_Control->Knobs().UnadviseError = S_OK;
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
    EXPECT_EQ(callbacksDuring(1000), 0u);

    // Out of memory inside a call.
    m_Control->Knobs().OutOfMemory = true;
    // OutOfMemory makes the call throw std::bad_alloc instead of returning an HRESULT.
    EXPECT_THROW(m_Server->GetStatus(status), std::bad_alloc);
    m_Control->Knobs().OutOfMemory = false;
}

TEST_F(SimServerTest, ServerOnAnUnreachableHostCannotBeCreated)
{
    // A second named host with its own registration, so remote creation goes through
    // CoCreateInstanceEx with the host name.
    TComHost &host = RegisterHost(QStringLiteral("SIMHOST"));
    TSimulationOptions options;
    options.ManualClock = true;
    options.PlantText = QString::fromUtf8(TestPlant);
    const auto remote = RegisterSimulationServer(host, options);
    ComPtr<IUnknown> object;
    ASSERT_EQ(CoCreateInstanceEx(CLSID_TidewellOPCSimulation, CLSCTX_REMOTE_SERVER,
                                 QStringLiteral("SIMHOST"), IOPCServer::Iid, object),
              S_OK);
    object.Reset();
    // Only reachability changes; the registration stays, yet creation now fails with
    // RPC_S_SERVER_UNAVAILABLE_HR.
    host.SetReachable(false);
    EXPECT_EQ(CoCreateInstanceEx(CLSID_TidewellOPCSimulation, CLSCTX_REMOTE_SERVER,
                                 QStringLiteral("SIMHOST"), IOPCServer::Iid, object),
              RPC_S_SERVER_UNAVAILABLE_HR);
    // Both the class and the host are removed, so the name is free for later tests.
    remote->Unregister();
    UnregisterHost(QStringLiteral("SIMHOST"));
}

TEST_F(SimServerTest, PublicGroupsAndPersistenceAnswerLikeAServerWithoutThem)
{
    const auto publicGroups = m_Server.As<IOPCServerPublicGroups>();
    ComPtr<IUnknown> group;
    // Public groups answer as if none exist: a lookup by name gives OPC_E_NOTFOUND, and removing
    // any handle gives OPC_E_INVALIDHANDLE.
    EXPECT_EQ(publicGroups->GetPublicGroupByName(QStringLiteral("Any"), IOPCItemMgt::Iid, group),
              OPC_E_NOTFOUND);
    EXPECT_EQ(publicGroups->RemovePublicGroup(1, 0), OPC_E_INVALIDHANDLE);

    const auto persist = m_Server.As<IPersistFile>();
    CLSID clsid;
    ASSERT_EQ(persist->GetClassID(clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_TidewellOPCSimulation);
    // Persistence reports nothing to save and no current file, and Load is not implemented.
    EXPECT_EQ(persist->IsDirty(), S_FALSE);
    QString file;
    EXPECT_EQ(persist->GetCurFile(file), S_FALSE) << "the plant came from a text";
    EXPECT_EQ(persist->Load(QStringLiteral("x"), 0), E_NOTIMPL);
}

} // namespace
