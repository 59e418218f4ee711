// Positions in a list its owner keeps, found by a hash of their key: an open-addressing table of
// eight-byte slots, at most half full, so a key costs a few bytes instead of a node with a copy.
#pragma once

#include <QtGlobal>
#include <cstddef>
#include <optional>
#include <vector>

class TPositionIndex
{
public:
    // A position whose key hashes to hash and for which matches(position) holds.
    template <typename Matches> std::optional<quint32> Find(quint32 hash, Matches matches) const
    {
        if (m_Slots.empty())
            return std::nullopt;
        const std::size_t mask = m_Slots.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const TSlot &slot = m_Slots[i];
            if (slot.Position == Free)
                return std::nullopt;
            if (slot.Hash == hash && matches(slot.Position))
                return slot.Position;
        }
    }

    // The caller makes sure no equal key is in the table.
    void Add(quint32 position, quint32 hash);
    void Clear();

private:
    static constexpr quint32 Free = ~0u;
    struct TSlot
    {
        quint32 Position = Free;
        quint32 Hash = 0;
    };
    void Place(TSlot slot);

    std::vector<TSlot> m_Slots;
    std::size_t m_Count = 0;
};
