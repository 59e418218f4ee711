#include "cache/xDataCache.h"

#include <QHashFunctions>
#include <algorithm>
#include <cstdint>
#include <ctime>

EInvalidDataCacheItemID::EInvalidDataCacheItemID() : Exception(QStringLiteral("Ungültige ItemID"))
{
}

namespace {
// An entry keeps a handful of texts: growing by two wastes less than doubling.
void ReserveValue(std::vector<QString> &values)
{
    if (values.size() == values.capacity())
        values.reserve(values.size() + 2);
}
} // namespace

// TDataCacheItem

TDataCacheItem::TDataCacheItem(const QString &AID)
{
    if (AID.isEmpty())
        RaiseMissingParameter(QStringLiteral("TDataCacheItem.Create"), QStringLiteral("AID"));
    m_ID = AID;
    Clear();
}

void TDataCacheItem::Clear()
{
    m_TimeStamp = TZonedDateTime{};
    m_Quality = 0;
}

TDataCacheValue TDataCacheItem::GetValue() const
{
    return {m_Value, m_TimeStamp, m_Quality};
}

void TDataCacheItem::SetValue(const TVariant &value, quint16 quality,
                              const TZonedDateTime &timeStamp)
{
    m_Value = value;
    m_Quality = quality;
    m_TimeStamp = timeStamp;
}

std::vector<TDataCacheAttribute> TDataCacheItem::Attributes() const
{
    std::vector<TDataCacheAttribute> attributes;
    attributes.reserve(m_AttributeNames.size());
    auto value = m_AttributeValues.cbegin();
    for (const quint32 slot : m_AttributeNames)
        attributes.push_back({TDataCacheAttributeName::FromId(slot).Text(),
                              (slot & HasValueBit) ? *value++ : QString()});
    return attributes;
}

TDataCacheItem::TAttributeSlot TDataCacheItem::FindAttribute(TDataCacheAttributeName name) const
{
    TAttributeSlot slot;
    const int valued = static_cast<int>(m_AttributeValues.size());
    slot.ValueIndex = valued;
    if (name.IsNull())
        return slot;
    // From both ends at once: the attributes written on every cycle were added either first (by
    // the acquisition, before any table registered) or last (the column states).
    int valuedBefore = 0, valuedAfter = 0; // outside [front, back]
    for (int front = 0, back = static_cast<int>(m_AttributeNames.size()) - 1; front <= back;
         ++front, --back) {
        const quint32 first = m_AttributeNames[static_cast<std::size_t>(front)];
        if (name.Matches(first & TDataCacheAttributeName::IdMask)) {
            slot.Position = front;
            slot.ValueIndex = valuedBefore;
            return slot;
        }
        valuedBefore += (first & HasValueBit) ? 1 : 0;
        const quint32 last = m_AttributeNames[static_cast<std::size_t>(back)];
        valuedAfter += (last & HasValueBit) ? 1 : 0;
        if (front != back && name.Matches(last & TDataCacheAttributeName::IdMask)) {
            slot.Position = back;
            slot.ValueIndex = valued - valuedAfter;
            return slot;
        }
    }
    return slot;
}

void TDataCacheItem::AddAttribute(const QString &AName, const QString &value)
{
    if (AName.isEmpty())
        RaiseMissingParameter(QStringLiteral("TDataCacheItem.AddAttribute"),
                              QStringLiteral("AName"));
    AddAttribute(TDataCacheAttributeName(AName), value);
}

void TDataCacheItem::AddAttribute(TDataCacheAttributeName name, const QString &value)
{
    const QString where = QStringLiteral("TDataCacheItem.AddAttribute");
    if (name.IsNull())
        RaiseMissingParameter(where, QStringLiteral("AName"));
    if (FindAttribute(name).Position >= 0)
        RaiseInternalError(
            where, QStringLiteral(
                       "Es ist bereits ein Attribut mit dem Namen \"%1\" in Attributes enthalten.")
                       .arg(name.Text()));
    if (value.isEmpty()) {
        m_AttributeNames.push_back(name.Id());
        return;
    }
    ReserveValue(m_AttributeValues);
    m_AttributeValues.push_back(value);
    m_AttributeNames.push_back(name.Id() | HasValueBit);
}

bool TDataCacheItem::HasAttribute(const QString &name) const
{
    return HasAttribute(TDataCacheAttributeName::Find(name));
}

bool TDataCacheItem::HasAttribute(TDataCacheAttributeName name) const
{
    return FindAttribute(name).Position >= 0;
}

const QString *TDataCacheItem::AttributeValue(TDataCacheAttributeName name) const
{
    static const QString empty;
    const TAttributeSlot slot = FindAttribute(name);
    if (slot.Position < 0)
        return nullptr;
    if (!(m_AttributeNames[static_cast<std::size_t>(slot.Position)] & HasValueBit))
        return &empty;
    return &m_AttributeValues[static_cast<std::size_t>(slot.ValueIndex)];
}

void TDataCacheItem::RaiseNotFound(const QString &name)
{
    RaiseInternalError(
        QStringLiteral("TDataCacheItem.ReadAttributes"),
        QStringLiteral("Es wurde kein Wert mit dem Namen \"%1\" in Attributes gefunden.")
            .arg(name));
}

QString TDataCacheItem::ReadAttributes(const QString &name) const
{
    const QString *value = AttributeValue(TDataCacheAttributeName::Find(name));
    if (!value)
        RaiseNotFound(name);
    return *value;
}

QString TDataCacheItem::ReadAttributes(TDataCacheAttributeName name) const
{
    const QString *value = AttributeValue(name);
    if (!value)
        RaiseNotFound(name.Text());
    return *value;
}

void TDataCacheItem::WriteAttribute(const QString &name, const QString &value)
{
    // Only a name that is added needs a place in the table; one never seen is absent here.
    const TDataCacheAttributeName known = TDataCacheAttributeName::Find(name);
    if (known.IsNull() || FindAttribute(known).Position < 0)
        AddAttribute(name, value);
    else
        WriteAttribute(known, value);
}

void TDataCacheItem::WriteAttribute(TDataCacheAttributeName name, const QString &value)
{
    const TAttributeSlot slot = FindAttribute(name);
    if (slot.Position < 0) {
        AddAttribute(name, value);
        return;
    }
    const auto position = m_AttributeNames.begin() + slot.Position;
    const auto valuePosition = m_AttributeValues.begin() + slot.ValueIndex;
    const bool hadValue = *position & HasValueBit;
    if (value.isEmpty()) {
        m_AttributeNames.erase(position);
        if (hadValue)
            m_AttributeValues.erase(valuePosition);
    } else if (hadValue) {
        *valuePosition = value;
    } else {
        ReserveValue(m_AttributeValues);
        m_AttributeValues.insert(m_AttributeValues.begin() + slot.ValueIndex, value);
        *position |= HasValueBit;
    }
}

// TDataCache

TDataCache::~TDataCache()
{
    Clear();
}

namespace {
quint32 IDHash(const QString &ID)
{
    const std::uint64_t hash = qHash(ID);
    return quint32(hash ^ (hash >> 32));
}
} // namespace

TDataCacheItem *TDataCache::At(int index) const
{
    // The entries are the cache's own; const only keeps the list from changing here.
    return const_cast<TDataCacheItem *>(&m_Items[static_cast<std::size_t>(index)]);
}

TDataCacheItem *TDataCache::Add(const QString &ID)
{
    std::lock_guard guard(m_Lock);
    // A rejected ID throws from the constructor, and the list stays as it was.
    m_Items.emplace_back(ID);
    const int position = static_cast<int>(m_Items.size() - 1);
    // Only the first entry of an ID is ever found, so a later duplicate leaves the index alone.
    const quint32 hash = IDHash(ID);
    if (FindPosition(ID, hash) < 0)
        m_Index.Add(static_cast<quint32>(position), hash);
    return At(position);
}

void TDataCache::Clear()
{
    std::lock_guard guard(m_Lock);
    m_Items.clear();
    m_Index.Clear();
}

int TDataCache::Count() const
{
    std::lock_guard guard(m_Lock);
    return static_cast<int>(m_Items.size());
}

TDataCacheItem *TDataCache::Items(int index) const
{
    std::lock_guard guard(m_Lock);
    if (index < 0 || index >= static_cast<int>(m_Items.size()))
        throw EListError(index);
    return At(index);
}

int TDataCache::FindPosition(const QString &ID, quint32 hash) const
{
    const auto position = m_Index.Find(
        hash, [&](quint32 at) { return m_Items[static_cast<std::size_t>(at)].ID() == ID; });
    return position ? static_cast<int>(*position) : -1;
}

int TDataCache::IndexOf(const QString &ID) const
{
    std::lock_guard guard(m_Lock);
    return FindPosition(ID, IDHash(ID));
}

bool TDataCache::Exists(const QString &ID) const
{
    return IndexOf(ID) >= 0;
}

TDataCacheItem *TDataCache::Lookup(const QString &ID, int &IndexHint) const
{
    if (IndexHint >= 0 && IndexHint < static_cast<int>(m_Items.size())) {
        TDataCacheItem *hinted = At(IndexHint);
        // Callers usually hold a copy of the entry's own ID: the same letters, not compared.
        const QString &id = hinted->ID();
        if ((id.constData() == ID.constData() && id.size() == ID.size()) || id == ID)
            return hinted;
    }
    const int index = FindPosition(ID, IDHash(ID));
    if (index < 0)
        return nullptr;
    IndexHint = index;
    return At(index);
}

TDataCacheItem *TDataCache::Find(const QString &ID, int &IndexHint) const
{
    if (TDataCacheItem *item = Lookup(ID, IndexHint))
        return item;
    IndexHint = -1;
    throw EInvalidDataCacheItemID();
}

TDataCacheItem *TDataCache::FindItem(const QString &ID, int &IndexHint) const
{
    std::lock_guard guard(m_Lock);
    return Find(ID, IndexHint);
}

TDataCacheItem *TDataCache::TryFindItem(const QString &ID, int &IndexHint) const
{
    std::lock_guard guard(m_Lock);
    return Lookup(ID, IndexHint);
}

TDataCacheValue TDataCache::GetValue(const QString &ID, int &IndexHint) const
{
    std::lock_guard guard(m_Lock);
    return Find(ID, IndexHint)->GetValue();
}

TZonedDateTime TDataCache::ConvertTimeStamp(const FILETIME &timeStamp)
{
    // The items of one data change mostly share their time stamp, and the bias in force changes
    // only from one second to the next: a repeat within the same second converts alike, without
    // asking the time zone again. The second is read first, so a conversion that straddles
    // a change is never reused in the later second.
    thread_local struct
    {
        std::uint64_t Stamp = 0;
        std::time_t Second = -1;
        TZonedDateTime Converted;
    } last;
    const std::time_t second = std::time(nullptr);
    const std::uint64_t stamp = FileTimeToUInt64(timeStamp);
    if (stamp != last.Stamp || second != last.Second) {
        last.Converted = FileTimeToLocalWithTimeZone(timeStamp);
        last.Stamp = stamp;
        last.Second = second;
    }
    return last.Converted;
}

void TDataCache::SetValue(const QString &ID, int &IndexHint, const TVariant &value,
                          const FILETIME &timeStamp, quint16 quality)
{
    // The conversion reads no cache state, so it runs before the lock is taken.
    SetValue(ID, IndexHint, value, ConvertTimeStamp(timeStamp), quality);
}

void TDataCache::SetValue(const QString &ID, int &IndexHint, const TVariant &value,
                          const TZonedDateTime &timeStamp, quint16 quality)
{
    std::lock_guard guard(m_Lock);
    Find(ID, IndexHint)->SetValue(value, quality, timeStamp);
}

QString TDataCache::ReadAttribute(const QString &ID, int IndexHint, const QString &name) const
{
    std::lock_guard guard(m_Lock);
    return Find(ID, IndexHint)->ReadAttributes(name);
}

void TDataCache::WriteAttribute(const QString &ID, int &IndexHint, const QString &name,
                                const QString &value)
{
    std::lock_guard guard(m_Lock);
    Find(ID, IndexHint)->WriteAttribute(name, value);
}

void TDataCache::WriteAttribute(const QString &ID, int &IndexHint, TDataCacheAttributeName name,
                                const QString &value)
{
    std::lock_guard guard(m_Lock);
    Find(ID, IndexHint)->WriteAttribute(name, value);
}

// TSingletonDataCache

namespace {
// The class-level reference, guarded so that threads racing for the first Instance() or a
// release never see two caches or free one twice.
std::mutex &InstanceLock()
{
    static std::mutex lock;
    return lock;
}
TSingletonDataCache *RegisteredInstance = nullptr;
} // namespace

TSingletonDataCache::~TSingletonDataCache()
{
    std::lock_guard guard(InstanceLock());
    if (RegisteredInstance == this)
        RegisteredInstance = nullptr;
}

TSingletonDataCache *TSingletonDataCache::AccessInstance(int request)
{
    std::lock_guard guard(InstanceLock());
    switch (request) {
    case arGet: return RegisteredInstance;
    case arCreate:
        if (!RegisteredInstance)
            RegisteredInstance = new TSingletonDataCache;
        return RegisteredInstance;
    case arForget: RegisteredInstance = nullptr; return nullptr;
    default: throw Exception(QStringLiteral("Illegal request %1 in AccessInstance").arg(request));
    }
}

void TSingletonDataCache::ReleaseInstance()
{
    TSingletonDataCache *instance = nullptr;
    {
        // Taken and unregistered in one step, so two releases cannot free the same cache.
        std::lock_guard guard(InstanceLock());
        std::swap(instance, RegisteredInstance);
    }
    delete instance;
}
