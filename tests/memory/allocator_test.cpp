/*
 * Tests moxmalloc and moxfree and the host hooks installed by MOXSetMemory. HostHeap is a fake
 * hook that hands out a static arena at a chosen skew, or a forced answer, and records each size
 * asked and each pointer handed out and released. OtherHeap records only releases. Because the
 * hooks are global, the fixture clears both recorders before each test and removes the hooks
 * afterwards. The tests cover block alignment and header layout, refused sizes, a declining or
 * failing hook, and which release hook each block returns to.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/memory/memory.hpp"

namespace {

// A host heap that records what passes through it.
struct HostHeap {
  // The 64-byte alignment lets skew alone decide the raw block's alignment. Each test requests at
  // most 164 bytes, well inside the arena.
  alignas(64) static inline uint8_t arena[4096];
  static inline size_t skew = 0;        // offset of the raw block inside the arena
  static inline void* answer = nullptr;  // forced answer (null = hand out the arena)
  static inline bool forced = false;
  static inline std::vector<size_t> asked;
  static inline std::vector<void*> handed, released;

  static void reset() {
    skew = 0;
    forced = false;
    answer = nullptr;
    asked.clear();
    handed.clear();
    released.clear();
  }
  static void* alloc(size_t n) {
    asked.push_back(n);
    void* p = forced ? answer : arena + skew;
    handed.push_back(p);
    return p;
  }
  static void release(void* p) { released.push_back(p); }
};

struct OtherHeap {
  static inline std::vector<void*> released;
  static void release(void* p) { released.push_back(p); }
};

class Allocator : public ::testing::Test {
 protected:
  void SetUp() override {
    HostHeap::reset();
    OtherHeap::released.clear();
  }
  void TearDown() override { MOXSetMemory(nullptr, nullptr); }
};

// Skews 0..39 place the raw block at every residue mod 32. The byte before p holds the distance
// back to the raw block. At skew 0 the first 32-aligned address at least 33 bytes in is raw+64 (d
// = 64). At skew 33 arena+64 is only raw+31, so raw+63 is used.
TEST_F(Allocator, BlocksAre32ByteAlignedWithTheirHeaderInsideTheRawBlock) {
  MOXSetMemory(HostHeap::alloc, HostHeap::release);
  for (size_t skew = 0; skew < 40; ++skew) {
    HostHeap::reset();
    HostHeap::skew = skew;
    uint8_t* p = static_cast<uint8_t*>(moxmalloc(1));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
    ASSERT_EQ(HostHeap::asked.size(), 1u);
    EXPECT_EQ(HostHeap::asked[0], 65u);  // request + 64
    const size_t d = p[-1];
    EXPECT_GE(d, 33u);
    EXPECT_LE(d, 64u);
    EXPECT_EQ(p - d, HostHeap::handed[0]);
    EXPECT_LE(d + 1, 65u);  // the block ends inside the raw allocation
    moxfree(p);
    ASSERT_EQ(HostHeap::released.size(), 1u);
    EXPECT_EQ(HostHeap::released[0], HostHeap::handed[0]);  // exactly the raw pointer
  }
}

// No hook is installed here, so every block, including 100000 bytes, comes from the standard heap.
// The memset shows all n bytes are writable.
TEST_F(Allocator, HeapBlocksAreUsableAndAligned) {
  for (uint32_t n : {1u, 31u, 32u, 33u, 4096u, 100000u}) {
    uint8_t* p = static_cast<uint8_t*>(moxmalloc(n));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
    EXPECT_EQ(p[-2], 0);  // origin: standard heap
    std::memset(p, 0xAB, n);
    moxfree(p);
  }
}

// Size 0 and 0xFFFFFFFF give null, and freeing null is accepted. With a hook installed, size 0 is
// still refused.
TEST_F(Allocator, RefusedSizesAndNullFree) {
  EXPECT_EQ(moxmalloc(0), nullptr);
  EXPECT_EQ(moxmalloc(0xFFFFFFFFu), nullptr);
  moxfree(nullptr);
  MOXSetMemory(HostHeap::alloc, HostHeap::release);
  EXPECT_EQ(moxmalloc(0), nullptr);
  EXPECT_TRUE(HostHeap::asked.empty());  // refused before the hook is asked
}

// A null answer counts as a decline: the hook is asked once, the block comes from the heap (origin
// 0), and freeing it bypasses the release hook.
TEST_F(Allocator, HookThatDeclinesFallsBackToTheHeapAndTheHeapGetsItBack) {
  MOXSetMemory(HostHeap::alloc, HostHeap::release);
  HostHeap::forced = true;
  HostHeap::answer = nullptr;
  uint8_t* p = static_cast<uint8_t*>(moxmalloc(100));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(HostHeap::asked.size(), 1u);
  EXPECT_EQ(p[-2], 0);
  moxfree(p);  // to the heap (ASan would object to anything else)
  EXPECT_TRUE(HostHeap::released.empty());
}

// Unlike null, MOX_ALLOC_FAIL stops the allocation with no heap fallback.
TEST_F(Allocator, HookThatAnswersAllOnesFailsTheAllocation) {
  MOXSetMemory(HostHeap::alloc, HostHeap::release);
  HostHeap::forced = true;
  HostHeap::answer = MOX_ALLOC_FAIL;
  EXPECT_EQ(moxmalloc(100), nullptr);
  EXPECT_EQ(HostHeap::asked.size(), 1u);
}

// The hooks change between the two allocations, yet each block is released by the hook in force
// when it was allocated. The release target is therefore recorded per block, not read at free
// time.
TEST_F(Allocator, EachBlockReturnsToTheReleaseHookOfItsOwnAllocation) {
  MOXSetMemory(HostHeap::alloc, HostHeap::release);
  void* hooked = moxmalloc(10);
  MOXSetMemory(nullptr, OtherHeap::release);
  void* heap = moxmalloc(10);
  moxfree(hooked);
  moxfree(heap);
  ASSERT_EQ(HostHeap::released.size(), 1u);
  EXPECT_EQ(HostHeap::released[0], HostHeap::handed[0]);
  EXPECT_TRUE(OtherHeap::released.empty());
}

// With no release hook, freeing a hooked block hands nothing to any release function.
TEST_F(Allocator, HookedBlockWithoutReleaseHookIsLeftToTheHost) {
  MOXSetMemory(HostHeap::alloc, nullptr);
  void* p = moxmalloc(10);
  ASSERT_NE(p, nullptr);
  moxfree(p);  // must not reach the standard heap: the arena is not heap memory
  EXPECT_TRUE(HostHeap::released.empty());
}

// MoxPtr frees through moxfree on leaving scope, so the hook sees exactly one release.
TEST_F(Allocator, OwningPointerFreesThroughTheAllocator) {
  MOXSetMemory(HostHeap::alloc, HostHeap::release);
  {
    mox::MoxPtr<int> p(static_cast<int*>(moxmalloc(sizeof(int))));
    ASSERT_TRUE(p);
  }
  EXPECT_EQ(HostHeap::released.size(), 1u);
}

}  // namespace
