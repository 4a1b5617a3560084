#pragma once
// Names as the logger stores them: fixed-width fields, NUL-padded, not terminated
// when full, cut only at a character boundary.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qx::sim {

// UTF-8 text to a field of `width` bytes, in UTF-8 or in CP932 (the code page of
// the vendor-USB loggers that do not store UTF-8).
std::string nameField(std::string_view utf8, size_t width, bool utf8Field);

}  // namespace qx::sim
