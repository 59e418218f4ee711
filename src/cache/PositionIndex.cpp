/*
 * Grows the table by doubling before an Add would make it more than half full, then rehashes every
 * filled slot. It places entries by linear probing from the hash masked to the power-of-two size,
 * so a probe always meets a free slot.
 */
#include "cache/PositionIndex.h"

#include <algorithm>
#include <utility>

void TPositionIndex::Add(quint32 position, quint32 hash)
{
    // Example: the first Add makes 16 slots; the ninth, at count 8, doubles them to 32.
    if (2 * (m_Count + 1) > m_Slots.size()) {
        std::vector<TSlot> old(std::max<std::size_t>(16, 2 * m_Slots.size()));
        std::swap(old, m_Slots);
        for (const TSlot &slot : old)
            if (slot.Position != Free)
                Place(slot);
    }
    Place({position, hash});
    ++m_Count;
}

void TPositionIndex::Clear()
{
    m_Slots = {};
    m_Count = 0;
}

void TPositionIndex::Place(TSlot slot)
{
    const std::size_t mask = m_Slots.size() - 1;
    std::size_t i = slot.Hash & mask;
    while (m_Slots[i].Position != Free)
        i = (i + 1) & mask;
    m_Slots[i] = slot;
}
