// The OPC Data Access 2.0 and OPC Common custom interfaces, their ids, constants and result
// codes. [in] arrays are spans, [out] arrays are vectors the callee fills; strings are QString
// (a null QString where the interface allows a missing string).
#pragma once

#include "platform/com/ComBase.h"
#include "platform/com/Connection.h"
#include "platform/com/FileTime.h"
#include "platform/com/Variant.h"

#include <QString>
#include <cstdint>
#include <span>
#include <vector>

using OPCHANDLE = DWORD;

// Each enumeration in this header starts at 1, so a zero-filled value matches none of its names.
// OPC_DS_CACHE answers from the server's cache and OPC_DS_DEVICE reads the device.
enum OPCDATASOURCE : DWORD { OPC_DS_CACHE = 1, OPC_DS_DEVICE = 2 };
enum OPCBROWSETYPE : DWORD { OPC_BRANCH = 1, OPC_LEAF = 2, OPC_FLAT = 3 };
enum OPCNAMESPACETYPE : DWORD { OPC_NS_HIERARCHIAL = 1, OPC_NS_FLAT = 2 };
// UP moves one level towards the root, DOWN enters the branch called name, and TO goes straight to
// the position that name gives.
enum OPCBROWSEDIRECTION : DWORD { OPC_BROWSE_UP = 1, OPC_BROWSE_DOWN = 2, OPC_BROWSE_TO = 3 };
enum OPCSERVERSTATE : DWORD {
    OPC_STATUS_RUNNING = 1,
    OPC_STATUS_FAILED = 2,
    OPC_STATUS_NOCONFIG = 3,
    OPC_STATUS_SUSPENDED = 4,
    OPC_STATUS_TEST = 5
};
// Scope for IOPCServer::CreateGroupEnumerator: the _CONNECTIONS values and the plain ones each
// come in private, public and all groups.
enum OPCENUMSCOPE : DWORD {
    OPC_ENUM_PRIVATE_CONNECTIONS = 1,
    OPC_ENUM_PUBLIC_CONNECTIONS = 2,
    OPC_ENUM_ALL_CONNECTIONS = 3,
    OPC_ENUM_PRIVATE = 4,
    OPC_ENUM_PUBLIC = 5,
    OPC_ENUM_ALL = 6
};

// Access rights.
inline constexpr DWORD OPC_READABLE = 1;
// Bit flags combined with OR, so 3 means readable and writeable. OPCITEMRESULT::dwAccessRights
// reports them and BrowseOPCItemIDs filters on them.
inline constexpr DWORD OPC_WRITEABLE = 2;

// Qualities: bits 7..6 quality, 5..2 substatus, 1..0 limit.
inline constexpr WORD OPC_QUALITY_MASK = 0xC0;
// OPC_STATUS_MASK keeps quality and substatus and drops the limit bits: 0xC1 & 0xFC is 0xC0, good
// with the low-limit bit stripped.
inline constexpr WORD OPC_STATUS_MASK = 0xFC;
inline constexpr WORD OPC_LIMIT_MASK = 0x03;
// Compare (q & OPC_QUALITY_MASK) with these three. For 0x44 that gives 0x40, uncertain.
inline constexpr WORD OPC_QUALITY_BAD = 0x00;
inline constexpr WORD OPC_QUALITY_UNCERTAIN = 0x40;
inline constexpr WORD OPC_QUALITY_GOOD = 0xC0;
// Substatus values carry their quality bits, so compare them with q & OPC_STATUS_MASK: 0x04 to
// 0x1C are bad, 0x44 to 0x58 uncertain and 0xD8 good.
inline constexpr WORD OPC_QUALITY_CONFIG_ERROR = 0x04;
inline constexpr WORD OPC_QUALITY_NOT_CONNECTED = 0x08;
inline constexpr WORD OPC_QUALITY_DEVICE_FAILURE = 0x0C;
inline constexpr WORD OPC_QUALITY_SENSOR_FAILURE = 0x10;
inline constexpr WORD OPC_QUALITY_LAST_KNOWN = 0x14;
inline constexpr WORD OPC_QUALITY_COMM_FAILURE = 0x18;
inline constexpr WORD OPC_QUALITY_OUT_OF_SERVICE = 0x1C;
inline constexpr WORD OPC_QUALITY_LAST_USABLE = 0x44;
inline constexpr WORD OPC_QUALITY_SENSOR_CAL = 0x50;
inline constexpr WORD OPC_QUALITY_EGU_EXCEEDED = 0x54;
inline constexpr WORD OPC_QUALITY_SUB_NORMAL = 0x58;
inline constexpr WORD OPC_QUALITY_LOCAL_OVERRIDE = 0xD8;
// Read the limit as q & OPC_LIMIT_MASK: 0x56 gives 0x02, high, on top of an uncertain EGU-exceeded
// substatus.
inline constexpr WORD OPC_LIMIT_OK = 0x00;
inline constexpr WORD OPC_LIMIT_LOW = 0x01;
inline constexpr WORD OPC_LIMIT_HIGH = 0x02;
inline constexpr WORD OPC_LIMIT_CONST = 0x03;

// Item property ids.
inline constexpr DWORD OPC_PROPERTY_DATATYPE = 1;
// These ids go into the propertyIDs spans of GetItemProperties and LookupItemIDs, and
// QueryAvailableProperties tells which ones an item has.
inline constexpr DWORD OPC_PROPERTY_VALUE = 2;
inline constexpr DWORD OPC_PROPERTY_QUALITY = 3;
inline constexpr DWORD OPC_PROPERTY_TIMESTAMP = 4;
inline constexpr DWORD OPC_PROPERTY_ACCESS_RIGHTS = 5;
inline constexpr DWORD OPC_PROPERTY_SCAN_RATE = 6;
inline constexpr DWORD OPC_PROPERTY_EU_UNITS = 100;
inline constexpr DWORD OPC_PROPERTY_DESCRIPTION = 101;

// Result codes.
inline constexpr HRESULT OPC_E_INVALIDHANDLE = MakeHResult(0xC0040001);
// Under the HRESULT layout the codes with the top bit set (0xC...) are failures. The OPC_S_ codes
// (0x0004...) are successes, so a call can succeed and still report, say, OPC_S_UNSUPPORTEDRATE.
inline constexpr HRESULT OPC_E_BADTYPE = MakeHResult(0xC0040004);
inline constexpr HRESULT OPC_E_PUBLIC = MakeHResult(0xC0040005);
inline constexpr HRESULT OPC_E_BADRIGHTS = MakeHResult(0xC0040006);
inline constexpr HRESULT OPC_E_UNKNOWNITEMID = MakeHResult(0xC0040007);
inline constexpr HRESULT OPC_E_INVALIDITEMID = MakeHResult(0xC0040008);
inline constexpr HRESULT OPC_E_INVALIDFILTER = MakeHResult(0xC0040009);
inline constexpr HRESULT OPC_E_UNKNOWNPATH = MakeHResult(0xC004000A);
inline constexpr HRESULT OPC_E_RANGE = MakeHResult(0xC004000B);
inline constexpr HRESULT OPC_E_DUPLICATENAME = MakeHResult(0xC004000C);
inline constexpr HRESULT OPC_S_UNSUPPORTEDRATE = MakeHResult(0x0004000D);
inline constexpr HRESULT OPC_S_CLAMP = MakeHResult(0x0004000E);
inline constexpr HRESULT OPC_S_INUSE = MakeHResult(0x0004000F);
inline constexpr HRESULT OPC_E_INVALIDCONFIGFILE = MakeHResult(0xC0040010);
inline constexpr HRESULT OPC_E_NOTFOUND = MakeHResult(0xC0040011);
inline constexpr HRESULT OPC_E_INVALID_PID = MakeHResult(0xC0040203);
inline constexpr HRESULT OPC_E_DEADBANDNOTSET = MakeHResult(0xC0040400);
inline constexpr HRESULT OPC_E_DEADBANDNOTSUPPORTED = MakeHResult(0xC0040401);
inline constexpr HRESULT OPC_E_NOBUFFERING = MakeHResult(0xC0040402);
inline constexpr HRESULT OPC_E_INVALIDCONTINUATIONPOINT = MakeHResult(0xC0040403);
inline constexpr HRESULT OPC_S_DATAQUEUEOVERFLOW = MakeHResult(0x00040404);
inline constexpr HRESULT OPC_E_RATENOTSET = MakeHResult(0xC0040405);
inline constexpr HRESULT OPC_E_NOTSUPPORTED = MakeHResult(0xC0040406);

// Category of OPC DA 2.0 servers, and the server enumerator's class.
inline constexpr GUID CATID_OPCDAServer10 = GUIDFromText("{63D5F430-CFE4-11D1-B2C8-0060083BA1FB}");
// Pass these categories in the implemented or required spans of
// IOPCServerList::EnumClassesOfCategories. CLSID_OpcServerList is the class a computer offers that
// enumerator under.
inline constexpr GUID CATID_OPCDAServer20 = GUIDFromText("{63D5F432-CFE4-11D1-B2C8-0060083BA1FB}");
inline constexpr CLSID CLSID_OpcServerList = GUIDFromText("{13486D51-4821-11D2-A494-3CB306C10000}");

// What IOPCServer::GetStatus fills in. An unfilled status reads as a running server with no groups
// and version 0.0.0.
struct OPCSERVERSTATUS
{
    FILETIME ftStartTime;
    FILETIME ftCurrentTime;
    FILETIME ftLastUpdateTime;
    OPCSERVERSTATE dwServerState = OPC_STATUS_RUNNING;
    DWORD dwGroupCount = 0;
    DWORD dwBandWidth = 0;
    WORD wMajorVersion = 0;
    WORD wMinorVersion = 0;
    WORD wBuildNumber = 0;
    WORD wReserved = 0;
    QString szVendorInfo;
};

// One entry of the items span of AddItems or ValidateItems; its result and error come back at the
// same index.
struct OPCITEMDEF
{
    QString szAccessPath;
    QString szItemID;
    // Items start active unless the caller clears this.
    BOOL bActive = 1;
    // The server hands this handle back in OPCITEMSTATE::hClient and in the clientItems spans of
    // IOPCDataCallback.
    OPCHANDLE hClient = 0;
    std::vector<std::uint8_t> pBlob;
    // VT_EMPTY asks for the item's canonical type, which OPCITEMRESULT::vtCanonicalDataType
    // reports.
    VARTYPE vtRequestedDataType = VT_EMPTY;
    WORD wReserved = 0;
};

struct OPCITEMRESULT
{
    // hServer is the handle that the serverItems spans of IOPCSyncIO, IOPCAsyncIO2 and IOPCItemMgt
    // take.
    OPCHANDLE hServer = 0;
    VARTYPE vtCanonicalDataType = VT_EMPTY;
    WORD wReserved = 0;
    DWORD dwAccessRights = 0;
    std::vector<std::uint8_t> pBlob;
};

// One entry of a synchronous Read, at the index its handle had in serverItems.
struct OPCITEMSTATE
{
    OPCHANDLE hClient = 0;
    FILETIME ftTimeStamp;
    // wQuality uses the bit layout of the OPC_QUALITY_, substatus and OPC_LIMIT_ constants above.
    WORD wQuality = 0;
    WORD wReserved = 0;
    TVariant vDataValue;
};

// Per-item results: on a call that returns S_FALSE some entries of errors failed; on a failed
// call the out arrays are left empty.

struct IOPCServer : IUnknown
{
    // AddGroup returns the group as the interface iid names, for example IOPCItemMgt::Iid.
    // serverGroup is the handle RemoveGroup takes later, and clientGroup comes back in the
    // callbacks' clientGroup.
    static constexpr IID Iid = GUIDFromText("{39C13A4D-011E-11D0-9675-0020AFD8ADB3}");
    // timeBias and percentDeadband may be null (server defaults).
    virtual HRESULT AddGroup(const QString &name, BOOL active, DWORD requestedUpdateRate,
                             OPCHANDLE clientGroup, const LONG *timeBias,
                             const float *percentDeadband, LCID lcid, OPCHANDLE &serverGroup,
                             DWORD &revisedUpdateRate, const IID &iid, ComPtr<IUnknown> &group) = 0;
    // Turns a code such as OPC_E_UNKNOWNITEMID into text in the language of locale.
    virtual HRESULT GetErrorString(HRESULT error, LCID locale, QString &text) = 0;
    virtual HRESULT GetGroupByName(const QString &name, const IID &iid,
                                   ComPtr<IUnknown> &group) = 0;
    virtual HRESULT GetStatus(OPCSERVERSTATUS &status) = 0;
    virtual HRESULT RemoveGroup(OPCHANDLE serverGroup, BOOL force) = 0;
    virtual HRESULT CreateGroupEnumerator(OPCENUMSCOPE scope, const IID &iid,
                                          ComPtr<IUnknown> &enumerator) = 0;
};

struct IOPCServerPublicGroups : IUnknown
{
    static constexpr IID Iid = GUIDFromText("{39C13A4E-011E-11D0-9675-0020AFD8ADB3}");
    virtual HRESULT GetPublicGroupByName(const QString &name, const IID &iid,
                                         ComPtr<IUnknown> &group) = 0;
    virtual HRESULT RemovePublicGroup(OPCHANDLE serverGroup, BOOL force) = 0;
};

struct IOPCBrowseServerAddressSpace : IUnknown
{
    // The browse position is state held by the object. ChangeBrowsePosition moves it, and
    // BrowseOPCItemIDs with OPC_BRANCH or OPC_LEAF lists what lies there, so the order of calls
    // matters. QueryOrganization tells whether there is a hierarchy to move in at all.
    static constexpr IID Iid = GUIDFromText("{39C13A4F-011E-11D0-9675-0020AFD8ADB3}");
    virtual HRESULT QueryOrganization(OPCNAMESPACETYPE &organization) = 0;
    virtual HRESULT ChangeBrowsePosition(OPCBROWSEDIRECTION direction, const QString &name) = 0;
    // S_FALSE with an empty enumerator when nothing matches.
    virtual HRESULT BrowseOPCItemIDs(OPCBROWSETYPE browseType, const QString &filterCriteria,
                                     VARTYPE dataTypeFilter, DWORD accessRightsFilter,
                                     ComPtr<IEnumString> &names) = 0;
    // Turns a name from the browse list into the full item id that OPCITEMDEF::szItemID and
    // IOPCItemProperties take.
    virtual HRESULT GetItemID(const QString &itemDataID, QString &itemID) = 0;
    // The paths listed here are values for OPCITEMDEF::szAccessPath.
    virtual HRESULT BrowseAccessPaths(const QString &itemID, ComPtr<IEnumString> &paths) = 0;
};

struct IOPCGroupStateMgt : IUnknown
{
    // GetState reports every setting in one call. SetState reports the rate the server will
    // actually use through revisedUpdateRate.
    static constexpr IID Iid = GUIDFromText("{39C13A50-011E-11D0-9675-0020AFD8ADB3}");
    virtual HRESULT GetState(DWORD &updateRate, BOOL &active, QString &name, LONG &timeBias,
                             float &percentDeadband, LCID &lcid, OPCHANDLE &clientGroup,
                             OPCHANDLE &serverGroup) = 0;
    // Null arguments leave that value as it is.
    virtual HRESULT SetState(const DWORD *requestedUpdateRate, DWORD &revisedUpdateRate,
                             const BOOL *active, const LONG *timeBias, const float *percentDeadband,
                             const LCID *lcid, const OPCHANDLE *clientGroup) = 0;
    virtual HRESULT SetName(const QString &name) = 0;
    // Makes a new group under name with this group's settings and items.
    virtual HRESULT CloneGroup(const QString &name, const IID &iid, ComPtr<IUnknown> &group) = 0;
};

struct IOPCSyncIO : IUnknown
{
    // Read fills values and errors with one entry per serverItems entry, in the same order; check
    // errors[i] before using values[i].
    static constexpr IID Iid = GUIDFromText("{39C13A52-011E-11D0-9675-0020AFD8ADB3}");
    virtual HRESULT Read(OPCDATASOURCE source, std::span<const OPCHANDLE> serverItems,
                         std::vector<OPCITEMSTATE> &values, std::vector<HRESULT> &errors) = 0;
    // values pairs with serverItems by index, so both spans must be equally long.
    virtual HRESULT Write(std::span<const OPCHANDLE> serverItems, std::span<const TVariant> values,
                          std::vector<HRESULT> &errors) = 0;
};

struct IOPCItemMgt : IUnknown
{
    // Items enter a group here, and the hServer of each result feeds the serverItems spans of
    // every other call.
    static constexpr IID Iid = GUIDFromText("{39C13A54-011E-11D0-9675-0020AFD8ADB3}");
    virtual HRESULT AddItems(std::span<const OPCITEMDEF> items, std::vector<OPCITEMRESULT> &results,
                             std::vector<HRESULT> &errors) = 0;
    // ValidateItems checks definitions and reports their results without adding anything;
    // blobUpdate asks for blobs in those results.
    virtual HRESULT ValidateItems(std::span<const OPCITEMDEF> items, BOOL blobUpdate,
                                  std::vector<OPCITEMRESULT> &results,
                                  std::vector<HRESULT> &errors) = 0;
    virtual HRESULT RemoveItems(std::span<const OPCHANDLE> serverItems,
                                std::vector<HRESULT> &errors) = 0;
    virtual HRESULT SetActiveState(std::span<const OPCHANDLE> serverItems, BOOL active,
                                   std::vector<HRESULT> &errors) = 0;
    // Pairs serverItems[i] with clientItems[i]; SetDatatypes pairs them with requestedDataTypes
    // the same way.
    virtual HRESULT SetClientHandles(std::span<const OPCHANDLE> serverItems,
                                     std::span<const OPCHANDLE> clientItems,
                                     std::vector<HRESULT> &errors) = 0;
    virtual HRESULT SetDatatypes(std::span<const OPCHANDLE> serverItems,
                                 std::span<const VARTYPE> requestedDataTypes,
                                 std::vector<HRESULT> &errors) = 0;
    virtual HRESULT CreateEnumerator(const IID &iid, ComPtr<IUnknown> &enumerator) = 0;
};

struct IOPCAsyncIO2 : IUnknown
{
    // Read, Write and Refresh2 return at once with a cancelID for Cancel2. The results arrive
    // later through the client's IOPCDataCallback, carrying the transactionID passed here.
    static constexpr IID Iid = GUIDFromText("{39C13A71-011E-11D0-9675-0020AFD8ADB3}");
    virtual HRESULT Read(std::span<const OPCHANDLE> serverItems, DWORD transactionID,
                         DWORD &cancelID, std::vector<HRESULT> &errors) = 0;
    virtual HRESULT Write(std::span<const OPCHANDLE> serverItems, std::span<const TVariant> values,
                          DWORD transactionID, DWORD &cancelID, std::vector<HRESULT> &errors) = 0;
    virtual HRESULT Refresh2(OPCDATASOURCE source, DWORD transactionID, DWORD &cancelID) = 0;
    virtual HRESULT Cancel2(DWORD cancelID) = 0;
    // Switches the group's OnDataChange calls on or off; GetEnable reads that setting.
    virtual HRESULT SetEnable(BOOL enable) = 0;
    virtual HRESULT GetEnable(BOOL &enable) = 0;
};

// The client's data sink. The arrays hold count entries each; a server always passes them all,
// a missing one shows as a span shorter than count.
struct IOPCDataCallback : IUnknown
{
    // Stop at the shortest of count and the spans: with count 5 and a qualities span of 3 entries,
    // only 3 items have a quality.
    static constexpr IID Iid = GUIDFromText("{39C13A70-011E-11D0-9675-0020AFD8ADB3}");
    virtual HRESULT OnDataChange(DWORD transactionID, OPCHANDLE clientGroup, HRESULT masterQuality,
                                 HRESULT masterError, DWORD count,
                                 std::span<const OPCHANDLE> clientItems,
                                 std::span<const TVariant> values, std::span<const WORD> qualities,
                                 std::span<const FILETIME> timeStamps,
                                 std::span<const HRESULT> errors) = 0;
    virtual HRESULT
    OnReadComplete(DWORD transactionID, OPCHANDLE clientGroup, HRESULT masterQuality,
                   HRESULT masterError, DWORD count, std::span<const OPCHANDLE> clientItems,
                   std::span<const TVariant> values, std::span<const WORD> qualities,
                   std::span<const FILETIME> timeStamps, std::span<const HRESULT> errors) = 0;
    // A write completion carries only handles and errors, one per written item.
    virtual HRESULT OnWriteComplete(DWORD transactionID, OPCHANDLE clientGroup, HRESULT masterError,
                                    DWORD count, std::span<const OPCHANDLE> clientItems,
                                    std::span<const HRESULT> errors) = 0;
    // Answers a Cancel2 and names the transaction that was cancelled.
    virtual HRESULT OnCancelComplete(DWORD transactionID, OPCHANDLE clientGroup) = 0;
};

struct IOPCItemProperties : IUnknown
{
    // The three vectors run in parallel: propertyIDs[i] is described by descriptions[i] and typed
    // by dataTypes[i].
    static constexpr IID Iid = GUIDFromText("{39C13A72-011E-11D0-9675-0020AFD8ADB3}");
    virtual HRESULT QueryAvailableProperties(const QString &itemID, std::vector<DWORD> &propertyIDs,
                                             std::vector<QString> &descriptions,
                                             std::vector<VARTYPE> &dataTypes) = 0;
    // data and errors follow the order of propertyIDs.
    virtual HRESULT GetItemProperties(const QString &itemID, std::span<const DWORD> propertyIDs,
                                      std::vector<TVariant> &data,
                                      std::vector<HRESULT> &errors) = 0;
    // Gives, for each property, an item id under which that property can be added as an item of
    // its own.
    virtual HRESULT LookupItemIDs(const QString &itemID, std::span<const DWORD> propertyIDs,
                                  std::vector<QString> &newItemIDs,
                                  std::vector<HRESULT> &errors) = 0;
};

struct IOPCCommon : IUnknown
{
    // SetLocaleID takes one of the ids that QueryAvailableLocaleIDs lists and sets the language
    // GetErrorString answers in.
    static constexpr IID Iid = GUIDFromText("{F31DFDE2-07B6-11D2-B2D8-0060083BA1FB}");
    virtual HRESULT SetLocaleID(LCID lcid) = 0;
    virtual HRESULT GetLocaleID(LCID &lcid) = 0;
    virtual HRESULT QueryAvailableLocaleIDs(std::vector<LCID> &lcids) = 0;
    virtual HRESULT GetErrorString(HRESULT error, QString &text) = 0;
    virtual HRESULT SetClientName(const QString &name) = 0;
};

// The client's shutdown sink; a null reason means the server gave none.
struct IOPCShutdown : IUnknown
{
    // The server calls this on the client's sink to ask it to release its references to the
    // server.
    static constexpr IID Iid = GUIDFromText("{F31DFDE1-07B6-11D2-B2D8-0060083BA1FB}");
    virtual HRESULT ShutdownRequest(const QString &reason) = 0;
};

struct IOPCServerList : IUnknown
{
    // Typical use: put CATID_OPCDAServer20 in implemented, then call GetClassDetails for each
    // CLSID that classes yields.
    static constexpr IID Iid = GUIDFromText("{13486D50-4821-11D2-A494-3CB306C10000}");
    virtual HRESULT EnumClassesOfCategories(std::span<const GUID> implemented,
                                            std::span<const GUID> required,
                                            ComPtr<IEnumGUID> &classes) = 0;
    virtual HRESULT GetClassDetails(const CLSID &clsid, QString &progID, QString &userType) = 0;
    virtual HRESULT CLSIDFromProgID(const QString &progID, CLSID &clsid) = 0;
};

struct IPersistFile : IUnknown
{
    static constexpr IID Iid = GUIDFromText("{0000010B-0000-0000-C000-000000000046}");
    virtual HRESULT GetClassID(CLSID &clsid) = 0;
    // S_OK when there are unsaved changes and S_FALSE when there are none.
    virtual HRESULT IsDirty() = 0;
    virtual HRESULT Load(const QString &fileName, DWORD mode) = 0;
    virtual HRESULT Save(const QString &fileName, BOOL remember) = 0;
    virtual HRESULT SaveCompleted(const QString &fileName) = 0;
    virtual HRESULT GetCurFile(QString &fileName) = 0;
};
