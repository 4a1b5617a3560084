/*
 * Replaces the global operator new and delete so that each block they hand out carries a small
 * header with its size and whether it was counted. Allocation raises the calling thread's sum and
 * peak, and release steps back to the header to learn what to subtract. The peak stays readable
 * after stop, until the next start clears it.
 */
#include "platform/testing/heap_count.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

thread_local bool t_counting = false;
thread_local int64_t t_current = 0;
thread_local int64_t t_peak = 0;
// Shifting by exactly the strictest basic alignment keeps the caller's pointer aligned as malloc's
// was.
constexpr size_t kHead = alignof(std::max_align_t);  // size, then the counted flag

void* countedAlloc(size_t n) {
    auto* p = static_cast<unsigned char*>(std::malloc(n + kHead));
    if (!p) throw std::bad_alloc();
    *reinterpret_cast<size_t*>(p) = n;
    *reinterpret_cast<bool*>(p + sizeof(size_t)) = t_counting;
    if (t_counting) {
        t_current += int64_t(n);
        t_peak = std::max(t_peak, t_current);
    }
    return p + kHead;
}

void countedFree(void* q) noexcept {
    if (!q) return;
    auto* p = static_cast<unsigned char*>(q) - kHead;
    const bool counted = *reinterpret_cast<bool*>(p + sizeof(size_t));
    if (counted && t_counting) t_current -= int64_t(*reinterpret_cast<size_t*>(p));
    std::free(p);
}

}  // namespace

namespace qx::testing::heap {

void start() {
    t_current = t_peak = 0;
    t_counting = true;
}

void stop() { t_counting = false; }

int64_t peak() { return t_peak; }

}  // namespace qx::testing::heap

void* operator new(size_t n) { return countedAlloc(n); }
void* operator new[](size_t n) { return countedAlloc(n); }
void operator delete(void* p) noexcept { countedFree(p); }
void operator delete[](void* p) noexcept { countedFree(p); }
void operator delete(void* p, size_t) noexcept { countedFree(p); }
void operator delete[](void* p, size_t) noexcept { countedFree(p); }
