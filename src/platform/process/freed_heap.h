#pragma once

#include <cstdint>

namespace tamrix::platform {

// The memory a burst of work freed (a chat list of thousands of chats parsed, merged, built into
// rows and written back) stays with the allocator as free heap between live blocks, and keeps
// counting as the process's own until the top of the heap happens to shrink. `release` hands the
// whole free pages back to the system at once.
class FreedHeap {
public:
  // How many bytes of resident memory the call gave back; 0 where the allocator has no such call.
  static int64_t release();
  // Blocks of 128 KiB and more are mapped on their own from now on, whatever their sizes before.
  // The allocator raises that bound each time such a block is freed, so after the start's
  // megabyte-long texts (the stored chat list, a long REST answer) the next ones land inside the
  // heap and leave it fragmented when they go. Returns whether the allocator took the setting.
  static bool mapLargeBlocksApart();
  // The process's resident memory in bytes, 0 when it cannot be read.
  static int64_t residentBytes();
};

}  // namespace tamrix::platform
