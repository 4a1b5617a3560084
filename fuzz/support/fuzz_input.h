#pragma once
// Reads a fuzz input front to back. Past the end every read gives zeros (or
// nothing), so any input is a valid script.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace qx::fuzz {

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : p_(data), n_(size) {}

    bool empty() const { return at_ >= n_; }
    size_t left() const { return n_ - at_; }

    uint8_t byte() { return at_ < n_ ? p_[at_++] : 0; }
    uint16_t le16() {
        const uint16_t lo = byte();
        return uint16_t(lo | byte() << 8);
    }
    uint32_t le32() {
        const uint32_t lo = le16();
        return lo | uint32_t(le16()) << 16;
    }
    // Up to n bytes (fewer at the end).
    std::vector<uint8_t> take(size_t n) {
        n = std::min(n, left());
        std::vector<uint8_t> out(p_ + at_, p_ + at_ + n);
        at_ += n;
        return out;
    }
    std::string takeText(size_t n) {
        auto b = take(n);
        return std::string(b.begin(), b.end());
    }
    std::vector<uint8_t> rest() { return take(left()); }

private:
    const uint8_t* p_;
    size_t n_;
    size_t at_ = 0;
};

// A broken promise of the code under test: reported, then abort, so the fuzzer
// keeps the input.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}
inline void check(bool condition, const char* what) {
    if (!condition) fail(what);
}

}  // namespace qx::fuzz
