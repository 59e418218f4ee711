// A map from 32-bit handles to small values in one flat array (open addressing, linear probing,
// at most four fifths full with erased slots counted): groups of tens of thousands of items look
// their items up by handle, and a node-based map costs a heap block and a bucket per item for that.
// Handles are counters, so a handle's slot is the handle itself (its high half folded in): a
// group's handles lie side by side and a callback that names them in order walks the array.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

template <class Value> class TFlatHandleMap
{
public:
    using Key = std::uint32_t;

    std::size_t size() const { return m_Count + (m_Zero ? 1 : 0) + (m_Max ? 1 : 0); }
    bool empty() const { return size() == 0; }

    void clear()
    {
        m_Slots.clear();
        m_Slots.shrink_to_fit();
        m_Count = 0;
        m_Erased = 0;
        m_Zero.reset();
        m_Max.reset();
    }

    // Null when key is absent; valid until the map changes.
    const Value *find(Key key) const
    {
        if (const std::optional<Value> *special = Special(key))
            return *special ? &**special : nullptr;
        const std::size_t i = Locate(key);
        return i == None ? nullptr : &m_Slots[i].Data;
    }
    Value *find(Key key) { return const_cast<Value *>(std::as_const(*this).find(key)); }
    bool contains(Key key) const { return find(key) != nullptr; }

    void insert_or_assign(Key key, const Value &value)
    {
        if (std::optional<Value> *special = Special(key)) {
            *special = value;
            return;
        }
        if (Value *existing = find(key)) {
            *existing = value;
            return;
        }
        if (5 * (m_Count + m_Erased + 1) > 4 * m_Slots.size())
            Rehash(m_Count + 1);
        std::size_t i = Home(key);
        while (m_Slots[i].Handle != Free && m_Slots[i].Handle != Erased)
            i = Next(i);
        if (m_Slots[i].Handle == Erased)
            --m_Erased;
        m_Slots[i] = {key, value};
        ++m_Count;
    }

    // Whether key was there.
    bool erase(Key key)
    {
        if (std::optional<Value> *special = Special(key)) {
            const bool had = special->has_value();
            special->reset();
            return had;
        }
        const std::size_t i = Locate(key);
        if (i == None)
            return false;
        // Marked, not emptied, so that the probe runs through the slot stay whole; an emptied
        // map starts afresh.
        m_Slots[i] = {Erased, Value{}};
        --m_Count;
        ++m_Erased;
        if (m_Count == 0) {
            std::fill(m_Slots.begin(), m_Slots.end(), TSlot{});
            m_Erased = 0;
        }
        return true;
    }

private:
    // Two handles mark slots; their values live beside the array.
    static constexpr Key Free = 0;
    static constexpr Key Erased = 0xFFFFFFFFu;
    struct TSlot
    {
        Key Handle = Free;
        Value Data{};
    };

    static constexpr std::size_t None = static_cast<std::size_t>(-1);

    // The slot of key, or None. Ends at a free slot: there is always one.
    std::size_t Locate(Key key) const
    {
        if (m_Slots.empty())
            return None;
        for (std::size_t i = Home(key);; i = Next(i)) {
            if (m_Slots[i].Handle == key)
                return i;
            if (m_Slots[i].Handle == Free)
                return None;
        }
    }
    const std::optional<Value> *Special(Key key) const
    {
        return key == Free ? &m_Zero : key == Erased ? &m_Max : nullptr;
    }
    std::optional<Value> *Special(Key key)
    {
        return const_cast<std::optional<Value> *>(std::as_const(*this).Special(key));
    }
    std::size_t Home(Key key) const { return (key ^ (key >> 16)) & (m_Slots.size() - 1); }
    std::size_t Next(std::size_t i) const { return (i + 1) & (m_Slots.size() - 1); }

    // Room for count entries at most half full, without the erased slots.
    void Rehash(std::size_t count)
    {
        std::vector<TSlot> old(std::max<std::size_t>(16, std::bit_ceil(2 * count)));
        old.swap(m_Slots);
        m_Erased = 0;
        for (const TSlot &slot : old) {
            if (slot.Handle == Free || slot.Handle == Erased)
                continue;
            std::size_t i = Home(slot.Handle);
            while (m_Slots[i].Handle != Free)
                i = Next(i);
            m_Slots[i] = slot;
        }
    }

    std::vector<TSlot> m_Slots; // empty or a power of two long
    std::size_t m_Count = 0;    // slots in use
    std::size_t m_Erased = 0;   // slots marked erased
    std::optional<Value> m_Zero;
    std::optional<Value> m_Max;
};
