#include "cache/PositionIndex.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Keys are numbers; the hashes collide on purpose (several keys per hash, and hashes that
// differ only above the table's mask), so finds must walk past slots and survive every growth.
TEST(TPositionIndexTest, FindsEveryKeyThroughCollisionsAndGrowth)
{
    std::vector<int> keys;
    TPositionIndex index;
    const auto hashOf = [](int key) { return quint32(key % 97) << (key % 3 == 0 ? 20 : 0); };
    const auto find = [&](int key) {
        return index.Find(hashOf(key), [&](quint32 at) { return keys[at] == key; });
    };
    for (int key = 0; key < 5000; key += 2) {
        keys.push_back(key);
        index.Add(quint32(keys.size() - 1), hashOf(key));
    }
    for (int key = 0; key < 5000; ++key) {
        const auto found = find(key);
        if (key % 2 == 0) {
            ASSERT_TRUE(found) << key;
            EXPECT_EQ(keys[*found], key);
        } else {
            EXPECT_FALSE(found) << key;
        }
    }
    index.Clear();
    EXPECT_FALSE(find(0));
    index.Add(0, hashOf(0));
    EXPECT_EQ(find(0), 0u);
}

} // namespace
