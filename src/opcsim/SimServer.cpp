/*
 * Serves one client connection to a shared simulated plant: groups live in a map from server
 * handle to group, while item properties, browsing and status are read from the plant's branches
 * and signals. Most calls first pass through Enter, which lets the plant accept or refuse the call
 * based on m_Disconnected. The browse position m_BrowseBranch is per-server state shared by
 * ChangeBrowsePosition, BrowseOPCItemIDs and GetItemID. Shutdown runs in two steps: BeginShutdown
 * posts a task to the plant, and DeliverShutdown later tells the shutdown sinks and then calls
 * Disconnect. The destructor disconnects and then unregisters the server from the plant.
 */
#include "opcsim/SimServer.h"

#include "opcsim/SimConvert.h"
#include "opcsim/SimGroup.h"
#include "platform/system/DateTime.h"
#include "platform/system/Version.h"

#include <algorithm>

namespace {

constexpr LCID LocaleNeutral = 0x0000;
constexpr LCID LocaleUserDefault = 0x0400;
constexpr LCID LocaleSystemDefault = 0x0800;
// The exact LCIDs accepted by SetLocaleID and by the localized GetErrorString;
// QueryAvailableLocaleIDs returns them in this order.
constexpr LCID AvailableLocales[] = {0x0409, 0x0407, LocaleSystemDefault, LocaleUserDefault,
                                     LocaleNeutral};

// Only exact values match, so any LCID not listed here is refused with E_INVALIDARG.
bool IsAvailableLocale(LCID lcid)
{
    return std::find(std::begin(AvailableLocales), std::end(AvailableLocales), lcid) !=
           std::end(AvailableLocales);
}

struct TErrorText
{
    HRESULT Code;
    const char *Text;
};

// ErrorText searches this table by code. A code that is not listed yields an empty text and
// E_INVALIDARG. The texts do not depend on the locale.
constexpr TErrorText ErrorTexts[] = {
    {S_OK, "The operation succeeded."},
    {S_FALSE, "The operation succeeded for some of the items only."},
    {E_FAIL, "Unspecified error."},
    {E_NOTIMPL, "Not implemented."},
    {E_NOINTERFACE, "No such interface supported."},
    {E_POINTER, "Invalid pointer."},
    {E_OUTOFMEMORY, "Not enough memory."},
    {E_INVALIDARG, "One or more arguments are invalid."},
    {E_UNEXPECTED, "Catastrophic failure."},
    {CONNECT_E_NOCONNECTION, "No callback is connected."},
    {CONNECT_E_ADVISELIMIT, "The connection point accepts no further callback."},
    {CONNECT_E_CANNOTCONNECT, "The callback does not support the required interface."},
    {RPC_E_DISCONNECTED, "The server has disconnected from its clients."},
    {OPC_E_INVALIDHANDLE, "The value of the handle is invalid."},
    {OPC_E_BADTYPE, "The server cannot convert between the requested and the canonical data "
                    "type."},
    {OPC_E_PUBLIC, "The operation cannot be done on a public group."},
    {OPC_E_BADRIGHTS, "The access rights of the item do not allow the operation."},
    {OPC_E_UNKNOWNITEMID, "The item id is not defined in the server's address space."},
    {OPC_E_INVALIDITEMID, "The item id does not conform to the server's syntax."},
    {OPC_E_INVALIDFILTER, "The filter string is not valid."},
    {OPC_E_UNKNOWNPATH, "The access path is not known to the server."},
    {OPC_E_RANGE, "The value is out of range."},
    {OPC_E_DUPLICATENAME, "A group of that name exists already."},
    {OPC_S_UNSUPPORTEDRATE, "The server does not support the requested update rate and uses the "
                            "closest rate it supports."},
    {OPC_S_CLAMP, "The written value was accepted but clamped."},
    {OPC_S_INUSE, "The object is still referenced; it is removed when the references are "
                  "released."},
    {OPC_E_INVALIDCONFIGFILE, "The server's configuration file is not valid."},
    {OPC_E_NOTFOUND, "The requested object was not found."},
    {OPC_E_INVALID_PID, "The property id is not valid for the item."},
};

struct TPropertyInfo
{
    DWORD ID;
    const char *Description;
    VARTYPE Type;
};

// The order of this table sets the order of the list returned by QueryAvailableProperties, and
// HasProperty treats it as the set of supported IDs.
constexpr TPropertyInfo Properties[] = {
    {OPC_PROPERTY_DATATYPE, "Item Canonical Data Type", VT_I2},
    {OPC_PROPERTY_VALUE, "Item Value", VT_VARIANT},
    {OPC_PROPERTY_QUALITY, "Item Quality", VT_I2},
    {OPC_PROPERTY_TIMESTAMP, "Item Timestamp", VT_DATE},
    {OPC_PROPERTY_ACCESS_RIGHTS, "Item Access Rights", VT_I4},
    {OPC_PROPERTY_SCAN_RATE, "Server Scan Rate", VT_R4},
    {OPC_PROPERTY_EU_UNITS, "EU Units", VT_BSTR},
    {OPC_PROPERTY_DESCRIPTION, "Item Description", VT_BSTR},
};

// EU units exist only for signals whose unit text is non-empty; every other ID in Properties
// exists for every signal. Callers treat a false result as OPC_E_INVALID_PID.
bool HasProperty(const TSimSignal &signal, DWORD id)
{
    if (id == OPC_PROPERTY_EU_UNITS)
        return !signal.Texts->Unit.isEmpty();
    return std::any_of(std::begin(Properties), std::end(Properties),
                       [&](const TPropertyInfo &p) { return p.ID == id; });
}

// '*' matches any run of characters, '?' one character; case matters.
bool MatchesFilter(QStringView text, QStringView filter)
{
    // star is the filter position of the most recent '*', and resume is the text position where
    // that star's match ends. On a mismatch, the star takes one more character and matching
    // restarts after it. Example: "Sensor10" against "S*1" matches the '1', then fails on '0' with
    // the filter used up, backtracks to the end of the text and returns false; "Sensor01" returns
    // true.
    qsizetype t = 0, f = 0, star = -1, resume = 0;
    while (t < text.size()) {
        if (f < filter.size() && (filter[f] == u'?' || filter[f] == text[t])) {
            ++t;
            ++f;
        } else if (f < filter.size() && filter[f] == u'*') {
            star = f++;
            resume = t;
        } else if (star >= 0) {
            f = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    // Trailing stars match the empty rest, so "Line*" matches "Line".
    while (f < filter.size() && filter[f] == u'*')
        ++f;
    return f == filter.size();
}

} // namespace

TOPCSimServer::TOPCSimServer(std::shared_ptr<TSimPlant> plant) : m_Plant(std::move(plant))
{
    // The plant id, not the pointer, is what the posted shutdown task uses later to find this
    // server.
    m_PlantId = m_Plant->AddServer(this);
    m_ShutdownPoint = MakeCom<TSimConnectionPoint<IOPCShutdown>>(
        static_cast<IConnectionPointContainer *>(this), 16, m_Plant);
}

TOPCSimServer::~TOPCSimServer()
{
    // Disconnect comes before RemoveServer, so no group survives into the window where the plant
    // no longer knows this server.
    Disconnect();
    m_Plant->RemoveServer(m_PlantId);
}

void TOPCSimServer::Disconnect()
{
    // Set first, so any call re-entering through Enter during the teardown below is already
    // refused by the plant.
    m_Disconnected = true;
    m_ShutdownPoint->Detach();
    // Groups go first out of the table, so nothing they trigger finds them there.
    auto groups = std::move(m_Groups);
    // A moved-from map is only valid but unspecified, so it is emptied explicitly before new
    // groups can be added or searched.
    m_Groups.clear();
    for (auto &[handle, group] : groups)
        group->Disconnect();
}

HRESULT TOPCSimServer::QueryInterface(const IID &iid, void **object)
{
    const TSimulationKnobs &knobs = m_Plant->Options().Knobs;
    // The knobs can hide these optional interfaces. A hidden one is refused the COM way, with a
    // null output and E_NOINTERFACE; all other IIDs go to the base class.
    if ((iid == IOPCBrowseServerAddressSpace::Iid && !knobs.WithBrowsing) ||
        (iid == IOPCItemProperties::Iid && !knobs.WithItemProperties) ||
        (iid == IOPCServerPublicGroups::Iid && !knobs.WithPublicGroups)) {
        if (object)
            *object = nullptr;
        return E_NOINTERFACE;
    }
    return TComObject::QueryInterface(iid, object);
}

HRESULT TOPCSimServer::Enter() const
{
    return m_Plant->EnterCall(m_Disconnected);
}

DWORD TOPCSimServer::ReviseUpdateRate(DWORD requested) const
{
    // Example: with a minimum of 100 ms, a request of 50 or 0 becomes 100, and a request of 250
    // stays 250.
    return std::max(requested, m_Plant->Options().MinUpdateRate);
}

bool TOPCSimServer::IsNameTaken(const QString &name, const TOPCSimGroup *except) const
{
    return std::any_of(m_Groups.begin(), m_Groups.end(), [&](const auto &entry) {
        // except leaves one group out of the comparison. Names are compared case-sensitively.
        return entry.second.Get() != except && entry.second->Name() == name;
    });
}

QString TOPCSimServer::UniqueGroupName() const
{
    // Starts at the handle the next group will get. Example: last handle 3 and a client-named
    // "Group4" already present give "Group5". The number in the name may therefore differ from the
    // group's handle.
    for (OPCHANDLE n = m_LastGroupHandle + 1;; ++n) {
        const QString name = QStringLiteral("Group%1").arg(n);
        if (!IsNameTaken(name, nullptr))
            return name;
    }
}

// IOPCServer

HRESULT TOPCSimServer::AddGroup(const QString &name, BOOL active, DWORD requestedUpdateRate,
                                OPCHANDLE clientGroup, const LONG *timeBias,
                                const float *percentDeadband, LCID lcid, OPCHANDLE &serverGroup,
                                DWORD &revisedUpdateRate, const IID &iid, ComPtr<IUnknown> &group)
{
    // Outputs are reset first, so every failure path returns zero handles and no interface.
    serverGroup = 0;
    revisedUpdateRate = 0;
    group.Reset();
    if (const HRESULT hr = Enter(); FAILED(hr))
        return hr;
    // A configured AddGroupError makes every AddGroup fail with that code, after the disconnect
    // check.
    if (const HRESULT hr = m_Plant->Options().Knobs.AddGroupError; FAILED(hr))
        return hr;
    // Written as a negated in-range test so that a NaN deadband is rejected too.
    if (percentDeadband && !(*percentDeadband >= 0.0f && *percentDeadband <= 100.0f))
        return E_INVALIDARG;
    if (!name.isEmpty() && IsNameTaken(name, nullptr))
        return OPC_E_DUPLICATENAME;

    TSimGroupState state;
    state.Name = name.isEmpty() ? UniqueGroupName() : name;
    state.UpdateRate = ReviseUpdateRate(requestedUpdateRate);
    // Without a client bias, the bias of the local time zone at this moment is used.
    state.TimeBias = timeBias ? *timeBias : LocalTimeZoneBiasMinutes(QDateTime::currentDateTime());
    state.PercentDeadband = percentDeadband ? *percentDeadband : 0.0f;
    state.Lcid = lcid;
    state.ClientHandle = clientGroup;

    // Ask for the interface before the group counts as added, so a refused one leaves nothing.
    auto created = MakeCom<TOPCSimGroup>(this, m_Plant, m_LastGroupHandle + 1, state);
    void *raw = nullptr;
    if (FAILED(created->QueryInterface(iid, &raw)) || !raw)
        return E_NOINTERFACE;
    group = ComPtr<IUnknown>::Attach(static_cast<IUnknown *>(raw));
    serverGroup = ++m_LastGroupHandle;
    m_Groups.emplace(serverGroup, created);
    revisedUpdateRate = state.UpdateRate;
    // Activation is the last step, once the group is registered and the client holds its
    // interface.
    created->SetActive(active != 0);
    // The revised rate differs from the requested one only when the request was below the minimum.
    return revisedUpdateRate == requestedUpdateRate ? S_OK : OPC_S_UNSUPPORTEDRATE;
}

HRESULT TOPCSimServer::ErrorText(HRESULT error, QString &text) const
{
    for (const TErrorText &entry : ErrorTexts) {
        if (entry.Code == error) {
            text = QString::fromLatin1(entry.Text);
            return S_OK;
        }
    }
    text.clear();
    return E_INVALIDARG;
}

HRESULT TOPCSimServer::GetErrorString(HRESULT error, LCID locale, QString &text)
{
    text.clear();
    if (const HRESULT hr = Enter(); FAILED(hr))
        return hr;
    // The locale is only checked for being available; ErrorText returns the same text for every
    // locale.
    if (!IsAvailableLocale(locale))
        return E_INVALIDARG;
    return ErrorText(error, text);
}

HRESULT TOPCSimServer::GetGroupByName(const QString &name, const IID &iid, ComPtr<IUnknown> &group)
{
    group.Reset();
    if (const HRESULT hr = Enter(); FAILED(hr))
        return hr;
    // Returns the first group with an exactly equal name, or E_INVALIDARG when none has it.
    for (const auto &[handle, candidate] : m_Groups) {
        if (candidate->Name() != name)
            continue;
        void *raw = nullptr;
        if (FAILED(candidate->QueryInterface(iid, &raw)) || !raw)
            return E_NOINTERFACE;
        group = ComPtr<IUnknown>::Attach(static_cast<IUnknown *>(raw));
        return S_OK;
    }
    return E_INVALIDARG;
}

HRESULT TOPCSimServer::GetStatus(OPCSERVERSTATUS &status)
{
    // Zeroed first, so a refused call returns an empty status.
    status = OPCSERVERSTATUS();
    if (const HRESULT hr = Enter(); FAILED(hr))
        return hr;
    status.ftStartTime = m_Plant->StartTime();
    status.ftCurrentTime = m_Plant->FileTimeAt(m_Plant->Now());
    status.ftLastUpdateTime = m_LastUpdate;
    status.dwServerState = m_Plant->Options().Knobs.ServerState;
    // Counts the groups still in the table; removed groups still held by clients are not counted.
    status.dwGroupCount = static_cast<DWORD>(m_Groups.size());
    status.dwBandWidth = 0xFFFFFFFF; // not known
    status.wMajorVersion = TidewellVersion::MajorVersion;
    status.wMinorVersion = TidewellVersion::MinorVersion;
    status.wBuildNumber = TidewellVersion::Build;
    status.szVendorInfo = QString::fromLatin1(TidewellOPCSimulationVendor);
    return S_OK;
}

HRESULT TOPCSimServer::RemoveGroup(OPCHANDLE serverGroup, BOOL force)
{
    if (const HRESULT hr = Enter(); FAILED(hr))
        return hr;
    const auto it = m_Groups.find(serverGroup);
    if (it == m_Groups.end())
        return OPC_E_INVALIDHANDLE;
    // Moving the pointer out keeps the group alive through Disconnect, even if the table held the
    // last server-side reference.
    const ComPtr<TOPCSimGroup> group = std::move(it->second);
    m_Groups.erase(it);
    // The group leaves the server either way; a client still holding it gets
    // RPC_E_DISCONNECTED from now on and frees it with its last Release.
    const bool inUse = group->ClientReferences() > 0;
    group->Disconnect();
    return inUse && !force ? OPC_S_INUSE : S_OK;
}

HRESULT TOPCSimServer::CreateGroupEnumerator(OPCENUMSCOPE scope, const IID &iid,
                                             ComPtr<IUnknown> &enumerator)
{
    enumerator.Reset();
    if (const HRESULT hr = Enter(); FAILED(hr))
        return hr;
    // A range check that relies on the scope values running from OPC_ENUM_PRIVATE_CONNECTIONS to
    // OPC_ENUM_ALL.
    if (scope < OPC_ENUM_PRIVATE_CONNECTIONS || scope > OPC_ENUM_ALL)
        return E_INVALIDARG;
    if (iid != IEnumString::Iid)
        return E_NOINTERFACE;
    std::vector<QString> names;
    // This server has private groups only.
    if (scope != OPC_ENUM_PUBLIC && scope != OPC_ENUM_PUBLIC_CONNECTIONS)
        for (const auto &[handle, group] : m_Groups)
            names.push_back(group->Name());
    const bool empty = names.empty();
    enumerator = AsUnknown(MakeCom<TEnumString>(std::move(names)));
    // An enumerator is returned even when it is empty; S_FALSE only signals that it has no names.
    return empty ? S_FALSE : S_OK;
}

HRESULT TOPCSimServer::CloneGroup(const TOPCSimGroup &source, const QString &name, const IID &iid,
                                  ComPtr<IUnknown> &group)
{
    // Unlike AddGroup, there is no Enter or AddGroupError check here. The clone takes the source's
    // state and a new unique name.
    if (!name.isEmpty() && IsNameTaken(name, nullptr))
        return OPC_E_DUPLICATENAME;
    TSimGroupState state = source.State();
    state.Name = name.isEmpty() ? UniqueGroupName() : name;
    // A clone always starts inactive.
    state.Active = false;
    auto created = MakeCom<TOPCSimGroup>(this, m_Plant, m_LastGroupHandle + 1, state);
    void *raw = nullptr;
    if (FAILED(created->QueryInterface(iid, &raw)) || !raw)
        return E_NOINTERFACE;
    group = ComPtr<IUnknown>::Attach(static_cast<IUnknown *>(raw));
    // Items are copied only after the interface was granted, so a refused clone copies nothing and
    // takes no handle.
    created->CopyItemsFrom(source);
    m_Groups.emplace(++m_LastGroupHandle, created);
    return S_OK;
}

// IOPCCommon

HRESULT TOPCSimServer::SetLocaleID(LCID lcid)
{
    if (const HRESULT hr = Enter(); FAILED(hr))
        return hr;
    if (!IsAvailableLocale(lcid))
        return E_INVALIDARG;
    // The locale is used when item values are converted for GetItemProperties.
    m_Locale = lcid;
    return S_OK;
}

HRESULT TOPCSimServer::GetLocaleID(LCID &lcid)
{
    lcid = 0;
    if (const HRESULT hr = Enter(); FAILED(hr))
        return hr;
    lcid = m_Locale;
    return S_OK;
}

HRESULT TOPCSimServer::QueryAvailableLocaleIDs(std::vector<LCID> &lcids)
{
    lcids.clear();
    if (const HRESULT hr = Enter(); FAILED(hr))
        return hr;
    lcids.assign(std::begin(AvailableLocales), std::end(AvailableLocales));
    return S_OK;
}

HRESULT TOPCSimServer::GetErrorString(HRESULT error, QString &text)
{
    text.clear();
    if (const HRESULT hr = Enter(); FAILED(hr))
        return hr;
    return ErrorText(error, text);
}

HRESULT TOPCSimServer::SetClientName(const QString &name)
{
    if (const HRESULT hr = Enter(); FAILED(hr))
        return hr;
    m_ClientName = name;
    return S_OK;
}

// IOPCItemProperties

HRESULT TOPCSimServer::FindItem(const QString &itemID, int &signal) const
{
    signal = -1;
    // Checking syntax first separates OPC_E_INVALIDITEMID (malformed) from OPC_E_UNKNOWNITEMID
    // (well formed but not in the plant).
    if (!TSimPlant::IsWellFormedItemID(itemID))
        return OPC_E_INVALIDITEMID;
    signal = m_Plant->FindSignal(itemID);
    return signal < 0 ? OPC_E_UNKNOWNITEMID : S_OK;
}

HRESULT TOPCSimServer::QueryAvailableProperties(const QString &itemID,
                                                std::vector<DWORD> &propertyIDs,
                                                std::vector<QString> &descriptions,
                                                std::vector<VARTYPE> &dataTypes)
{
    propertyIDs.clear();
    descriptions.clear();
    dataTypes.clear();
    if (const HRESULT hr = Enter(); FAILED(hr))
        return hr;
    int signal = -1;
    if (const HRESULT hr = FindItem(itemID, signal); FAILED(hr))
        return hr;
    // Lists the properties in table order, leaving out EU units for signals without a unit.
    for (const TPropertyInfo &property : Properties) {
        if (!HasProperty(m_Plant->Signals()[signal], property.ID))
            continue;
        propertyIDs.push_back(property.ID);
        descriptions.push_back(QString::fromLatin1(property.Description));
        dataTypes.push_back(property.Type);
    }
    return S_OK;
}

HRESULT TOPCSimServer::GetItemProperties(const QString &itemID, std::span<const DWORD> propertyIDs,
                                         std::vector<TVariant> &data, std::vector<HRESULT> &errors)
{
    data.clear();
    errors.clear();
    if (const HRESULT hr = Enter(); FAILED(hr))
        return hr;
    int signal = -1;
    if (const HRESULT hr = FindItem(itemID, signal); FAILED(hr))
        return hr;
    // An unknown item is reported before an empty ID list, because the lookup comes first.
    if (propertyIDs.empty())
        return E_INVALIDARG;
    const TSimSignal &s = m_Plant->Signals()[signal];
    const auto index = static_cast<std::uint32_t>(signal);
    // A single sample at a single instant feeds value, quality and timestamp, so the three agree
    // with each other.
    const qint64 now = m_Plant->Now();
    WORD quality = 0;
    const double sample = m_Plant->Sample(index, now, quality);
    data.resize(propertyIDs.size());
    errors.resize(propertyIDs.size(), S_OK);
    for (std::size_t i = 0; i < propertyIDs.size(); ++i) {
        TVariant &value = data[i];
        // An ID that HasProperty rejects is mapped to 0, which reaches the default case.
        switch (HasProperty(s, propertyIDs[i]) ? propertyIDs[i] : 0) {
        case OPC_PROPERTY_DATATYPE: value = TVariant::FromI2(static_cast<qint16>(s.Type)); break;
        case OPC_PROPERTY_VALUE:
            // A conversion failure is recorded for this property only; the other properties are
            // still filled.
            errors[i] =
                m_Plant->Deliverable(index, sample, VT_EMPTY, LocaleOfLcid(m_Locale), value);
            break;
        case OPC_PROPERTY_QUALITY: value = TVariant::FromI2(static_cast<qint16>(quality)); break;
        case OPC_PROPERTY_TIMESTAMP:
            // UTC, like the time stamps of the data callbacks.
            value = TVariant::FromDate(
                DateTimeFromQDateTime(FileTimeToQDateTime(m_Plant->FileTimeAt(now))));
            break;
        case OPC_PROPERTY_ACCESS_RIGHTS:
            value = TVariant::FromI4(static_cast<qint32>(s.AccessRights));
            break;
        case OPC_PROPERTY_SCAN_RATE:
            // The scan rate reported is the plant's minimum update rate, whatever the groups use.
            value = TVariant::FromR4(static_cast<float>(m_Plant->Options().MinUpdateRate));
            break;
        case OPC_PROPERTY_EU_UNITS: value = TVariant::FromString(s.Texts->Unit); break;
        case OPC_PROPERTY_DESCRIPTION: value = TVariant::FromString(s.Texts->Description); break;
        default: errors[i] = OPC_E_INVALID_PID; break;
        }
    }
    return Overall(errors);
}

// No property of this server is an item of its own.
HRESULT TOPCSimServer::LookupItemIDs(const QString &itemID, std::span<const DWORD> propertyIDs,
                                     std::vector<QString> &newItemIDs, std::vector<HRESULT> &errors)
{
    newItemIDs.clear();
    errors.clear();
    if (const HRESULT hr = Enter(); FAILED(hr))
        return hr;
    int signal = -1;
    if (const HRESULT hr = FindItem(itemID, signal); FAILED(hr))
        return hr;
    if (propertyIDs.empty())
        return E_INVALIDARG;
    // The new IDs stay empty strings. Existing properties get E_FAIL and unknown ones
    // OPC_E_INVALID_PID, so the overall result is always S_FALSE.
    newItemIDs.resize(propertyIDs.size());
    for (const DWORD id : propertyIDs)
        errors.push_back(HasProperty(m_Plant->Signals()[signal], id) ? E_FAIL : OPC_E_INVALID_PID);
    return S_FALSE;
}

// IOPCBrowseServerAddressSpace

HRESULT TOPCSimServer::QueryOrganization(OPCNAMESPACETYPE &organization)
{
    // Set before Enter, so even a refused call leaves a defined value.
    organization = OPC_NS_HIERARCHIAL;
    if (const HRESULT hr = Enter(); FAILED(hr))
        return hr;
    if (m_Plant->Options().Knobs.FlatNamespace)
        organization = OPC_NS_FLAT;
    return S_OK;
}

HRESULT TOPCSimServer::ChangeBrowsePosition(OPCBROWSEDIRECTION direction, const QString &name)
{
    if (const HRESULT hr = Enter(); FAILED(hr))
        return hr;
    const TSimulationKnobs &knobs = m_Plant->Options().Knobs;
    // In a flat space, every direction fails, including a move to the root.
    if (knobs.FlatNamespace)
        return E_FAIL; // a flat space has no positions
    const auto &branches = m_Plant->Branches();
    switch (direction) {
    case OPC_BROWSE_UP:
        // Branch 0 is the root, so UP from the root fails and the position stays put.
        if (m_BrowseBranch == 0)
            return E_FAIL;
        m_BrowseBranch = branches[m_BrowseBranch].Parent;
        return S_OK;
    case OPC_BROWSE_DOWN:
        // Only child branches are searched, by exact name. A signal name or an unknown name gives
        // E_INVALIDARG.
        for (const int child : branches[m_BrowseBranch].Branches) {
            if (branches[child].Name == name) {
                m_BrowseBranch = child;
                return S_OK;
            }
        }
        return E_INVALIDARG; // a leaf, or no such branch
    case OPC_BROWSE_TO: {
        // An empty name means the root; the RefuseBrowseToRoot knob can refuse this.
        if (name.isEmpty() && knobs.RefuseBrowseToRoot)
            return E_INVALIDARG;
        const int branch = m_Plant->FindBranch(name);
        if (branch < 0)
            return E_INVALIDARG;
        m_BrowseBranch = branch;
        return S_OK;
    }
    }
    return E_INVALIDARG;
}

HRESULT TOPCSimServer::BrowseOPCItemIDs(OPCBROWSETYPE browseType, const QString &filterCriteria,
                                        VARTYPE dataTypeFilter, DWORD accessRightsFilter,
                                        ComPtr<IEnumString> &names)
{
    names.Reset();
    if (const HRESULT hr = Enter(); FAILED(hr))
        return hr;
    if (browseType != OPC_BRANCH && browseType != OPC_LEAF && browseType != OPC_FLAT)
        return E_INVALIDARG;
    // An empty filter is treated as "*", so it lists everything.
    const QString filter = filterCriteria.isEmpty() ? QStringLiteral("*") : filterCriteria;
    const auto &branches = m_Plant->Branches();
    const auto &allSignals = m_Plant->Signals();
    // Data type and access rights filter leaves only: a type filter keeps the items that
    // AddItems would accept with that type.
    const auto leafPasses = [&](const TSimSignal &s, const QString &text) {
        // An access-rights filter of 0 passes every leaf; otherwise every requested bit must be
        // set.
        return MatchesFilter(text, filter) &&
               (dataTypeFilter == VT_EMPTY || CanConvert(s.Type, dataTypeFilter)) &&
               (s.AccessRights & accessRightsFilter) == accessRightsFilter;
    };
    std::vector<QString> found;
    const bool flat = m_Plant->Options().Knobs.FlatNamespace;
    if (browseType == OPC_BRANCH) {
        // A flat space has no branches, so OPC_BRANCH returns an empty enumerator with S_FALSE.
        if (!flat)
            for (const int child : branches[m_BrowseBranch].Branches)
                if (MatchesFilter(branches[child].Name, filter))
                    found.push_back(branches[child].Name);
    } else if (browseType == OPC_LEAF && !flat) {
        for (const std::uint32_t leaf : branches[m_BrowseBranch].Leaves)
            if (leafPasses(allSignals[leaf], allSignals[leaf].Name))
                found.push_back(allSignals[leaf].Name);
    } else {
        // Full item ids of everything at and below the position (all of them when flat).
        const QString &path = flat ? QString() : branches[m_BrowseBranch].Path;
        // The trailing separator keeps a position such as "Area1" from also matching "Area10.x".
        // At the root, the prefix is empty and matches every signal.
        const QString prefix = path.isEmpty() ? QString() : path + SimSeparator;
        for (std::uint32_t i = 0; i < allSignals.size(); ++i) {
            const QString id = m_Plant->ItemIDOf(i);
            // OPC_FLAT, and OPC_LEAF in a flat space, both land here and filter full item ids, not
            // short names.
            if (id.startsWith(prefix) && leafPasses(allSignals[i], id))
                found.push_back(id);
        }
    }
    const bool empty = found.empty();
    names = MakeCom<TEnumString>(std::move(found));
    return empty ? S_FALSE : S_OK;
}

HRESULT TOPCSimServer::GetItemID(const QString &itemDataID, QString &itemID)
{
    itemID.clear();
    if (const HRESULT hr = Enter(); FAILED(hr))
        return hr;
    if (m_Plant->Options().Knobs.FlatNamespace) {
        // In a flat space, the given name must already be a complete signal id.
        if (m_Plant->FindSignal(itemDataID) < 0)
            return E_INVALIDARG;
        itemID = itemDataID;
        return S_OK;
    }
    const TSimBranch &here = m_Plant->Branches()[m_BrowseBranch];
    // An empty name returns the current position's own path, which is empty at the root.
    if (itemDataID.isEmpty()) {
        itemID = here.Path;
        return S_OK;
    }
    // Only names one level below the current position are accepted.
    if (itemDataID.contains(SimSeparator))
        return E_INVALIDARG;
    const QString candidate =
        here.Path.isEmpty() ? itemDataID : here.Path + SimSeparator + itemDataID;
    // The candidate may be a signal or a branch; the parser keeps both in one name space, so at
    // most one of them can match.
    if (m_Plant->FindSignal(candidate) >= 0 || m_Plant->FindBranch(candidate) >= 0) {
        itemID = candidate;
        return S_OK;
    }
    return E_INVALIDARG;
}

HRESULT TOPCSimServer::BrowseAccessPaths(const QString &, ComPtr<IEnumString> &paths)
{
    paths.Reset();
    if (const HRESULT hr = Enter(); FAILED(hr))
        return hr;
    // Enter comes first, so a disconnected server reports that instead of E_NOTIMPL.
    return E_NOTIMPL; // the simulation has no access paths
}

// IOPCServerPublicGroups: the simulation has no public groups.

HRESULT TOPCSimServer::GetPublicGroupByName(const QString &, const IID &, ComPtr<IUnknown> &group)
{
    group.Reset();
    if (const HRESULT hr = Enter(); FAILED(hr))
        return hr;
    return OPC_E_NOTFOUND;
}

HRESULT TOPCSimServer::RemovePublicGroup(OPCHANDLE, BOOL)
{
    if (const HRESULT hr = Enter(); FAILED(hr))
        return hr;
    return OPC_E_INVALIDHANDLE;
}

// IPersistFile: the plant is chosen at registration; a client can ask which file it came from.

HRESULT TOPCSimServer::GetClassID(CLSID &clsid)
{
    clsid = CLSID();
    if (const HRESULT hr = Enter(); FAILED(hr))
        return hr;
    clsid = m_Plant->Options().Clsid;
    return S_OK;
}

HRESULT TOPCSimServer::IsDirty()
{
    if (const HRESULT hr = Enter(); FAILED(hr))
        return hr;
    // The plant never changes through this interface, so it is never dirty.
    return S_FALSE;
}

HRESULT TOPCSimServer::Load(const QString &, DWORD)
{
    if (const HRESULT hr = Enter(); FAILED(hr))
        return hr;
    return E_NOTIMPL;
}

HRESULT TOPCSimServer::Save(const QString &, BOOL)
{
    if (const HRESULT hr = Enter(); FAILED(hr))
        return hr;
    return E_NOTIMPL;
}

HRESULT TOPCSimServer::SaveCompleted(const QString &)
{
    if (const HRESULT hr = Enter(); FAILED(hr))
        return hr;
    return E_NOTIMPL;
}

HRESULT TOPCSimServer::GetCurFile(QString &fileName)
{
    fileName.clear();
    if (const HRESULT hr = Enter(); FAILED(hr))
        return hr;
    const TSimulationOptions &options = m_Plant->Options();
    // S_FALSE when there is no file, or when plant text was given, because LoadPlant prefers the
    // text over the file.
    if (options.PlantFile.isEmpty() || !options.PlantText.isEmpty())
        return S_FALSE;
    fileName = options.PlantFile;
    return S_OK;
}

// IConnectionPointContainer

HRESULT TOPCSimServer::EnumConnectionPoints(ComPtr<IEnumConnectionPoints> &points)
{
    points.Reset();
    if (const HRESULT hr = Enter(); FAILED(hr))
        return hr;
    points = MakeCom<TEnumConnectionPoints>(std::vector<ComPtr<IConnectionPoint>>{m_ShutdownPoint});
    return S_OK;
}

HRESULT TOPCSimServer::FindConnectionPoint(const IID &iid, ComPtr<IConnectionPoint> &point)
{
    point.Reset();
    if (const HRESULT hr = Enter(); FAILED(hr))
        return hr;
    // IOPCShutdown is the only connection point this server has.
    if (iid != IOPCShutdown::Iid)
        return CONNECT_E_NOCONNECTION;
    point = m_ShutdownPoint;
    return S_OK;
}

// Shutdown

void TOPCSimServer::BeginShutdown(const QString &reason)
{
    // Repeat requests, and requests after a disconnect, are ignored. No Enter check applies here.
    if (m_Disconnected || m_ShutdownPending)
        return;
    m_ShutdownPending = true;
    // The task captures the plant and the server id, not the server. If the server is destroyed
    // before the task runs, FindServer no longer finds it and nothing is delivered.
    m_Plant->Post([plant = m_Plant.get(), id = m_PlantId, reason] {
        if (TOPCSimServer *server = plant->FindServer(id))
            server->DeliverShutdown(reason);
    });
}

// The sinks may still clean up (unadvise, remove groups) while they are told; the server
// disconnects once every sink has heard it.
void TOPCSimServer::DeliverShutdown(const QString &reason)
{
    // Keeps the server alive in case a sink releases the last client reference during its
    // callback.
    const ComPtr<TOPCSimServer> keep(this);
    // A server that looks dead tells nobody.
    const auto sinks = SUCCEEDED(m_Plant->Options().Knobs.CallError)
                           ? m_ShutdownPoint->Sinks()
                           : std::vector<ComPtr<IOPCShutdown>>();
    for (const ComPtr<IOPCShutdown> &sink : sinks) {
        try {
            sink->ShutdownRequest(reason);
        } catch (...) {
            // A sink that throws has failed its call; the others are still told.
        }
    }
    // Runs only after every sink has been called, even if some of them threw.
    Disconnect();
}
