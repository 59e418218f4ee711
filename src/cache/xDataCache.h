// The data cache: the latest value, quality and time stamp of every configured item, keyed by the
// item's alias, plus named text attributes other parts publish per item.
#pragma once

#include "cache/DataCacheAttributeName.h"
#include "cache/PositionIndex.h"
#include "platform/com/FileTime.h"
#include "platform/com/Variant.h"
#include "platform/system/Exception.h"
#include "settings/ZonedDateTime.h"

#include <QString>
#include <QtGlobal>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Raised when no entry has the requested ID.
class EInvalidDataCacheItemID : public Exception
{
public:
    EInvalidDataCacheItemID();
};

struct TDataCacheAttribute
{
    QString Name;
    QString Value;
};

// What GetValue hands out: copies, so the caller may keep them after the lock is gone.
struct TDataCacheValue
{
    TVariant Value;
    TZonedDateTime TimeStamp;
    quint16 Quality = 0;
};

class TDataCacheItem
{
public:
    explicit TDataCacheItem(const QString &AID);
    TDataCacheItem(const TDataCacheItem &) = delete;
    TDataCacheItem &operator=(const TDataCacheItem &) = delete;

    const QString &ID() const { return m_ID; }
    const TVariant &Value() const { return m_Value; }
    quint16 Quality() const { return m_Quality; }
    const TZonedDateTime &TimeStamp() const { return m_TimeStamp; }
    // In insertion order; a copy made on each call.
    std::vector<TDataCacheAttribute> Attributes() const;
    int AttributeCount() const { return static_cast<int>(m_AttributeNames.size()); }

    // Resets time stamp and quality; value and attributes stay.
    void Clear();

    TDataCacheValue GetValue() const;
    void SetValue(const TVariant &value, quint16 quality, const TZonedDateTime &timeStamp);

    // Attribute names are compared without regard to case.
    void AddAttribute(const QString &AName, const QString &value);
    bool HasAttribute(const QString &name) const;
    QString ReadAttributes(const QString &name) const;
    // Adds when absent (even with an empty value), replaces a present one, and removes a present
    // one when value is empty.
    void WriteAttribute(const QString &name, const QString &value);

    // The same with a name interned beforehand: no text is compared. AddAttribute and
    // WriteAttribute raise the missing-parameter error for a null name.
    void AddAttribute(TDataCacheAttributeName name, const QString &value);
    bool HasAttribute(TDataCacheAttributeName name) const;
    QString ReadAttributes(TDataCacheAttributeName name) const;
    void WriteAttribute(TDataCacheAttributeName name, const QString &value);
    // The value without a copy (an empty attribute gives an empty text), null when absent; valid
    // until the entry's attributes change.
    const QString *AttributeValue(TDataCacheAttributeName name) const;

private:
    struct TAttributeSlot
    {
        int Position = -1;  // in m_AttributeNames, -1 when absent
        int ValueIndex = 0; // in m_AttributeValues: where its value is or would go
    };
    TAttributeSlot FindAttribute(TDataCacheAttributeName name) const;
    [[noreturn]] static void RaiseNotFound(const QString &name);

    QString m_ID;
    TVariant m_Value;
    quint16 m_Quality = 0;
    TZonedDateTime m_TimeStamp;
    // Most attributes of a large document are empty (a table's column list on the entries that
    // do not feed it): each is a name id with HasValueBit clear, and only the others keep a text,
    // in m_AttributeValues in the same order.
    static constexpr quint32 HasValueBit = 0x80000000u;
    std::vector<quint32> m_AttributeNames;
    std::vector<QString> m_AttributeValues;
};

// A reentrant lock whose reentry costs no atomic operation: callers that hold the cache's lock
// for a batch make every operation inside it lock again.
class TReentrantLock
{
public:
    void lock()
    {
        const std::thread::id self = std::this_thread::get_id();
        if (m_Owner.load(std::memory_order_relaxed) == self) {
            ++m_Depth;
            return;
        }
        m_Mutex.lock();
        m_Owner.store(self, std::memory_order_relaxed);
        m_Depth = 1;
    }
    void unlock()
    {
        if (--m_Depth > 0)
            return;
        m_Owner.store(std::thread::id(), std::memory_order_relaxed);
        m_Mutex.unlock();
    }

private:
    std::mutex m_Mutex;
    // Written only by the thread that holds m_Mutex; a thread reads its own id back only if it
    // wrote it itself.
    std::atomic<std::thread::id> m_Owner{};
    int m_Depth = 0;
};

// Every operation holds the cache's reentrant lock for its whole run. Entries handed out stay
// valid until Clear or destruction; touching them directly from another thread needs Lock().
class TDataCache
{
public:
    TDataCache() = default;
    virtual ~TDataCache();
    TDataCache(const TDataCache &) = delete;
    TDataCache &operator=(const TDataCache &) = delete;

    // For callers that need several operations to be atomic.
    void Lock() const { m_Lock.lock(); }
    void Unlock() const { m_Lock.unlock(); }
    // BasicLockable, so std::scoped_lock and std::unique_lock can hold the cache.
    void lock() const { Lock(); }
    void unlock() const { Unlock(); }

    // Appends without looking for an existing entry of that ID: callers test Exists first.
    TDataCacheItem *Add(const QString &ID);
    void Clear();
    int Count() const;
    // EListError outside 0..Count-1.
    TDataCacheItem *Items(int index) const;
    // First position with exactly that ID, -1 if none.
    int IndexOf(const QString &ID) const;
    bool Exists(const QString &ID) const;

    // Returns the entry at IndexHint when it has that ID; otherwise searches and corrects
    // IndexHint (to -1 before raising EInvalidDataCacheItemID).
    TDataCacheItem *FindItem(const QString &ID, int &IndexHint) const;
    // The same without raising: null for an unknown ID, and then IndexHint stays as it was.
    TDataCacheItem *TryFindItem(const QString &ID, int &IndexHint) const;

    TDataCacheValue GetValue(const QString &ID, int &IndexHint) const;
    // An OPC time stamp (UTC) as the zone-tagged local date-time the cache stores.
    static TZonedDateTime ConvertTimeStamp(const FILETIME &timeStamp);
    // An OPC time stamp (UTC) is stored as a zone-tagged local date-time.
    void SetValue(const QString &ID, int &IndexHint, const TVariant &value,
                  const FILETIME &timeStamp, quint16 quality);
    void SetValue(const QString &ID, int &IndexHint, const TVariant &value,
                  const TZonedDateTime &timeStamp, quint16 quality);
    // Takes the hint by value: reading never moves the caller's hint.
    QString ReadAttribute(const QString &ID, int IndexHint, const QString &name) const;
    void WriteAttribute(const QString &ID, int &IndexHint, const QString &name,
                        const QString &value);
    void WriteAttribute(const QString &ID, int &IndexHint, TDataCacheAttributeName name,
                        const QString &value);

private:
    // Both run under the lock their caller holds; Find raises where Lookup answers null.
    TDataCacheItem *Lookup(const QString &ID, int &IndexHint) const;
    TDataCacheItem *Find(const QString &ID, int &IndexHint) const;

    TDataCacheItem *At(int index) const;
    // -1 when no entry has that ID.
    int FindPosition(const QString &ID, quint32 hash) const;

    mutable TReentrantLock m_Lock;
    // A deque keeps every entry where it was while the list grows, without an allocation each.
    std::deque<TDataCacheItem> m_Items;
    // The position of each ID's first entry; lookups by alias run for every column of every
    // write.
    TPositionIndex m_Index;
};

// The one cache of the process.
class TSingletonDataCache : public TDataCache
{
public:
    TSingletonDataCache() = default;
    // Destroying the registered instance, by whatever path, unregisters it first.
    ~TSingletonDataCache() override;

    enum : int { arGet = 0, arCreate = 1, arForget = 2 };
    // arGet: the registered instance or null; arCreate: creates it when there is none;
    // arForget: unregisters it without freeing and returns null. Anything else raises.
    static TSingletonDataCache *AccessInstance(int request);
    static TSingletonDataCache *Instance() { return AccessInstance(arCreate); }
    // Frees the registered instance, if any.
    static void ReleaseInstance();
};
