/*
 * Compares the handle map with std::map under random inserts, reassignments and erasures, and with
 * long runs of consecutive handles that are erased and reused. Size, find, contains, the result of
 * erase, copying and clear are all checked against the expected contents.
 */
#include "platform/system/FlatHandleMap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

namespace {

// Every lookup agrees with std::map through inserts, reassignments and erasures; random handles
// collide and make probe runs wrap around the table's end. Handle 0 and the largest included.
TEST(FlatHandleMapTest, AgreesWithAnOrderedMapThroughRandomChanges)
{
    // A fixed seed makes every run repeat the same steps, so a reported step and probe can be
    // reproduced.
    std::mt19937 random(7);
    std::vector<std::uint32_t> pool{0, UINT32_MAX};
    for (int i = 0; i < 400; ++i)
        pool.push_back(std::uint32_t(random()));
    std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1);

    TFlatHandleMap<std::uint32_t> flat;
    std::map<std::uint32_t, std::uint32_t> reference;
    for (int step = 0; step < 20000; ++step) {
        const std::uint32_t key = pool[pick(random)];
        // About two steps in three insert or reassign, and the rest erase, so the map both grows
        // and leaves erased slots behind.
        if (random() % 3 != 0) {
            flat.insert_or_assign(key, std::uint32_t(step));
            reference[key] = std::uint32_t(step);
        } else {
            // erase reports true exactly when std::map removed one entry.
            EXPECT_EQ(flat.erase(key), reference.erase(key) == 1) << key;
        }
        // A full comparison every 97 steps, starting at step 0, is enough to keep 20000 steps
        // affordable.
        if (step % 97 != 0)
            continue;
        ASSERT_EQ(flat.size(), reference.size());
        for (const std::uint32_t probe : pool) {
            const auto it = reference.find(probe);
            const std::uint32_t *found = flat.find(probe);
            ASSERT_EQ(found != nullptr, it != reference.end()) << step << " " << probe;
            if (found)
                EXPECT_EQ(*found, it->second) << probe;
        }
    }
    // The copy is taken before clear and must keep its own entries; reference is not empty at this
    // point, so begin() is valid.
    const TFlatHandleMap<std::uint32_t> copy = flat;
    EXPECT_EQ(copy.size(), flat.size());
    flat.clear();
    EXPECT_TRUE(flat.empty());
    EXPECT_FALSE(flat.contains(0));
    EXPECT_TRUE(copy.contains(reference.begin()->first));
}

TEST(FlatHandleMapTest, ConsecutiveHandlesStayFindableThroughRemovalsAndReuse)
{
    TFlatHandleMap<const int *> items;
    const int marker = 0;
    for (std::uint32_t h = 1; h <= 50000; ++h)
        items.insert_or_assign(h, &marker);
    EXPECT_EQ(items.size(), 50000u);
    for (std::uint32_t h = 1; h <= 50000; h += 2)
        ASSERT_TRUE(items.erase(h));
    // Erasing a handle that is already gone returns false.
    ASSERT_FALSE(items.erase(1));
    // New handles go on counting; a handle whose slot is marked erased comes back.
    for (std::uint32_t h = 50001; h <= 60000; ++h)
        items.insert_or_assign(h, &marker);
    // Handle 7 was erased above, so this reinserts into a slot marked erased.
    items.insert_or_assign(7, &marker);
    for (std::uint32_t h = 1; h <= 60001; ++h)
        ASSERT_EQ(items.contains(h),
                  h == 7 || (h % 2 == 0 && h <= 50000) || (h > 50000 && h <= 60000))
            << h;
    // 25000 even handles, plus 10000 new ones, plus handle 7, gives 35001.
    EXPECT_EQ(items.size(), 35001u);
    for (std::uint32_t h = 1; h <= 60000; ++h)
        items.erase(h);
    EXPECT_TRUE(items.empty());
    // After everything is erased the map still accepts and finds new handles.
    items.insert_or_assign(3, &marker);
    EXPECT_TRUE(items.contains(3));
    EXPECT_FALSE(items.contains(4));
}

} // namespace
