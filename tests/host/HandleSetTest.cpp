// The host's set of live handles against std::set under random inserts and
// erases: a few hundred handles spaced as allocations are, so that the
// table grows, its probe runs collide and wrap around its end, and erasing
// has entries to move back.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "HandleSet.h"

namespace vttest {
namespace {

TEST(HandleSetTest, AgreesWithAnOrderedSetUnderRandomInsertsAndErases) {
  alignas(64) static char arena[512 * 48];
  std::vector<const char*> handles;
  for (size_t i = 0; i < 512; ++i) handles.push_back(arena + i * 48);
  std::mt19937_64 rng(7);
  vthost::HandleSet<const char*> set;
  std::set<const char*> reference;
  for (int step = 0; step < 200000; ++step) {
    // Mostly inserting early on, mostly erasing late, so the set grows and
    // shrinks through every load.
    const size_t universe = step < 100000 ? 512 : 96;
    const char* h = handles[rng() % universe];
    if (rng() % 100 < (step < 100000 ? 60u : 30u)) {
      set.insert(h);
      reference.insert(h);
    } else {
      set.erase(h);
      reference.erase(h);
    }
    ASSERT_EQ(set.contains(h), reference.count(h) == 1) << "step " << step;
    ASSERT_EQ(set.size(), reference.size()) << "step " << step;
    if (step % 997 == 0) {
      for (const char* k : handles) ASSERT_EQ(set.contains(k), reference.count(k) == 1) << "step " << step;
      std::set<const char*> listed(set.begin(), set.end());
      ASSERT_EQ(listed, reference) << "step " << step;
    }
  }
  EXPECT_FALSE(set.contains(nullptr));
  set.clear();
  EXPECT_TRUE(set.empty());
  EXPECT_FALSE(set.contains(handles[0]));
}

}  // namespace
}  // namespace vttest
