// Freed heap handed back: what a burst freed between blocks that stay is given back to the
// system, which the allocator alone does not do while a live block sits above it.
#include "platform/process/freed_heap.h"

#include "support/sanitizers.h"

#include <gtest/gtest.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cstring>
#include <memory>
#include <vector>

namespace tamrix::platform {
namespace {

TEST(FreedHeap, ABurstFreedBelowALiveBlockGoesBackToTheSystem) {
#ifdef TAMRIX_ADDRESS_SANITIZER
  // The address sanitizer's allocator stands in for the C library's and holds freed blocks back
  // on purpose: there is no heap top to trim.
  GTEST_SKIP() << "the C library's allocator is replaced in this build";
#endif
  // Small blocks come from the heap itself (large ones are mapped on their own and go back when
  // freed); each is written so its page is resident.
  constexpr size_t kBlock = 2048;
  constexpr size_t kBlocks = 24 * 1024;  // 48 MB
  std::vector<std::unique_ptr<char[]>> burst;
  burst.reserve(kBlocks);
  for (size_t i = 0; i < kBlocks; ++i) {
    burst.emplace_back(new char[kBlock]);
    std::memset(burst.back().get(), int(i & 0xff), kBlock);
  }
  // A block that stays, above the burst: the heap's top cannot shrink past it.
  auto kept = std::make_unique<char[]>(kBlock);
  std::memset(kept.get(), 1, kBlock);
  const int64_t withBurst = FreedHeap::residentBytes();
  ASSERT_GT(withBurst, 0);
  burst.clear();
  burst.shrink_to_fit();

  const int64_t given = FreedHeap::release();
  const int64_t after = FreedHeap::residentBytes();
  // Most of the 48 MB comes back; a few pages at the edges of the free range stay.
  EXPECT_GT(given, int64_t(32) << 20);
  EXPECT_LT(after, withBurst - (int64_t(32) << 20));
  EXPECT_EQ(kept[0], 1);
  // Nothing more is free now.
  EXPECT_LT(FreedHeap::release(), int64_t(4) << 20);
}

TEST(FreedHeap, ALargeBlockIsMappedAloneEvenAfterALargerOneWasFreed) {
#if defined(TAMRIX_ADDRESS_SANITIZER) || !defined(__GLIBC__)
  GTEST_SKIP() << "the C library's allocator is not the one in use";
#else
  ASSERT_TRUE(FreedHeap::mapLargeBlocksApart());
  // Left to itself, the allocator would raise its bound to this block's size when it is freed,
  // and put the next block below that size inside the heap.
  {
    auto larger = std::make_unique<char[]>(size_t(8) << 20);
    std::memset(larger.get(), 1, 4096);
  }
  const size_t mappedBefore = mallinfo2().hblks;
  auto block = std::make_unique<char[]>(size_t(1) << 20);
  std::memset(block.get(), 1, 4096);
  EXPECT_EQ(mallinfo2().hblks, mappedBefore + 1);
  block.reset();
  EXPECT_EQ(mallinfo2().hblks, mappedBefore);
#endif
}

}  // namespace
}  // namespace tamrix::platform
