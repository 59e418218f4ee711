// A map from 32-bit handles to small values in one flat array (open addressing, linear probing,
// at most four fifths full): groups of tens of thousands of items look their items up by handle,
// and a node-based map costs a heap block and a bucket per item for that. Handles are spread by
// Fibonacci hashing, so the consecutive handles of a group probe hardly ever.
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

    std::size_t size() const { return m_Count + (m_Zero ? 1 : 0); }
    bool empty() const { return size() == 0; }

    void clear()
    {
        m_Slots.clear();
        m_Slots.shrink_to_fit();
        m_Count = 0;
        m_Zero.reset();
    }

    // Null when key is absent; valid until the map changes.
    const Value *find(Key key) const
    {
        if (key == Empty)
            return m_Zero ? &*m_Zero : nullptr;
        if (m_Slots.empty())
            return nullptr;
        for (std::size_t i = Home(key);; i = Next(i)) {
            if (m_Slots[i].Handle == key)
                return &m_Slots[i].Data;
            if (m_Slots[i].Handle == Empty)
                return nullptr;
        }
    }
    Value *find(Key key) { return const_cast<Value *>(std::as_const(*this).find(key)); }
    bool contains(Key key) const { return find(key) != nullptr; }

    void insert_or_assign(Key key, const Value &value)
    {
        if (key == Empty) {
            m_Zero = value;
            return;
        }
        if (Value *existing = find(key)) {
            *existing = value;
            return;
        }
        if (5 * (m_Count + 1) > 4 * m_Slots.size())
            Rehash(std::max<std::size_t>(16, 2 * m_Slots.size()));
        std::size_t i = Home(key);
        while (m_Slots[i].Handle != Empty)
            i = Next(i);
        m_Slots[i] = {key, value};
        ++m_Count;
    }

    // Whether key was there.
    bool erase(Key key)
    {
        if (key == Empty) {
            const bool had = m_Zero.has_value();
            m_Zero.reset();
            return had;
        }
        if (m_Slots.empty())
            return false;
        std::size_t hole = Home(key);
        while (m_Slots[hole].Handle != key) {
            if (m_Slots[hole].Handle == Empty)
                return false;
            hole = Next(hole);
        }
        // Backward shift: every entry after the hole that may not stay behind it moves into it, so
        // no probe sequence is ever cut short and no tombstones pile up.
        for (std::size_t i = Next(hole); m_Slots[i].Handle != Empty; i = Next(i)) {
            const std::size_t home = Home(m_Slots[i].Handle);
            const bool between =
                hole <= i ? (hole < home && home <= i) : (hole < home || home <= i);
            if (!between) {
                m_Slots[hole] = m_Slots[i];
                hole = i;
            }
        }
        m_Slots[hole] = {};
        --m_Count;
        return true;
    }

private:
    static constexpr Key Empty = 0;
    struct TSlot
    {
        Key Handle = Empty;
        Value Data{};
    };

    std::size_t Home(Key key) const
    {
        return static_cast<std::size_t>((key * 0x9E3779B9u) >> Shift()) & (m_Slots.size() - 1);
    }
    unsigned Shift() const
    {
        return 32u - static_cast<unsigned>(std::bit_width(m_Slots.size() - 1));
    }
    std::size_t Next(std::size_t i) const { return (i + 1) & (m_Slots.size() - 1); }

    void Rehash(std::size_t size)
    {
        std::vector<TSlot> old(size);
        old.swap(m_Slots);
        for (const TSlot &slot : old) {
            if (slot.Handle == Empty)
                continue;
            std::size_t i = Home(slot.Handle);
            while (m_Slots[i].Handle != Empty)
                i = Next(i);
            m_Slots[i] = slot;
        }
    }

    std::vector<TSlot> m_Slots;  // empty or a power of two long
    std::size_t m_Count = 0;     // occupied slots
    std::optional<Value> m_Zero; // key 0 marks free slots, so its value lives here
};
