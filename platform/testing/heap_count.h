#pragma once
// Benchmark support: the heap one thread holds while it counts. Linking
// qx::heap_count replaces the program's operator new and delete; every block
// records whether it was counted, so one freed later or on another thread
// never unbalances the sum.
#include <cstdint>

namespace qx::testing::heap {

void start();        // this thread counts from zero
void stop();         // this thread stops counting
int64_t peak();      // the most this thread held while counting

}  // namespace qx::testing::heap
