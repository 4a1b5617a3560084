#pragma once
// JSON that comes from outside the program: a file a user may have received, a
// message from a page. The parser itself keeps no stack, but copying, printing
// and comparing a value recurse once per level, so a text nested a hundred
// thousand levels deep would overflow the stack later. Every such text is read
// here, and refused when it nests deeper than anything the suite writes.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <string_view>

namespace qx::json {

// Far above what the suite writes: startup files nest three levels, and the
// pages' tagged values at most about 200 (an object takes three levels, and
// the page side stops at 64 values deep).
inline constexpr size_t kMaxNesting = 256;

// Offset of the bracket that opens level maxNesting + 1, outside strings; npos
// when the text never nests that deep.
size_t tooDeepAt(std::string_view text, size_t maxNesting = kMaxNesting);

// The whole text as one JSON value (blanks around it allowed). False on a syntax
// error, a number out of range, or nesting deeper than maxNesting; `*stopOffset`
// then holds the offset of the byte where the reading stopped (the text's length
// when it ended too early). `out` is left as it was on failure.
bool parse(std::string_view text, nlohmann::json& out, size_t* stopOffset = nullptr,
           size_t maxNesting = kMaxNesting);

// The first JSON value of the text; whatever follows it is ignored, however it
// nests. Failures as for parse.
bool parseFirstValue(std::string_view text, nlohmann::json& out, size_t* stopOffset = nullptr,
                     size_t maxNesting = kMaxNesting);

}  // namespace qx::json
